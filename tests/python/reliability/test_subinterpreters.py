"""Sub-interpreters, each scenario in a fresh process: a sub-interpreter's
import is refused with ImportError, whichever interpreter came first, and the
main interpreter's module is unaffected by it or can still be imported."""

import pytest

from kestra import implied_vol

ARGS = ([100.0], [100.0], [1.0], [0.05], [10.450583572185565], ["c"])
# The answer of this process's module: its last bits are the C library's.
ANSWER = repr(implied_vol(*ARGS))

# run(code, isolated) runs code in a new sub-interpreter: the legacy kind that
# shares the main interpreter's allocator and lets single-phase modules load,
# or an isolated one. Its output goes to the same standard output.
HELPERS = """
import sys

def run(code, isolated=False):
    if sys.version_info < (3, 13):
        import _testcapi
        status = _testcapi.run_in_subinterp_with_config(
            code, use_main_obmalloc=not isolated, allow_fork=not isolated,
            allow_exec=not isolated, allow_threads=True, allow_daemon_threads=not isolated,
            check_multi_interp_extensions=isolated, gil=2 if isolated else 1)
    else:
        import _interpreters, _testinternalcapi
        config = _interpreters.new_config("isolated" if isolated else "legacy")
        status = _testinternalcapi.run_in_subinterp_with_config(code, config)
    assert status == 0, status

IMPORT = '''
import sys
try:
    import kestra
except ImportError as e:
    print("refused:", e)
else:
    print("imported")
print("left in sys.modules:", "kestra" in sys.modules)
'''

ARGS = %r
""" % (ARGS,)


def run_scenario(run_python, body):
    result = run_python(HELPERS + body)
    assert result.returncode == 0, result.stderr
    assert "Fatal" not in result.stderr
    return result.stdout.splitlines()


@pytest.mark.parametrize("isolated", [False, True], ids=["legacy", "isolated"])
def test_second_interpreter_is_refused_and_the_first_is_unaffected(run_python, isolated):
    lines = run_scenario(run_python, f"""
import kestra
function, before = kestra.implied_vol, kestra.implied_vol(*ARGS)
run(IMPORT, isolated={isolated})
run(IMPORT, isolated={isolated})
assert sys.modules["kestra"] is kestra and kestra.implied_vol is function
assert kestra.implied_vol(*ARGS) == before, before
del sys.modules["kestra"]
import kestra as again
assert again is kestra and again.implied_vol(*ARGS) == before
print("main", before)
""")
    assert len(lines) == 5
    for refused, left in (lines[0:2], lines[2:4]):
        assert refused.startswith("refused: ") and "subinterpreters" in refused.replace("-", "")
        assert left == "left in sys.modules: False"
    assert lines[4] == f"main {ANSWER}"


@pytest.mark.parametrize("isolated", [False, True], ids=["legacy", "isolated"])
def test_main_interpreter_imports_after_a_refused_sub_interpreter_import(run_python, isolated):
    lines = run_scenario(run_python, f"""
run(IMPORT, isolated={isolated})
import kestra
print("main", kestra.implied_vol(*ARGS))
run(IMPORT, isolated={not isolated})
print("main again", kestra.implied_vol(*ARGS))
""")
    assert lines[0].startswith("refused: ")
    assert lines[2] == f"main {ANSWER}"
    assert lines[3].startswith("refused: ")
    assert lines[5] == f"main again {ANSWER}"
