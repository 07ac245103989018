"""How many threads a call may use.

The default is the number of cores this process may run on (its CPU
affinity, where the system has one), or KESTRA_FRAME_THREADS where that is
set; both are read once, at the first call that needs them. A call of fewer
than two chunks of options (_core.CHUNK_OPTIONS each) runs on the calling
thread whatever the count.
"""

import operator
import os
from typing import Any

ENVIRONMENT_VARIABLE = "KESTRA_FRAME_THREADS"
# The native core takes a C int; more threads than that is no different.
MOST_THREADS = 2**31 - 1


_default: int | None = None


def default_threads() -> int:
    """The thread count of a call that gives none."""
    global _default
    if _default is None:
        _default = _read_default()
    return _default


def _read_default() -> int:
    given = os.environ.get(ENVIRONMENT_VARIABLE)
    if given is not None:
        try:
            count = int(given)
        except ValueError:
            count = 0
        if count < 1:
            raise ValueError(f"{ENVIRONMENT_VARIABLE}={given!r}: a whole number of threads, 1 or "
                             "more, expected")
        return min(count, MOST_THREADS)
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return max(1, os.cpu_count() or 1)


def resolve(threads: Any) -> int:
    """A call's threads= argument, checked; None is the default."""
    if threads is None:
        return default_threads()
    try:
        if isinstance(threads, bool):
            raise TypeError
        threads = operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__}") from None
    if threads < 1:
        raise ValueError(f"threads must be 1 or more, not {threads}")
    return min(threads, MOST_THREADS)
