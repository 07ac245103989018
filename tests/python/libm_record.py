"""Which C library the suite's exact figures were recorded with.

A figure that rests on the last bits of exp and log (how many Newton passes an
option takes, how many of a chain's options solve, the doubles a page prints)
holds for the C library it was recorded with, and may move on another: musl,
the Universal C Runtime, Apple's libm, glibc on aarch64. A test that pins one
first calls unrecorded() and skips with its reason elsewhere; the rest of the
suite checks properties that hold everywhere (the module against the reference
model, counts against nan_reasons).
"""

import platform

# Measured with glibc 2.36, under both the FMA and the other build of its exp
# (GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA): the figures are the same.
RECORDED = "glibc on x86-64"


def unrecorded():
    """Why the exact figures may not hold in this process, or None."""
    libc, version = platform.libc_ver()
    here = f"{libc or 'another C library'} {version}".strip()
    if libc != "glibc" or platform.machine() != "x86_64":
        return (f"exact figures recorded with the exp and log of {RECORDED}; "
                f"this is {here} on {platform.machine()}")
    return None
