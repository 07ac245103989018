"""Whether the tests run under a memory checker, and the marks for the tests
that cannot run there. scripts/sanitize preloads AddressSanitizer (or
ThreadSanitizer) and scripts/valgrind runs the interpreter under Valgrind;
each shows in the process's own memory map. scripts/coverage, whose build is
unoptimised, says so in KESTRA_UNOPTIMIZED_BUILD."""

import os

import pytest


def _mapped(fragment):
    try:
        with open("/proc/self/maps") as maps:
            return any(fragment in line for line in maps)
    except OSError:
        return False


UNDER_ASAN = _mapped("libasan")
UNDER_VALGRIND = _mapped("vgpreload")
UNDER_TSAN = _mapped("libtsan")

# AddressSanitizer and ThreadSanitizer reserve terabytes of address space for
# their shadow memory, so a process under one cannot live inside an RLIMIT_AS
# limit; under Valgrind the allocation that hits the limit aborts (see
# needs_throwing_new).
needs_address_space_limit = pytest.mark.skipif(
    UNDER_ASAN or UNDER_TSAN or UNDER_VALGRIND,
    reason="a sanitizer's shadow memory cannot fit under RLIMIT_AS" if UNDER_ASAN or UNDER_TSAN
    else "Valgrind's operator new aborts instead of throwing bad_alloc")

# Resident-set figures mean nothing while a checker holds freed memory back.
needs_plain_allocator = pytest.mark.skipif(
    UNDER_ASAN or UNDER_VALGRIND,
    reason="a memory checker keeps freed memory in quarantine, so RSS is not the program's")

# The operator new of the sanitizers and of Valgrind reports an allocation it
# cannot make and aborts, where the ordinary one throws std::bad_alloc.
needs_throwing_new = pytest.mark.skipif(
    UNDER_ASAN or UNDER_TSAN or UNDER_VALGRIND,
    reason="a memory checker's operator new aborts instead of throwing bad_alloc")

# A sanitizer's instrumented frames, and an unoptimised build's, take several
# times the stack of the ordinary build's.
UNOPTIMIZED_BUILD = os.environ.get("KESTRA_UNOPTIMIZED_BUILD") == "1"
needs_plain_stack_frames = pytest.mark.skipif(
    UNDER_ASAN or UNDER_TSAN or UNOPTIMIZED_BUILD,
    reason="a sanitizer's or an unoptimised build's frames take several times the ordinary "
    "build's stack")
