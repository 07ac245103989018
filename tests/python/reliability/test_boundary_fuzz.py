"""Property-based fuzzing of the boundary: generated argument shapes, items
and bindings. Each call must give what the model of the contract gives,
bit for bit or exception for exception, with the same callbacks into the
arguments in the same order; and an argument of a type that a direct read
could serve must give the same as behind a plain sequence class."""

import contextlib
import os
import struct
import sys
import warnings

from hypothesis import HealthCheck, event, given, settings

import boundary_model
from argument_builders import build_call
from argument_shapes import calls, mutating_calls
from kestra import implied_vol
from memory_checkers import UNDER_ASAN, UNDER_VALGRIND

# Examples per run: scripts/test runs this on two Pythons and scripts/sanitize
# once more, slower, with fewer. KESTRA_FUZZ_EXAMPLES overrides both.
DEFAULT_EXAMPLES = 300 if UNDER_VALGRIND else 4_000 if UNDER_ASAN else 8_000
EXAMPLES = int(os.environ.get("KESTRA_FUZZ_EXAMPLES", DEFAULT_EXAMPLES))
MUTATING_EXAMPLES = EXAMPLES // 4


@contextlib.contextmanager
def quiet_building():
    # Making a float32 of a huge double warns; that is not the call's business.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


@contextlib.contextmanager
def calling():
    # Deprecation warnings of the items' conversions are errors, the same for
    # the module and the model; unraisable errors (an unprintable message)
    # are the module's to report and not this test's.
    hook = sys.unraisablehook
    sys.unraisablehook = lambda unraisable: None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            yield
    finally:
        sys.unraisablehook = hook


def text_of(exc):
    try:
        return str(exc)
    except Exception:  # noqa: BLE001
        return "<unprintable>"


def described(outcome):
    if outcome[0] == "list":
        return outcome
    exc = outcome[1]
    return ("raise", type(exc), text_of(exc))


def module_outcome(args, kwargs):
    with calling():
        try:
            result = implied_vol(*args, **kwargs)
        except BaseException as e:  # noqa: BLE001
            return ("raise", e)
    assert type(result) is list and all(type(v) is float for v in result)
    return ("list", [struct.pack("<d", v) for v in result])


def model_outcome(args, kwargs):
    with calling():
        return boundary_model.outcome(args, kwargs)


def index_in(exc, raised):
    return next((i for i, e in enumerate(raised) if e is exc), None)


def check_exception_identity(got, want, module_build, model_build):
    """An item's exception arrives as the very object the item raised; a
    re-wrapped TypeError carries the cause of the one it replaces."""
    i = index_in(want, model_build.raised)
    if i is not None:
        assert got is module_build.raised[i]
        return
    inner = getattr(want, "inner", None)
    if inner is None:
        return
    assert got.__suppress_context__ is True
    j = index_in(inner, model_build.raised)
    if j is not None:
        assert got.__cause__ is module_build.raised[j].__cause__
    else:
        assert described(("raise", got.__cause__)) == described(("raise", inner.__cause__))


def check_call(call):
    with quiet_building():
        args, kwargs, module_build = build_call(call)
        model_args, model_kwargs, model_build = build_call(call)
        generic_args, generic_kwargs, _ = build_call(call, generic=True)
    got = module_outcome(args, kwargs)
    want = model_outcome(model_args, model_kwargs)
    assert described(got) == described(want)
    event(f"returns a list, {'empty' if not want[1] else 'not empty'}" if want[0] == "list"
          else f"raises {type(want[1]).__name__}")
    # The same callbacks, in the same order: nothing after the first failing
    # argument is touched, no item is converted twice, nothing is skipped.
    assert module_build.events == model_build.events
    if want[0] == "raise":
        check_exception_identity(got[1], want[1], module_build, model_build)
    assert described(module_outcome(generic_args, generic_kwargs)) == described(got)


FUZZ = dict(deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


@settings(max_examples=EXAMPLES, **FUZZ)
@given(calls())
def test_every_call_gives_the_contracts_outcome(call):
    check_call(call)


@settings(max_examples=MUTATING_EXAMPLES, **FUZZ)
@given(mutating_calls())
def test_arguments_changed_while_they_are_read(call):
    check_call(call)
