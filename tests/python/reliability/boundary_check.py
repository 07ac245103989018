"""One generated call checked against the model of the contract: bit for bit
or exception for exception, with the same callbacks into the arguments in
the same order, the same through a plain sequence class as through a type
that a direct read could serve, and reference counts of every object of the
call as they were. Shared by the Hypothesis tests and the atheris target."""

import contextlib
import gc
import struct
import sys
import warnings

import boundary_model
from argument_builders import build_call
from hostile_objects import Mutator, OldSequence
from kestra import implied_vol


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


def watched_objects(args, kwargs, build):
    """What the call may hold only while it runs: the arguments, every object
    made for them, and the lists behind the custom sequences."""
    objects = [*args, *kwargs.values(), *build.objects]
    objects += [o.items for o in build.objects if isinstance(o, OldSequence)]
    return objects


def mutations_done(build):
    return sum(1 for o in build.objects if isinstance(o, Mutator) and o.done)


def forget_tracebacks(outcome, build):
    """Drops the frames that the exceptions of a call keep alive, and with
    them the references those frames hold to the call's objects."""
    raised = list(build.raised)
    if outcome[0] == "raise":
        raised.append(outcome[1])
    for exc in raised:
        while exc is not None:
            exc.__traceback__ = None
            exc = exc.__cause__ or exc.__context__


def counts_kept(args, kwargs, build):
    """Calls the module once more and drops what it gave; the call's objects
    must then have the reference counts they had before it. False when the
    call was not counted: an item changed the lists, which moves counts
    legitimately."""
    watched = watched_objects(args, kwargs, build)
    done = mutations_done(build)
    forget_tracebacks(("list", None), build)  # those of earlier calls
    # No collection meanwhile: one could free the garbage of earlier calls,
    # which may share plain values with this one, and lower their counts.
    gc.disable()
    try:
        before = [sys.getrefcount(o) for o in watched]
        outcome = module_outcome(args, kwargs)
        forget_tracebacks(outcome, build)
        del outcome  # an exception may hold objects of the call (a str that cannot be encoded)
        after = [sys.getrefcount(o) for o in watched]
    finally:
        gc.enable()
    if mutations_done(build) != done:
        return False
    changed = [(repr(o)[:60], b, a) for o, b, a in zip(watched, before, after) if a != b]
    assert changed == [], changed
    return True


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
    """Checks one call description; returns the model's outcome."""
    with quiet_building():
        args, kwargs, module_build = build_call(call)
        model_args, model_kwargs, model_build = build_call(call)
        generic_args, generic_kwargs, _ = build_call(call, generic=True)
    got = module_outcome(args, kwargs)
    want = model_outcome(model_args, model_kwargs)
    assert described(got) == described(want)
    # The same callbacks, in the same order: nothing after the first failing
    # argument is touched, no item is converted twice, nothing is skipped.
    assert module_build.events == model_build.events
    if want[0] == "raise":
        check_exception_identity(got[1], want[1], module_build, model_build)
    assert described(module_outcome(generic_args, generic_kwargs)) == described(got)
    # Called again, the same objects must keep their counts. Items change the
    # lists only the first time they are read, but a later call may reach
    # items that an earlier one, failing sooner, did not.
    for _ in range(3):
        if counts_kept(args, kwargs, module_build):
            break
    return want


def outcome_label(outcome):
    if outcome[0] == "list":
        return f"returns a list, {'empty' if not outcome[1] else 'not empty'}"
    return f"raises {type(outcome[1]).__name__}"
