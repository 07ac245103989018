"""Nothing leaks: reference counts of the call's objects, the interpreter's
allocated blocks, and the process's resident memory, through every path."""

import os
import sys

import pytest

from boundary_paths import all_paths
from kestra import implied_vol
from memory_checkers import needs_plain_allocator

CALLS = 1000
HERE = os.path.dirname(os.path.abspath(__file__))
PATHS = all_paths(9)


def run(case):
    try:
        result = case.call(implied_vol)
    except BaseException as e:  # noqa: B036, BLE001 - the expected type is checked below
        assert type(e) is case.expected, e
    else:
        assert case.expected is list and type(result) is list


@pytest.mark.parametrize("name", PATHS)
def test_each_path_keeps_reference_counts_and_allocations(name, monkeypatch):
    # The unprintable path reports through the unraisable hook on every call.
    monkeypatch.setattr(sys, "unraisablehook", lambda unraisable: None)
    case = all_paths(9)[name]
    sentinels = case.sentinels()
    assert len(sentinels) >= 4
    for _ in range(3):
        run(case)  # warm-up: caches, the first traceback, the kinds' UTF-8 forms
    before = [sys.getrefcount(o) for o in sentinels]
    blocks = sys.getallocatedblocks()
    for _ in range(CALLS):
        run(case)
    growth = sys.getallocatedblocks() - blocks
    after = [sys.getrefcount(o) for o in sentinels]
    changed = [(repr(o)[:60], b, a) for o, b, a in zip(sentinels, before, after) if a != b]
    assert changed == []
    # One object left behind per call would be 1000 blocks.
    assert growth < 100


# The two internal-failure paths: a result list that cannot be allocated
# ("Python API call failed") and an InternalFault fetched from an item.
INTERNAL_FAULTS = """
import os, sys
sys.path.insert(0, {here!r})
from boundary_paths import fail_result_list, options
from kestra import implied_vol

sys.stderr.flush()
os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
sys.stderr = open(os.devnull, "w")

args = options(9)
watched = [o for a in args for o in [a, *a]]

def list_allocation_fails():
    return fail_result_list(implied_vol, args)[1]

InternalFault = type(list_allocation_fails())
assert InternalFault.__name__ == "InternalFault"

class Resumes:
    def __float__(self):
        raise InternalFault(self.message)
item = Resumes()
item.message = "".join(["from ", "an item"])
resumed = args[:2] + [args[2][:-1] + [item]] + args[3:]
watched += [item, item.message, resumed[2]]

def resume():
    try:
        implied_vol(*resumed)
    except InternalFault as e:
        assert e.args == (item.message,), e.args
    else:
        raise AssertionError("the item's InternalFault did not reach the caller")

for call in (list_allocation_fails, resume):
    for _ in range(3):
        call()
    before = [sys.getrefcount(o) for o in watched]
    for _ in range({calls}):
        e = call()
        assert e is None or (type(e) is InternalFault and str(e) == "Python API call failed"), e
    del e
    after = [sys.getrefcount(o) for o in watched]
    print(call.__name__, before == after)
"""


def test_internal_failure_paths_keep_reference_counts(run_python):
    result = run_python(INTERNAL_FAULTS.format(here=HERE, calls=CALLS), timeout=600)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["list_allocation_fails True", "resume True"]


# 10,000 calls of 10,000 options each, cycling through every path, the two
# internal failures included; resident memory is read after a warm-up cycle
# and at the end.
RESIDENT = """
import os, sys
sys.path.insert(0, {here!r})
from boundary_paths import all_paths, fail_result_list, options
from kestra import implied_vol

sys.unraisablehook = lambda unraisable: None
sys.stderr.flush()
os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
sys.stderr = open(os.devnull, "w")

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

class ListAllocationFails:
    \"\"\"Fails one allocation: the first k that gives InternalFault, kept.\"\"\"
    args, k = options({n}), 0

    def call(self, function):
        self.k, e = fail_result_list(function, self.args, self.k)
        raise e

class Resumes:
    def __float__(self):
        raise InternalFault("from an item")

class ResumeFault:
    args = options({n})
    args[4][-1] = Resumes()

    def call(self, function):
        function(*self.args)

cases = list(all_paths({n}).values())
InternalFault = None
try:
    ListAllocationFails().call(implied_vol)
except BaseException as e:
    InternalFault = type(e)
for case in (ListAllocationFails(), ResumeFault()):
    case.expected = InternalFault
    cases.append(case)

def call(case):
    try:
        case.call(implied_vol)
    except BaseException as e:
        assert type(e) is case.expected, e
    else:
        assert case.expected is list

for _ in range(3):
    for case in cases:
        call(case)
start = resident()
for i in range({calls}):
    call(cases[i % len(cases)])
print(len(cases), start, resident())
"""

RESIDENT_BOUND = 1024 * 1024


@needs_plain_allocator
def test_resident_memory_stays_flat(run_python):
    result = run_python(RESIDENT.format(here=HERE, n=10_000, calls=10_000), timeout=1200)
    assert result.returncode == 0, result.stderr
    paths, start, end = map(int, result.stdout.split())
    assert paths == len(PATHS) + 2
    assert end - start < RESIDENT_BOUND, (start, end)
