"""How much of its large results' memory kestra_frame keeps.

A result of 1 MiB or more that has been freed leaves its memory with the
native core, for a result of about its size in a later call: writing fresh
pages is a good part of a large call's time. The core frees memory unused for
10 seconds, and all it keeps where a new result cannot be had otherwise.
KESTRA_FRAME_KEEP_MIB sets how much is kept at most, in MiB (0 keeps
nothing); the default is 256. It is read at the first call that solves or
prices; a bad value is a ValueError from each such call.
"""

import os

from . import _core

ENVIRONMENT_VARIABLE = "KESTRA_FRAME_KEEP_MIB"
DEFAULT_MIB = 256
# More than any machine has; the core takes the limit in bytes as a size_t.
MOST_MIB = 2**40

_configured = False


def configure() -> None:
    """Gives the core its limit, the first time a call needs it."""
    global _configured
    if not _configured:
        _core.keep_result_memory(_read_mib() * 2**20)
        _configured = True


def _read_mib() -> int:
    given = os.environ.get(ENVIRONMENT_VARIABLE)
    if given is None:
        return DEFAULT_MIB
    try:
        mib = int(given)
    except ValueError:
        mib = -1
    if mib < 0:
        raise ValueError(f"{ENVIRONMENT_VARIABLE}={given!r}: a whole number of MiB, 0 or more, "
                         "expected")
    return min(mib, MOST_MIB)
