"""Lists, tuples and float64 buffers are read directly; the result must be
exactly what iterating them would give: the same doubles, the same errors,
the same calls into Python code, in the same order."""

import array
import struct

import numpy as np
import pytest

from kestra import implied_vol


class Generic:
    """Hides an object's type, so that its items go through plain iteration."""

    def __init__(self, wrapped):
        self.wrapped = wrapped

    def __len__(self):
        return len(self.wrapped)

    def __getitem__(self, i):
        return self.wrapped[i]

    def __iter__(self):
        return iter(self.wrapped)


def outcome(call):
    try:
        return "ok", [struct.pack("<d", v) for v in call()]
    except BaseException as e:  # noqa: BLE001 - the comparison is the point
        return type(e), str(e)


def solve_prices(prices, n):
    return implied_vol([100.0] * n, [100.0] * n, [1.0] * n, [0.0] * n, prices, ["c"] * n)


VALUES = [10.0, -0.0, 5e-324, 1e308, float("inf"), float("nan"), 1.0, 99.999999]


@pytest.mark.parametrize("make", [
    list, tuple,
    lambda v: array.array("d", v),
    lambda v: memoryview(array.array("d", v)),
    lambda v: np.array(v),
    lambda v: np.array(v + v)[::2],                   # strided
    lambda v: np.array(v).astype(">f8"),              # not native: iterated instead
    lambda v: np.array(v).clip(-3e38, 3e38).astype(np.float32),
    lambda v: np.array(v, dtype=object),
    lambda v: memoryview(np.array(v + v)).cast("B").cast("d")[::2],
    lambda v: memoryview(bytearray(1) + array.array("d", v).tobytes())[1:].cast("d"),  # misaligned
])
def test_direct_reads_give_the_doubles_of_iteration(make):
    direct = outcome(lambda: solve_prices(make(VALUES), len(VALUES)))
    assert direct[0] == "ok"
    assert direct == outcome(lambda: solve_prices(Generic(make(VALUES)), len(VALUES)))


@pytest.mark.parametrize("make", [
    lambda: np.array(5.0),                             # 0-d: not iterable
    lambda: np.array([[10.0], [20.0]]),                # rows: arrays, converted one by one
    lambda: np.array([[10.0, 1.0]]),                   # a row that is no single number
])
def test_unusual_buffers_fail_or_convert_as_iteration_does(make):
    expected = outcome(lambda: implied_vol(Generic(make()), [1.0], [1.0], [1.0], [1.0], ["c"]))
    assert outcome(lambda: implied_vol(make(), [1.0], [1.0], [1.0], [1.0], ["c"])) == expected


def test_released_memoryview_is_refused_by_iteration():
    view = memoryview(array.array("d", [1.0]))
    view.release()
    with pytest.raises(ValueError, match="released memoryview"):
        implied_vol(view, [1.0], [1.0], [1.0], [1.0], ["c"])


class Mutating:
    """An item whose conversion changes the list it is in."""

    def __init__(self, action, value=10.0):
        self.action, self.value = action, value

    def __float__(self):
        self.action()
        return self.value


def mutation_scenarios(container):
    return {
        "append": [Mutating(lambda: container.append(20.0)), 1.0],
        "clear": [Mutating(lambda: container.clear()), 1.0, 2.0],
        "pop": [1.0, Mutating(lambda: container.pop()), 2.0, 3.0],
        "shrink and regrow": [
            Mutating(lambda: container.__setitem__(slice(None), [Mutating(lambda: None, 7.0)])), 4.0],
        "raise": [1.0, Mutating(lambda: (_ for _ in ()).throw(KeyError("from item"))), 2.0],
    }


class ListSubclass(list):
    """Not an exact list: converted through the list iterator."""


@pytest.mark.parametrize("scenario", list(mutation_scenarios([])))
def test_items_that_change_their_list_see_the_iterators_semantics(scenario):
    def run(kind):
        # The number of items converted shows as the one length the other
        # arguments can have without a length error.
        outcomes = []
        for n in range(8):
            container = kind()
            container.extend(mutation_scenarios(container)[scenario])
            args = ([100.0] * n, [100.0] * n, [1.0] * n, [0.0] * n, container, ["c"] * n)
            outcomes.append(outcome(lambda args=args: implied_vol(*args)))
        return outcomes
    direct, iterated = run(list), run(ListSubclass)
    assert direct == iterated
    kinds = [o[0] for o in direct]
    assert kinds.count("ok") == 1 or kinds == [KeyError] * 8


# An item whose own conversion removes it from the list is held until it has
# been read, whatever its type. The debug allocator overwrites freed memory, so
# a read of the freed item (the error's type name, say) would crash the child.
@pytest.mark.parametrize("base", ["object", "str"])
def test_held_items_survive_their_removal_from_the_list(run_python, monkeypatch, base):
    monkeypatch.setenv("PYTHONMALLOC", "debug")
    result = run_python(f"""
from kestra import implied_vol

class Drops({base}):
    def __float__(self):
        container.clear()  # the list no longer holds this item
        return self.returns

for returns in (10.0, 5):
    container = [Drops()]
    container[0].returns = returns
    try:
        print(implied_vol([100.0], [100.0], [1.0], [0.0], container, ["c"])[0] > 0)
    except TypeError as e:
        print(e)
""")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "True", "argument 'price': Drops.__float__ returned non-float (type int)"]


KINDS_CASES = [
    ["put", "call", "P", ""],
    ["p\u00fct", "\u00de", "pu\U0001F600", "PUT"],
    # Three-byte characters whose low bytes spell "p" and "put": calls.
    ["\u2070", "\u3070\u3075\u3074", "p\uf0ac", "PUT"],
    ["put", 3, "c", "p"],
    ["put", "p\udc80", "c", "p"],
]


@pytest.mark.parametrize("kinds", KINDS_CASES)
def test_kinds_read_directly_match_iteration(kinds):
    args = ([130.0] * 4, [100.0] * 4, [1.0] * 4, [0.0] * 4, [33.0] * 4)
    expected = outcome(lambda: implied_vol(*args, Generic(kinds)))
    assert outcome(lambda: implied_vol(*args, kinds)) == expected
    assert outcome(lambda: implied_vol(*args, tuple(kinds))) == expected
    assert outcome(lambda: implied_vol(*args, np.array(kinds, dtype=object))) == expected
    strided = np.array([item for kind in kinds for item in (kind, "c")], dtype=object)[::2]
    assert outcome(lambda: implied_vol(*args, strided)) == expected


def test_kinds_in_an_empty_object_array_are_none():
    with pytest.raises(TypeError, match="'NoneType' object cannot be converted to 'str'"):
        implied_vol([100.0], [100.0], [1.0], [0.0], [10.0], np.empty(1, dtype=object))


# Buffers that a call may read in place, and a write into each that Python code
# run later in the same call makes.
BUFFERS = {
    "ndarray": (lambda v: np.array(v), lambda b: b.__setitem__(0, 50.0)),
    "array.array": (lambda v: array.array("d", v), lambda b: b.__setitem__(0, 50.0)),
    "memoryview": (lambda v: memoryview(array.array("d", v)), lambda b: b.__setitem__(0, 50.0)),
}


class Hook:
    """A float, a sequence or a kinds sequence that runs `action` once, from
    __float__, __len__, __iter__ or __getitem__."""

    def __init__(self, action, value=None):
        self.action, self.value = action, value

    def run(self):
        action, self.action = self.action, lambda: None
        action()

    def __float__(self):
        self.run()
        return self.value


class LengthHook(Hook):
    def __len__(self):
        self.run()
        return len(self.value)

    def __getitem__(self, i):
        return self.value[i]


class IterationHook(LengthHook):
    def __len__(self):
        return len(self.value)

    def __iter__(self):
        self.run()
        return iter(self.value)


class ItemHook(LengthHook):
    def __len__(self):
        return len(self.value)

    def __getitem__(self, i):
        self.run()
        return self.value[i]


LATER_CODE = {
    "an item's __float__": lambda act: {"price": [Hook(act, 10.0), 10.0]},
    "a sequence's __len__": lambda act: {"rate": LengthHook(act, [0.0, 0.0])},
    "a sequence's __iter__": lambda act: {"tte": IterationHook(act, [1.0, 1.0])},
    "the kinds' __getitem__": lambda act: {"kinds": ItemHook(act, ["c", "p"])},
}


@pytest.mark.parametrize("buffer", list(BUFFERS))
@pytest.mark.parametrize("later", list(LATER_CODE))
def test_a_buffer_changed_by_later_python_code_gives_the_doubles_read_before(buffer, later):
    make, write = BUFFERS[buffer]
    spot = make([100.0, 100.0])
    args = {"spot": spot, "strike": [100.0, 100.0], "tte": [1.0, 1.0], "rate": [0.0, 0.0],
            "price": [10.0, 10.0], "kinds": ["c", "p"]}
    expected = outcome(lambda: implied_vol(**args))
    args.update(LATER_CODE[later](lambda: write(spot)))
    got = outcome(lambda: implied_vol(**args))
    assert spot[0] == 50.0  # the later code ran, after spot was read
    assert got == expected
    # and with spot at 50 the answer is another one
    assert outcome(lambda: implied_vol(**dict(args, spot=[50.0, 100.0]))) != expected


@pytest.mark.parametrize("buffer", list(BUFFERS))
def test_buffers_are_released_after_every_call(buffer):
    values = array.array("d", [100.0, 100.0])
    view = memoryview(values) if buffer == "memoryview" else None
    held = np.frombuffer(values) if buffer == "ndarray" else None
    argument = {"ndarray": held, "array.array": values, "memoryview": view}[buffer]
    implied_vol(argument, [100.0] * 2, [1.0] * 2, [0.0] * 2, [10.0] * 2, ["c"] * 2)
    with pytest.raises(TypeError):
        implied_vol(argument, [100.0] * 2, [1.0] * 2, [0.0] * 2, [10.0] * 2, [1, 2])
    with pytest.raises(ValueError):
        implied_vol(argument, [100.0] * 2, [1.0] * 2, [0.0] * 2, [10.0] * 2, ["c"])
    if view is not None:
        view.release()  # refused while kestra still holds an export of it
    del view, held, argument
    values.append(1.0)  # refused while any export of the array is alive


UNICODE_ARRAY_FORMS = [
    np.array,
    lambda k: np.array([item for kind in k for item in (kind, "c")])[::2],   # strided
    lambda k: np.array(k).astype(np.dtype("U9").newbyteorder()),            # not native
    lambda k: np.array(k, dtype="U1"),                                        # cut to one character
    lambda k: np.array([kind + "\x00" for kind in k] + ["p\x00t", "\x00"]),  # NULs kept inside only
]
# Code points no str holds: one above U+10FFFF, and a lone surrogate.
UNICODE_ARRAYS_OUT_OF_RANGE = [
    np.frombuffer(np.array([0x70, 0x110000, 0x63, 0x70], dtype="<u4").tobytes(), dtype="<U1"),
    np.frombuffer(np.array([0x70, 0xD800, 0x63, 0x70], dtype="<u4").tobytes(), dtype="<U1"),
]


@pytest.mark.parametrize("array", [form(kinds) for form in UNICODE_ARRAY_FORMS
                                   for kinds in KINDS_CASES if 3 not in kinds]
                         + UNICODE_ARRAYS_OUT_OF_RANGE)
def test_kinds_from_unicode_arrays_match_iteration(array):
    n = len(array)
    args = ([130.0] * n, [100.0] * n, [1.0] * n, [0.0] * n, [33.0] * n)
    assert outcome(lambda: implied_vol(*args, array)) == outcome(lambda: implied_vol(*args, Generic(array)))


# Values of each numeric buffer format at the edges of its range; integers
# next to 2**53 and 2**64 must round to the double that Python's float() gives.
NUMERIC_FORMATS = {
    "b": [100, 95, -128, 127, 0],
    "h": [100, -32768, 32767, 3],
    "i": [100, -2**31, 2**31 - 1, 7],
    "l": [100, 2**53 + 1, 2**53 + 3, -2**63, 2**63 - 1],
    "q": [100, 2**53 + 1, -(2**53 + 1), 2**62 + 2**9 + 1],
    "B": [100, 255, 0, 1],
    "H": [100, 65535, 5],
    "I": [100, 2**32 - 1, 9],
    "L": [100, 2**64 - 1, 2**53 + 1, 2**63 + 2**10 + 1],
    "Q": [100, 2**64 - 2**11 - 1, 2**53 + 3],
    "f": [100.0, 95.5, float("nan"), float("inf"), 1e-45, -3.0e38],
    "?": [True, False, True],
}


def at_the_money(strikes):
    """Options whose strike is the argument under test, priced on the
    double that Python itself makes of each value."""
    n = len(strikes)
    spot = [float(k) if float(k) > 0 else 100.0 for k in strikes]
    return lambda k: implied_vol(spot, k, [1.0] * n, [0.0] * n, [0.04 * s for s in spot], ["c"] * n)


@pytest.mark.parametrize("make", [
    lambda f, v: np.array(v, dtype=np.dtype(f)),
    lambda f, v: np.array(v + v, dtype=np.dtype(f))[::-2],                 # strided, backwards
    lambda f, v: array.array(f, v) if f != "?" else np.array(v, dtype="?"),
    lambda f, v: memoryview(np.array(v, dtype=np.dtype(f))),
    lambda f, v: memoryview(np.array(v, dtype=np.dtype(f))).cast("B").cast("@" + f),  # "@" prefix
    lambda f, v: np.array(v, dtype=np.dtype(f).newbyteorder()),           # not native: iterated
])
@pytest.mark.parametrize("fmt", list(NUMERIC_FORMATS))
def test_numeric_buffers_give_the_doubles_of_iteration(make, fmt):
    buffer = make(fmt, NUMERIC_FORMATS[fmt])
    solve = at_the_money(list(buffer))
    direct = outcome(lambda: solve(buffer))
    assert direct[0] == "ok"
    assert direct == outcome(lambda: solve(Generic(buffer)))


def test_bool_bytes_other_than_0_and_1_read_as_true():
    flags = np.frombuffer(bytes([0, 1, 2, 255]), dtype="?")
    n = len(flags)
    def solve(spot):
        return implied_vol(spot, [1.0] * n, [1.0] * n, [0.0] * n, [0.5] * n, ["c"] * n)

    assert outcome(lambda: solve(flags)) == outcome(lambda: solve(Generic(flags)))
    assert outcome(lambda: solve(flags)) == outcome(lambda: solve([0.0, 1.0, 1.0, 1.0]))
