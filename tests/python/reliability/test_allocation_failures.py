"""Allocation failures: every interpreter allocation of a call made to fail in
turn, storage that cannot be reserved, and input that never ends."""

import json
import os
import subprocess
import sys

import pytest

from boundary_paths import all_paths
from memory_checkers import needs_address_space_limit, needs_throwing_new

HERE = os.path.dirname(os.path.abspath(__file__))
RESUMED = "InternalFault from an item"
SWEPT = list(all_paths(9)) + [RESUMED]
FILLED_LISTS = [name for name, case in all_paths(9).items()
                if case.expected is list and name != "empty"]


@pytest.mark.parametrize("name", SWEPT)
def test_each_failing_allocation_gives_the_result_or_memory_error(name):
    run = subprocess.run([sys.executable, os.path.join(HERE, "allocation_sweep.py"), name],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr[-3000:]
    report = json.loads(run.stdout)
    outcomes = report["outcomes"]
    assert [kind for kind in outcomes if kind.startswith("WRONG")] == [], outcomes
    assert report["leaks"] == []
    # The sweep reached the call: some failures surfaced, some were past it.
    assert report["allocations"] > 0
    assert outcomes.get("MemoryError", 0) > 0 and outcomes.get("normal", 0) > 0
    if name in FILLED_LISTS:
        # A result list or float that cannot be made: printed, then InternalFault.
        assert outcomes.get("InternalFault after printing", 0) > 0
        assert "MemoryError" in run.stderr


RESERVE = """
import sys
from kestra import implied_vol

class Reports:
    def __init__(self, items, reported):
        self.items, self.reported = items, reported
    def __len__(self):
        return self.reported
    def __getitem__(self, i):
        return self.items[i]

args = [[100.0], [100.0], [1.0], [0.0], [10.0], ["c"]]
args[{position}] = Reports(args[{position}], {reported})
try:
    implied_vol(*args)
except MemoryError:
    print("MemoryError")
print(implied_vol([100.0], [100.0], [1.0], [0.0], [10.0], ["c"]))
"""


# sys.maxsize items cannot even be counted in bytes; 2**59 doubles or offsets
# are 4 EiB, beyond any address space.
@pytest.mark.parametrize("reported", ["sys.maxsize", pytest.param("2**59", marks=needs_throwing_new)])
@pytest.mark.parametrize("position", [0, 5])
def test_a_length_too_large_to_reserve_is_a_memory_error(run_python, position, reported):
    result = run_python(RESERVE.format(position=position, reported=reported))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "MemoryError"
    assert lines[1].startswith("[0.25")


ENDLESS = """
import resource
from kestra import implied_vol

class Endless:
    def __len__(self):
        return 0
    def __getitem__(self, i):
        return {item!r}

args = [[100.0], [100.0], [1.0], [0.0], [10.0], ["c"]]
args[{position}] = Endless()
limit = 256 * 1024**2
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    implied_vol(*args)
except MemoryError:
    print("MemoryError")
args[{position}] = [{item!r}]
print(implied_vol(*args))
"""


@needs_address_space_limit
@pytest.mark.parametrize("position, item", [(2, 1.0), (5, "c")])
def test_an_endless_sequence_under_an_address_space_limit_is_a_memory_error(
        run_python, position, item):
    result = run_python(ENDLESS.format(position=position, item=item), timeout=300)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "MemoryError"
    assert lines[1].startswith("[0.25")


# The module's creation with each interpreter allocation failing in turn, in a
# process that has not imported it: each attempt gives MemoryError, or
# InternalFault when the name cannot be listed in __all__ (the list append has
# no error of its own to give), and leaves nothing behind that the next
# attempt would find: the first to succeed gives the whole module.
IMPORT_SWEEP = """
import importlib.util, sys, _testcapi
spec = importlib.util.find_spec("kestra")
failures = set()
for k in range(5000):
    _testcapi.set_nomemory(k, k + 1)
    try:
        module = importlib.util.module_from_spec(spec)
    except BaseException as e:
        _testcapi.remove_mem_hooks()
        failures.add(f"{type(e).__name__}: {e}")
    else:
        _testcapi.remove_mem_hooks()
        break
print(k)
print(module.__all__, *module.implied_vol([100.0], [100.0], [1.0], [0.05], [10.0], ["c"]))
print(importlib.util.module_from_spec(spec) is module)
for failure in sorted(failures):
    print(failure)
"""


def test_each_failing_allocation_of_the_import_gives_memory_error(run_python):
    result = run_python(IMPORT_SWEEP)
    assert result.returncode == 0, result.stderr
    attempts, whole, cached, *failures = result.stdout.splitlines()
    assert int(attempts) > 5
    exports, vol = whole.rsplit(" ", 1)
    assert exports == "['implied_vol']" and abs(float(vol) - 0.18797) < 1e-5
    assert cached == "True"
    assert set(failures) <= {"MemoryError: ", "InternalFault: could not append __name__ to __all__: "
                             "<class 'MemoryError'>:  (traceback: none)"}
    assert "MemoryError: " in failures
