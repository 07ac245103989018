"""One call of implied_vol for every way through the boundary: each success
shape and each row of the error tables (binding, conversion, engine).

path(n) builds fresh arguments for n options and says what the call gives:
`list` or the exception type. The leak tests repeat these calls; the objects
of a call that are not immortal are its sentinels.
"""

import array
import os
import sys
from dataclasses import dataclass, field

import numpy as np

# The shared items live one folder up; this module also runs in subprocesses.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from sample_items import Floaty, Indexy, MyFloat, MyStr, OldSequence  # noqa: E402


def big(x):
    """A float object of its own, not a constant shared with other code."""
    return float(repr(x))


class FailsAt(OldSequence):
    """__getitem__ raises a fresh exc_type(message) at index `at`."""

    def __init__(self, items, at, exc_type, message="part way"):
        super().__init__(items, len(items))
        self.at, self.exc_type, self.message = at, exc_type, message

    def __getitem__(self, i):
        if i == self.at:
            raise self.exc_type(self.message)
        return self.items[i]


class NextFailsAt(FailsAt):
    """Its iterator's __next__ raises after `at` items."""

    def __iter__(self):
        yield from self.items[:self.at]
        raise self.exc_type(self.message)


class IterRaises(OldSequence):
    def __iter__(self):
        raise ValueError("no iterator")


class IterNotIterator(OldSequence):
    def __iter__(self):
        return 5


class RaisesFromFloat:
    """__float__ raises a fresh exception each time, optionally with a cause."""

    def __init__(self, exc_type, cause=False):
        self.exc_type, self.cause = exc_type, cause

    def __float__(self):
        if self.cause:
            raise self.exc_type("with cause") from KeyError("root")
        raise self.exc_type("from __float__")


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


class RaisesUnprintable:
    def __float__(self):
        raise TypeError(Unprintable())


class Outer:
    class Inner:
        pass


def generator():
    yield 1.0


@dataclass
class Case:
    args: tuple
    kwargs: dict = field(default_factory=dict)
    expected: type = list

    def call(self, function):
        return function(*self.args, **self.kwargs)

    def sentinels(self):
        """The call's objects that are not immortal: arguments and items."""
        found = []
        for value in list(self.args) + list(self.kwargs) + list(self.kwargs.values()):
            found.append(value)
            if isinstance(value, (list, tuple)):
                found.extend(value)
            elif isinstance(value, OldSequence):
                found.extend(value.items)
        unique = {id(o): o for o in found}.values()
        return [o for o in unique if sys.getrefcount(o) < 2**28]


def options(n):
    """n options cycling through a call, a put and an unsolvable call."""
    rows = [(100.0, 100.0, 1.0, 0.05, 10.450583572185565, "c"),
            (100.0, 100.0, 1.0, 0.05, 5.573526022256971, "PUT"),
            (100.0, 100.0, 1.0, 0.05, 200.0, "call\u00e9")]
    picked = [rows[i % 3] for i in range(n)]
    columns = [[big(row[k]) for row in picked] for k in range(5)]
    kinds = ["".join(row[5]) for row in picked]
    return columns + [kinds]


def fail_result_list(function, args, start=0):
    """Fails the k-th interpreter allocation of function(*args), for k = start,
    start + 1, ..., until the call raises something other than MemoryError:
    the result list that cannot be made gives InternalFault. Returns k and
    that exception."""
    import _testcapi

    for k in range(start, start + 1000):
        _testcapi.set_nomemory(k, k + 1)
        try:
            function(*args)
        except MemoryError:
            continue
        except BaseException as e:  # noqa: BLE001 - the outcome, whatever it is
            return k, e
        finally:
            _testcapi.remove_mem_hooks()
    raise AssertionError("the result list was never reached")


def with_last(values, item):
    """The values with the last one replaced by a failing item."""
    return values[:-1] + [item]


def success_paths(n):
    s, k, t, r, p, kinds = options(n)
    return {
        "lists": Case((s, k, t, r, p, kinds)),
        "keywords": Case((), dict(kinds=kinds, price=p, rate=r, tte=t, strike=k, spot=s)),
        "tuples, ranges and ints": Case((tuple(s), [100] * n, range(1, n + 1), tuple(r), p,
                                         tuple(MyStr(x) for x in kinds))),
        "buffers": Case((array.array("d", s), memoryview(array.array("d", k)), np.array(t),
                         np.array(r, dtype=np.float32), np.array(p), kinds)),
        "bytes": Case((bytes([100] * n), bytearray([100] * n), bytes([1] * n), [0.0] * n,
                       p, kinds)),
        "custom items": Case(([Floaty(x) for x in s], [Indexy(100)] * n, [MyFloat(x) for x in t],
                              [True] * n, p, kinds)),
        "old protocol, lying lengths": Case((OldSequence(s), OldSequence(k, reported=n * 2),
                                             OldSequence(t, reported=max(n // 2, 0)),
                                             OldSequence(r, reported=-1), p, OldSequence(kinds))),
        "empty": Case(([], (), range(0), b"", array.array("d"), [])),
    }


def binding_paths(n):
    s, k, t, r, p, kinds = options(n)
    surrogate = "".join(["sp", "\udc80", "ot"])
    return {
        "too many positional": Case((s, k, t, r, p, kinds, s), {"bogus": s}, TypeError),
        "unexpected keyword": Case((s, k, t, r, p), {"Kinds": kinds}, TypeError),
        "keyword with a lone surrogate": Case((s, k, t, r, p, kinds), {surrogate: s}, TypeError),
        "multiple values": Case((s, k), {"strike": k}, TypeError),
        "missing": Case((s, k, t), {}, TypeError),
    }


def conversion_paths(n):
    s, k, t, r, p, kinds = options(n)
    return {
        "str argument": Case((s, k, "".join(["1", ".0"]), r, p, kinds), expected=TypeError),
        "str subclass kinds": Case((s, k, t, r, p, MyStr("put")), expected=TypeError),
        "int argument": Case((s, 10**30, t, r, p, kinds), expected=TypeError),
        "dict argument": Case((s, k, {1: s}, r, p, kinds), expected=TypeError),
        "generator argument": Case((s, k, t, generator(), p, kinds), expected=TypeError),
        "nested class argument": Case((s, k, t, r, Outer.Inner(), kinds), expected=TypeError),
        "__iter__ raises": Case((s, IterRaises(k), t, r, p, kinds), expected=ValueError),
        "__iter__ returns a non-iterator": Case((s, IterNotIterator(k), t, r, p, kinds),
                                                expected=TypeError),
        "__getitem__ raises part way": Case((FailsAt(s, n - 1, ValueError), k, t, r, p, kinds),
                                            expected=ValueError),
        "__getitem__ raises TypeError": Case((s, FailsAt(k, n - 1, TypeError), t, r, p, kinds),
                                             expected=TypeError),
        "__next__ raises part way": Case((s, k, NextFailsAt(t, n - 1, LookupError), r, p, kinds),
                                         expected=LookupError),
        "str item": Case((s, k, t, with_last(r, "".join(["0", ".1"])), p, kinds),
                         expected=TypeError),
        "int too large": Case((s, k, t, r, with_last(p, 2**1100), kinds), expected=OverflowError),
        "__float__ raises TypeError with cause": Case(
            (with_last(s, RaisesFromFloat(TypeError, cause=True)), k, t, r, p, kinds),
            expected=TypeError),
        "__float__ raises ValueError": Case(
            (s, with_last(k, RaisesFromFloat(ValueError)), t, r, p, kinds), expected=ValueError),
        "unprintable TypeError": Case((s, k, with_last(t, RaisesUnprintable()), r, p, kinds),
                                      expected=TypeError),
        "kinds item not a str": Case((s, k, t, r, p, with_last(kinds, big(1.5))),
                                     expected=TypeError),
        "kinds item with a lone surrogate": Case(
            (s, k, t, r, p, with_last(kinds, "".join(["p", "\udc80"]))),
            expected=UnicodeEncodeError),
        "length too large to reserve": Case((s, k, t, OldSequence(r, reported=sys.maxsize), p,
                                             kinds), expected=MemoryError),
        "unequal lengths": Case((s, k, t, r, p, kinds[:-1]), expected=ValueError),
    }


def all_paths(n):
    """Every path, by name, for n options (n >= 2)."""
    return {**success_paths(n), **binding_paths(n), **conversion_paths(n)}
