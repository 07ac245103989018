"""Allocation-failure sweep of one boundary path, run in a process of its own:

    python allocation_sweep.py PATH_NAME

For i = 0, 1, 2, ... it arms _testcapi.set_nomemory(i, i + 1) around one
call with fresh arguments, so that exactly the (i+1)-th interpreter
allocation fails, and classifies the outcome. After the call, still armed, it
makes one allocation of its own: the first i for which that one fails is the
number of allocations the call makes, and the sweep goes ten past it. Then
it fails two allocations in a row, the (i+1)-th and the (i+2)-th, for every i
up to that number: a failure while the first one is being handled. The
call's objects must keep their reference counts every time. Prints one JSON
object: the count and the outcomes seen, by class.
"""

import gc
import json
import os
import struct
import sys

import _testcapi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boundary_paths import Case, all_paths, fail_result_list, options  # noqa: E402

from kestra import implied_vol  # noqa: E402

UNREADABLE = "an internal failure was resumed, but the message of its InternalFault could not be read"
# What a message may degrade to when the allocation behind one of its parts
# fails: the type name or the rendering of an object is replaced.
DEGRADED_PARTS = ["<failed to extract type name>", "<unprintable TypeError object>",
                  "<unprintable object>"]


def provoke_internal_fault():
    """The InternalFault type, from a result list that cannot be allocated."""
    return type(fail_result_list(implied_vol, options(3))[1])


class Resumes:
    def __float__(self):
        raise INTERNAL_FAULT("from an item")


def make_case(name):
    if name == "InternalFault from an item":
        args = options(9)
        args[3][-1] = Resumes()
        return Case(tuple(args), expected=INTERNAL_FAULT)
    return all_paths(9)[name]


def outcome_of(case, start, stop, probe=False):
    """(outcome, exceptions chained under it, whether the allocation right
    after the call failed) with allocations start+1 .. stop failing; start
    None arms nothing. Nothing else is allocated here while armed."""
    args, kwargs = case.args, case.kwargs
    result = error = next_failed = None
    # This frame's frame object, made now: an item's Python code that raises
    # links its frame to it on the way out, and if making it then fails,
    # CPython 3.12 and 3.13 drop the exception being raised (CPython issue
    # 131173), which would look like an error of the module.
    sys._getframe()
    if start is not None:
        _testcapi.set_nomemory(start, stop)
    try:
        try:
            result = implied_vol(*args, **kwargs)
        except BaseException as e:  # noqa: B036, BLE001
            error = e
        if probe:
            try:
                object()
                next_failed = False
            except MemoryError:
                next_failed = True
    finally:
        _testcapi.remove_mem_hooks()
    if error is None:
        return ("list", [struct.pack("<d", v).hex() for v in result]), [], next_failed
    # Exceptions chained while the call ran: a failure of the interpreter's
    # own bookkeeping (a traceback entry, say) puts a MemoryError on top.
    chain, inner = [], error.__context__
    while inner is not None:
        chain.append(type(inner).__name__)
        inner = inner.__context__
    return (type(error).__name__, str(error)), chain, next_failed


def classify(outcome, chain, normal):
    # The interpreter may chain what it was raising under a MemoryError.
    if outcome[0] != "MemoryError" and any(k not in ("MemoryError", normal[0]) for k in chain):
        return f"WRONG {outcome[0]} chained to {chain}"
    if outcome == normal:
        return "normal"
    kind, detail = outcome
    if kind == "MemoryError":
        return "MemoryError"
    if kind == "InternalFault" and normal[0] == "list" and detail == "Python API call failed":
        return "InternalFault after printing"
    if kind == "InternalFault" and normal[0] == "InternalFault" and detail == UNREADABLE:
        return "InternalFault, message unreadable"
    if kind == normal[0] and any(part in detail for part in DEGRADED_PARTS):
        return "degraded message"
    return f"WRONG {kind}: {detail!r}"


def clear_last_exception():
    # The printed exception is kept as sys.last_exc, and can hold the call's objects.
    for name in ("last_exc", "last_type", "last_value", "last_traceback"):
        if hasattr(sys, name):
            delattr(sys, name)


def armed_call(name, start, stop, probe=False):
    """(class of the outcome, whether every reference count came back,
    whether the allocation right after the call failed)."""
    case = make_case(name)
    sentinels = case.sentinels()
    gc.collect()
    before = [sys.getrefcount(o) for o in sentinels]
    outcome, chain, next_failed = outcome_of(case, start, stop, probe)
    clear_last_exception()
    gc.collect()
    after = [sys.getrefcount(o) for o in sentinels]
    return classify(outcome, chain, NORMAL), before == after, next_failed


def sweep(name):
    seen, leaks = {}, []

    def record(kind, kept, label):
        seen[kind] = seen.get(kind, 0) + 1
        if not kept:
            leaks.append(label)

    count, i = None, 0
    while count is None or i < count + 10:
        kind, kept, next_failed = armed_call(name, i, i + 1, probe=True)
        record(kind, kept, ("only", i))
        if next_failed and count is None:
            count = i
        i += 1
        assert i < 10_000, "the failure never got past the call"
    for i in range(count):
        record(*armed_call(name, i, i + 2)[:2], ("two from", i))
    return {"allocations": count, "outcomes": seen, "leaks": leaks}


def excepthook(exc_type, value, traceback):
    # What the failed result list prints, without the interpreter's display code: on
    # CPython 3.13.0 that crashes when one of its allocations fails, with or
    # without kestra (sys.excepthook under the same sweep is enough).
    sys.stderr.write(exc_type.__name__ + "\n")


if __name__ == "__main__":
    sys.unraisablehook = lambda unraisable: None
    sys.excepthook = excepthook
    gc.disable()
    # Only the path that needs it makes the type early: elsewhere the first
    # InternalFault of the process is made while allocations fail.
    if sys.argv[1] == "InternalFault from an item":
        INTERNAL_FAULT = provoke_internal_fault()
    NORMAL = outcome_of(make_case(sys.argv[1]), None, 0)[0]
    print(json.dumps({"normal": NORMAL[0], **sweep(sys.argv[1])}))
