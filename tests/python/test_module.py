"""The module object, its one function and the internal-failure exception."""

import importlib
import inspect
import sys

import pytest

import kestra

DOC_BODY = (
    "`implied_vol(spot, strike, tte, rate, price, kinds) -> list[float]`\n"
    "\n"
    "`spot`/`strike`/`tte`/`rate`/`price`: equal-length sequences of floats.\n"
    "`kinds`: a sequence the same length, each item truthy-or-`'c'` for a call,\n"
    "falsy-or-`'p'` for a put. Returns the implied vols (NaN where unsolvable)."
)
PARAMETERS = ["spot", "strike", "tte", "rate", "price", "kinds"]


def test_module_attributes():
    assert kestra.__doc__ == ""
    assert kestra.__all__ == ["implied_vol"]
    assert type(kestra.__all__) is list
    standard = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}
    assert set(vars(kestra)) - standard == {"__all__", "implied_vol"}
    assert not hasattr(kestra, "InternalFault")


def test_function_attributes_and_signature():
    f = kestra.implied_vol
    assert f.__name__ == "implied_vol"
    assert f.__module__ == "kestra"
    assert f.__self__ is kestra
    assert f.__text_signature__ == "(spot, strike, tte, rate, price, kinds)"
    assert f.__doc__ == DOC_BODY
    signature = inspect.signature(f)
    assert list(signature.parameters) == PARAMETERS
    for parameter in signature.parameters.values():
        assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert parameter.default is inspect.Parameter.empty


def test_reimport_returns_the_identical_module_and_function():
    function = kestra.implied_vol
    assert importlib.import_module("kestra") is kestra
    saved = sys.modules.pop("kestra")
    try:
        again = importlib.import_module("kestra")
        assert again is kestra
        assert again.implied_vol is function
        assert again.__all__ == ["implied_vol"]
    finally:
        sys.modules["kestra"] = saved


SUBINTERPRETER = """
import sys
import kestra
before = kestra.implied_vol([100.0], [100.0], [1.0], [0.05], [10.450583572185565], ["c"])
code = '''
try:
    import kestra
except ImportError as e:
    print("refused:", e)
else:
    print("imported")
'''
if sys.version_info < (3, 13):
    import _testcapi
    status = _testcapi.run_in_subinterp_with_config(
        code, use_main_obmalloc=True, allow_fork=True, allow_exec=True, allow_threads=True,
        allow_daemon_threads=True, check_multi_interp_extensions=False, gil=1)
else:
    import _interpreters, _testinternalcapi
    config = _interpreters.new_config("legacy")
    config.check_multi_interp_extensions = False
    status = _testinternalcapi.run_in_subinterp_with_config(code, config)
assert status == 0, status
del sys.modules["kestra"]
import kestra as again
assert again is kestra
after = again.implied_vol([100.0], [100.0], [1.0], [0.05], [10.450583572185565], ["c"])
assert after == before, (before, after)
print("main interpreter still works")
"""


def test_second_interpreter_gets_import_error_and_first_is_unaffected(run_python):
    result = run_python(SUBINTERPRETER)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("refused: ")
    assert "sub-interpreters" in lines[0]
    assert lines[-1] == "main interpreter still works"


# Runs one call with the k-th allocation failing, for k = 0, 1, ..., until
# the failure hits the result list and the call raises InternalFault.
PROVOKE_INTERNAL_FAULT = """
import _testcapi
import kestra

def internal_fault():
    args = ([100.0] * 3, [100.0] * 3, [1.0] * 3, [0.05] * 3, [10.0] * 3, ["c"] * 3)
    for k in range(500):
        _testcapi.set_nomemory(k, k + 1)
        try:
            kestra.implied_vol(*args)
        except MemoryError:
            pass
        except BaseException as e:
            _testcapi.remove_mem_hooks()
            if type(e).__name__ == "InternalFault":
                return e
            raise
        finally:
            _testcapi.remove_mem_hooks()
    raise AssertionError("no allocation failure reached the result list")
"""


def test_internal_fault_type(run_python):
    result = run_python(PROVOKE_INTERNAL_FAULT + """
first = internal_fault()
second = internal_fault()
T = type(first)
assert type(second) is T, "one type per process"
assert T.__module__ == "kestra_runtime" and T.__name__ == "InternalFault"
assert T.__qualname__ == "InternalFault"
assert T.__bases__ == (BaseException,)
assert not issubclass(T, Exception)
assert T.__doc__ and "BaseException" in T.__doc__
assert first.args == ("Python API call failed",)
assert str(first) == "Python API call failed"
assert not hasattr(kestra, "InternalFault")
try:
    try:
        internal_fault_raised = internal_fault()
        raise internal_fault_raised
    except Exception:
        print("caught by except Exception")
except BaseException as e:
    print("escaped except Exception:", type(e).__name__)
""")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["escaped except Exception: InternalFault"]
    # The failed list creation printed its MemoryError first.
    assert "MemoryError" in result.stderr


# Raised by an item's conversion, or by the length query whose other failures
# are ignored. The message passes through whole, an embedded NUL and an empty
# text included.
@pytest.mark.parametrize("spot, message", [
    ("[Resumes()]", "boom from item"),
    ("[Resumes()]", "before\x00after"),
    ("[Resumes()]", ""),
    ("SizeResumes()", "boom from len"),
])
def test_fetched_internal_fault_is_resumed_with_its_message(run_python, spot, message):
    result = run_python(PROVOKE_INTERNAL_FAULT + f"""
import sys
T = type(internal_fault())

class Resumes:
    def __float__(self):
        raise T({message!r})

class SizeResumes:
    def __len__(self):
        raise T({message!r})

    def __getitem__(self, index):
        if index:
            raise IndexError
        return 1.0

sys.stderr.write("--- call ---\\n")
sys.stderr.flush()
try:
    kestra.implied_vol({spot}, [1.0], [1.0], [0.0], [1.0], ["c"])
except BaseException as e:
    sys.stderr.flush()
    assert type(e) is T, type(e)
    assert e.args == ({message!r},), e.args
    print("resumed")
""")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["resumed"]
    call_part = result.stderr.split("--- call ---\n", 1)[1]
    lines = call_part.splitlines()
    assert "InternalFault" in lines[0] and "resum" in lines[0]
    assert lines[1] == "Python stack trace below:"
    assert "kestra_runtime.InternalFault" + (f": {message}" if message else "") in call_part
    assert "Traceback" in call_part


# Printing an exception on the way to an InternalFault never ends the process:
# not for a fetched fault that is also a SystemExit, not for an excepthook that
# exits. The hook still does the printing.
EXITING_HOOK = """
def hook(*info):
    print("hook saw", info[0].__name__)
    sys.exit(7)
"""
PRINTING_HOOK = """
def hook(*info):
    print("hook saw", info[0].__name__)
    sys.__excepthook__(*info)
"""


@pytest.mark.parametrize("hook, raised, call, seen, message", [
    (PRINTING_HOOK, "class Raised(T, SystemExit): pass", "resume()", "Raised", "boom"),
    (EXITING_HOOK, "Raised = T", "resume()", "InternalFault", "boom"),
    (EXITING_HOOK, "Raised = T", "raise internal_fault()", "MemoryError", "Python API call failed"),
], ids=["fetched fault that is a SystemExit", "fetched fault, exiting hook",
        "failed result list, exiting hook"])
def test_printing_the_exception_never_ends_the_process(run_python, hook, raised, call, seen,
                                                       message):
    result = run_python(PROVOKE_INTERNAL_FAULT + hook + f"""
import sys
T = type(internal_fault())
sys.excepthook = hook
{raised}

class Resumes:
    def __float__(self):
        raise Raised("boom")

def resume():
    kestra.implied_vol([Resumes()], [1.0], [1.0], [0.0], [1.0], ["c"])

try:
    {call}
except BaseException as e:
    print("caught", type(e) is T, e.args)
finally:
    print("finally ran")
""")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[-3:] == [f"hook saw {seen}", f"caught True ({message!r},)", "finally ran"]


# An audit hook sees the display of the exception printed on the way to an
# InternalFault. Its RuntimeError refuses the display, silently; any other
# exception of the hook is reported as unraisable and the display goes ahead.
# The InternalFault is raised either way, and sys.last_exc is set before.
@pytest.mark.parametrize("raised, displayed", [("RuntimeError", False), ("ValueError", True)])
def test_an_audit_hook_may_refuse_the_display(run_python, raised, displayed):
    result = run_python(PROVOKE_INTERNAL_FAULT + f"""
import sys

def hook(*info):
    print("hook saw", info[0].__name__)

def audit(event, args):
    if event == "sys.excepthook":
        print("audit saw", args[1].__name__)
        raise {raised}("no display")

sys.excepthook = hook
sys.addaudithook(audit)
e = internal_fault()
print("raised", type(e).__name__, type(sys.last_exc).__name__)
""")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[-1] == "raised InternalFault MemoryError"
    assert lines[:-1] == ["audit saw MemoryError"] + (["hook saw MemoryError"] if displayed else [])
    assert ("Exception ignored in audit hook" in result.stderr) == displayed
    assert ("no display" in result.stderr) == displayed


# A fetched fault whose str() fails (a subclass whose __str__ raises) is
# resumed with the fixed fallback text. With file descriptor 2 closed, the
# banner cannot be written; the module gives that up and the call returns.
@pytest.mark.parametrize("stderr_closed", [False, True], ids=["stderr open", "stderr closed"])
def test_a_fault_whose_message_cannot_be_read_is_resumed(run_python, stderr_closed):
    result = run_python(PROVOKE_INTERNAL_FAULT + f"""
import os, sys
T = type(internal_fault())

class Unreadable(T):
    def __str__(self):
        raise RuntimeError("no text")

class Resumes:
    def __float__(self):
        raise Unreadable("hidden")

if {stderr_closed}:
    sys.stderr.flush()
    os.close(2)
try:
    kestra.implied_vol([Resumes()], [1.0], [1.0], [0.0], [1.0], ["c"])
except BaseException as e:
    print(type(e) is T, e.args)
""")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "True ('an internal failure was resumed, but the message of its InternalFault could not be "
        "read',)"]
    assert ("Python stack trace below:" in result.stderr) != stderr_closed
