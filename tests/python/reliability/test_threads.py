"""Eight threads calling implied_vol at once on shared arguments whose items
give up the interpreter lock and change those arguments while they are read.
Every item logs, per thread, the value it gave, so each call's result can be
checked against the reference for exactly the items that call read."""

import random
import struct
import sys
import threading
import time

import pytest

import boundary_model
from hostile_objects import Plain
from kestra import implied_vol

THREADS = 8
CALLS = 150
N = 16
# A few values per argument: every mix of them is cheap for the reference to
# remember, and most mixes solve.
VALUES = [(90.0, 100.0, 110.0), (95.0, 100.0, 105.0), (0.5, 1.0, 2.0), (0.0, 0.03, 0.05),
          (5.0, 10.0, 15.0)]


class Shared:
    """The five numeric lists every thread passes, and the per-thread logs."""

    def __init__(self, resize):
        self.resize = resize
        self.local = threading.local()
        self.lists = [[Yielding(self, k, random.choice(VALUES[k])) for _ in range(N)]
                      for k in range(5)]

    def read(self, k, value):
        self.local.log[k].append(value)


class Yielding:
    def __init__(self, shared, k, value):
        self.shared, self.k, self.value = shared, k, value

    def __float__(self):
        shared = self.shared
        shared.read(self.k, self.value)
        time.sleep(0)  # let the other threads run in the middle of the call
        # Then change one of the shared lists: replace or swap items, and
        # when lengths may change, take one out or put one in and undo that
        # after letting the others run. Another thread may have changed the
        # list in between, hence the IndexErrors to ignore.
        rng = shared.local.rng
        k = rng.randrange(5)
        target = shared.lists[k]
        try:
            action = rng.randrange(4 if shared.resize else 2)
            if action == 0:
                target[rng.randrange(len(target))] = Yielding(shared, k, rng.choice(VALUES[k]))
            elif action == 1:
                i, j = rng.randrange(len(target)), rng.randrange(len(target))
                target[i], target[j] = target[j], target[i]
            elif action == 2:
                removed = target.pop(rng.randrange(len(target)))
                time.sleep(0)
                target.append(removed)
            else:
                target.insert(rng.randrange(len(target)), Yielding(shared, k, rng.choice(VALUES[k])))
                time.sleep(0)
                target.pop()
        except (IndexError, ValueError):  # emptied by another thread meanwhile
            pass
        return self.value


def expected(log, kinds):
    columns = log + [[k.encode() for k in kinds]]
    if any(len(c) != len(kinds) for c in columns):
        return ("raise", ValueError, boundary_model.LENGTHS_DIFFER)
    return ("list", [boundary_model.solved(struct.pack("<5d", *values), kind == b"p")
                     for *values, kind in zip(*columns)])


def worker(shared, seed, wrap, failures, solved):
    shared.local.rng = random.Random(seed)
    kinds = [random.Random(seed + i).choice("cp") for i in range(N)]
    for _ in range(CALLS):
        shared.local.log = [[] for _ in range(5)]
        args = [Plain(lst) if wrap else lst for lst in shared.lists]
        try:
            got = ("list", [struct.pack("<d", v) for v in implied_vol(*args, kinds)])
        except ValueError as e:
            got = ("raise", ValueError, str(e))
        want = expected(shared.local.log, kinds)
        if got != want:
            failures.append((seed, got, want))
        elif got[0] == "list":
            solved.append(seed)


@pytest.mark.parametrize("resize", [False, True], ids=["lengths kept", "lengths changed"])
@pytest.mark.parametrize("wrap", [False, True], ids=["exact lists", "plain sequences"])
def test_threads_sharing_arguments_that_change(wrap, resize):
    random.seed(1234)
    shared = Shared(resize)
    failures, solved = [], []
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=worker, args=(shared, seed, wrap, failures, solved))
                   for seed in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert failures == []
    # The calls got as far as the numbers (always, when the lengths stay).
    assert len(solved) == THREADS * CALLS if not resize else solved
