"""Conversion of the arguments into arrays, and the errors it reports."""

import array
import struct
import sys

import numpy as np
import pytest

from kestra import implied_vol
from sample_items import Floaty, Indexy, MyFloat, MyStr, OldSequence
from memory_checkers import needs_address_space_limit

STR_REFUSAL = "a str cannot be extracted into a sequence of values"


def bits(values):
    return [struct.pack("<d", v) for v in values]


def solve_prices(prices, n=None, kinds=None):
    """At-the-money calls at zero rate: each price maps to its own volatility."""
    n = len(prices) if n is None else n
    return implied_vol([100.0] * n, [100.0] * n, [1.0] * n, [0.0] * n, prices,
                       kinds if kinds is not None else ["c"] * n)


# (price argument, the floats it must convert to)
ACCEPTED = [
    ([1.0, 2.5], [1.0, 2.5]),
    ((1.0, 2.5), [1.0, 2.5]),
    (range(1, 4), [1.0, 2.0, 3.0]),
    (b"\x01\x02", [1.0, 2.0]),
    (bytearray(b"\x03\x04"), [3.0, 4.0]),
    (array.array("d", [1.5, 2.5]), [1.5, 2.5]),
    (array.array("i", [1, 2]), [1.0, 2.0]),
    (memoryview(array.array("d", [1.5, 2.5])), [1.5, 2.5]),
    (np.array([1.5, 2.5]), [1.5, 2.5]),
    (np.array([1, 2], dtype=np.int32), [1.0, 2.0]),
    ([True, False], [1.0, 0.0]),
    ([3, 2**53], [3.0, float(2**53)]),
    ([Floaty(4.0), Indexy(5), MyFloat(6.5)], [4.0, 5.0, 6.5]),
    # Exact floats, then other items, then floats again: the walk changes pace
    # at the first item that is not an exact float, and must not lose its place.
    ([1.5, 2.5, 3, MyFloat(4.5), 5.5], [1.5, 2.5, 3.0, 4.5, 5.5]),
    ((1.5, 2.5, Floaty(3.5), 4.5), [1.5, 2.5, 3.5, 4.5]),
    ([float("nan"), float("inf"), 1.0], [float("nan"), float("inf"), 1.0]),
    (OldSequence([1.0, 2.0]), [1.0, 2.0]),
    (OldSequence([1.0, 2.0], reported=5), [1.0, 2.0]),
    (OldSequence([1.0, 2.0, 3.0], reported=1), [1.0, 2.0, 3.0]),
    ([], []),
    ((), []),
]


@pytest.mark.parametrize("given, floats", ACCEPTED)
def test_accepted_numeric_arguments(given, floats):
    expected = solve_prices(floats)
    assert any(v == v for v in expected) or not floats
    assert bits(solve_prices(given, n=len(floats))) == bits(expected)


def test_float_returning_minus_one_is_a_genuine_minus_one():
    args = [[100.0], [100.0], [1.0], [-1.0], [10.0], ["c"]]
    expected = implied_vol(*args)
    assert expected[0] == expected[0]
    args[3] = [Floaty(-1.0)]
    assert bits(implied_vol(*args)) == bits(expected)


def test_kinds_accept_str_subclasses_and_non_ascii():
    # In the money, so a put and a call at the same price differ.
    prices = [30.0, 30.0, 30.0]
    args = ([130.0] * 3, [100.0] * 3, [1.0] * 3, [0.0] * 3, prices)
    result = implied_vol(*args, [MyStr("PUT"), "put\u00e9", "\u00de"])
    expected = implied_vol(*args, ["p", "c", "c"])
    assert expected[0] != expected[1]
    assert bits(result) == bits(expected)


class Outer:
    class Inner:
        pass


def gen():
    yield 1.0


# (position of the bad argument, value, exception type, exact message or None)
CONVERSION_ERRORS = [
    (0, "100", TypeError, f"argument 'spot': {STR_REFUSAL}"),
    (0, MyStr("100"), TypeError, f"argument 'spot': {STR_REFUSAL}"),
    (5, "call", TypeError, f"argument 'kinds': {STR_REFUSAL}"),
    (1, 5, TypeError, "argument 'strike': 'int' object cannot be converted to 'Sequence'"),
    (1, {1: 2}, TypeError, "argument 'strike': 'dict' object cannot be converted to 'Sequence'"),
    (1, {1.0}, TypeError, "argument 'strike': 'set' object cannot be converted to 'Sequence'"),
    (1, gen(), TypeError, "argument 'strike': 'generator' object cannot be converted to 'Sequence'"),
    (1, iter([1.0]), TypeError,
     "argument 'strike': 'list_iterator' object cannot be converted to 'Sequence'"),
    (1, None, TypeError, "argument 'strike': 'NoneType' object cannot be converted to 'Sequence'"),
    (2, Outer.Inner(), TypeError,
     "argument 'tte': 'Outer.Inner' object cannot be converted to 'Sequence'"),
    (4, ["1.0"], TypeError, "argument 'price': must be real number, not str"),
    (4, [None], TypeError, "argument 'price': must be real number, not NoneType"),
    (3, [2**1024], OverflowError, "int too large to convert to float"),
    (5, [True], TypeError, "argument 'kinds': 'bool' object cannot be converted to 'str'"),
    (5, [1], TypeError, "argument 'kinds': 'int' object cannot be converted to 'str'"),
    (5, [None], TypeError, "argument 'kinds': 'NoneType' object cannot be converted to 'str'"),
    (5, [b"put"], TypeError, "argument 'kinds': 'bytes' object cannot be converted to 'str'"),
    (5, ["pu\udc80t"], UnicodeEncodeError, None),
]


@pytest.mark.parametrize("position, value, exc_type, message", CONVERSION_ERRORS)
def test_conversion_errors(position, value, exc_type, message):
    args = [[100.0], [100.0], [1.0], [0.0], [10.0], ["c"]]
    args[position] = value
    with pytest.raises(exc_type) as info:
        implied_vol(*args)
    assert type(info.value) is exc_type
    if message is not None:
        assert str(info.value) == message
    else:
        assert not str(info.value).startswith("argument ")


class Raises:
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


class MyTypeError(TypeError):
    pass


@pytest.mark.parametrize("exc", [ValueError("bad value"), MyTypeError("subclass"),
                                 ZeroDivisionError("zero"), KeyboardInterrupt()])
def test_exceptions_from_item_code_arrive_unchanged(exc):
    with pytest.raises(BaseException) as info:
        implied_vol([1.0], [1.0], [Raises(exc)], [1.0], [1.0], ["c"])
    assert info.value is exc


def test_plain_type_error_is_wrapped_with_its_cause():
    root = KeyError("root")
    inner = TypeError("inner text")
    inner.__cause__ = root
    with pytest.raises(TypeError) as info:
        implied_vol([1.0], [1.0], [1.0], [Raises(inner)], [1.0], ["c"])
    outer = info.value
    assert outer is not inner
    assert str(outer) == "argument 'rate': inner text"
    assert outer.__cause__ is root
    assert outer.__suppress_context__ is True


def test_wrapped_type_error_without_cause_suppresses_context():
    with pytest.raises(TypeError) as info:
        implied_vol([1.0], [1.0], [1.0], [1.0], [Raises(TypeError("plain"))], ["c"])
    assert info.value.__cause__ is None
    assert info.value.__suppress_context__ is True


def test_wrapped_message_repairs_lone_surrogates():
    with pytest.raises(TypeError) as info:
        implied_vol([Raises(TypeError("bad \udc80 text"))], [1.0], [1.0], [1.0], [1.0], ["c"])
    assert str(info.value) == "argument 'spot': bad \ufffd\ufffd\ufffd text"


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


def test_wrapped_message_of_an_unprintable_error(monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)
    with pytest.raises(TypeError) as info:
        implied_vol([1.0], [Raises(TypeError(Unprintable()))], [1.0], [1.0], [1.0], ["c"])
    assert str(info.value) == "argument 'strike': <unprintable TypeError object>"
    assert len(reported) == 1
    assert type(reported[0].exc_value) is RuntimeError


class FailingGetitem:
    """Old-protocol sequence whose __getitem__ raises at index 3."""

    def __init__(self, exc):
        self.exc = exc

    def __len__(self):
        return 4

    def __getitem__(self, i):
        if i >= 3:
            raise self.exc
        return 1.0


class FailingNext(FailingGetitem):
    """Its iterator's __next__ raises after three items."""

    def __iter__(self):
        yield from (1.0, 1.0, 1.0)
        raise self.exc


@pytest.mark.parametrize("kind", [FailingGetitem, FailingNext])
def test_failure_part_way_through_propagates(kind):
    exc = LookupError("part way")
    with pytest.raises(LookupError) as info:
        implied_vol(kind(exc), [1.0] * 4, [1.0] * 4, [1.0] * 4, [1.0] * 4, ["c"] * 4)
    assert info.value is exc


class Watched:
    """Records whether anything was asked of it."""

    def __init__(self):
        self.touched = False

    def __len__(self):
        self.touched = True
        return 1

    def __getitem__(self, i):
        self.touched = True
        if i:
            raise IndexError
        return 1.0


def test_later_arguments_are_never_touched_after_a_failure():
    later = [Watched(), Watched(), Watched()]
    with pytest.raises(TypeError) as info:
        implied_vol([1.0], [1.0], ["x"], *later)
    assert str(info.value).startswith("argument 'tte': ")
    assert not any(w.touched for w in later)


def test_first_failing_argument_names_the_error():
    with pytest.raises(TypeError) as info:
        implied_vol("bad", [1.0], [1.0], [1.0], [1.0], 5)
    assert str(info.value).startswith("argument 'spot': ")


@pytest.mark.parametrize("position", range(6))
@pytest.mark.parametrize("delta", [-1, 1])
def test_unequal_lengths_are_a_value_error(position, delta):
    args = [[float("nan")] * 3 for _ in range(5)] + [["?"] * 3]
    args[position] = args[position][:1] * (3 + delta)
    with pytest.raises(ValueError) as info:
        implied_vol(*args)
    assert type(info.value) is ValueError
    assert str(info.value) == "all input sequences must have the same length"


def test_empty_batch_returns_a_new_empty_list():
    first = implied_vol([], [], [], [], [], [])
    assert first == [] and type(first) is list
    assert implied_vol((), b"", range(0), [], array.array("d"), ()) is not first
    with pytest.raises(ValueError):
        implied_vol([], [], [], [], [], ["c"])


def test_result_is_a_list_of_floats_in_input_order():
    prices = [5.0, 1.0, 3.0]
    result = solve_prices(prices)
    assert type(result) is list and all(type(v) is float for v in result)
    assert result[1] < result[2] < result[0]


def test_reference_counts_are_unchanged(run_python):
    # Sentinels that are not immortal: fresh large floats, custom items and
    # the argument lists themselves, through success and every failure path.
    result = run_python("""
    import sys
    from kestra import implied_vol

    class Item:
        def __float__(self):
            return 10.0

    class Boom:
        def __float__(self):
            raise ValueError("boom")

    big = float("1e300") * 1.5
    item, boom, kind = Item(), Boom(), "".join(["p", "ut"])
    good = [[100.0, big], [100.0, big], [1.0, 1.0], [0.0, 0.0], [item, 10.0], ["c", kind]]
    calls = [
        lambda: implied_vol(*good),
        lambda: implied_vol(*good[:5], kinds=good[5]),
        lambda: implied_vol(good[0], good[1], [boom, 1.0], *good[3:]),
        lambda: implied_vol(good[0], good[1], good[2], ["x", big], *good[4:]),
        lambda: implied_vol(*good[:5], [kind, 7]),
        lambda: implied_vol(*good[:5], [kind]),
        lambda: implied_vol(*good, extra=good[0]),
        lambda: implied_vol(good[0], spot=good[0]),
        lambda: implied_vol(*good[:4]),
    ]
    watched = [big, item, boom, kind] + good
    before = [sys.getrefcount(o) for o in watched]
    for call in calls:
        for _ in range(1000):
            try:
                call()
            except (TypeError, ValueError):
                pass
    after = [sys.getrefcount(o) for o in watched]
    print(before == after, before, after)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("True"), result.stdout


@needs_address_space_limit
@pytest.mark.parametrize("scenario", ["endless", "huge length"])
def test_memory_exhaustion_is_a_memory_error(run_under_address_space_limit, scenario):
    lines = run_under_address_space_limit(f"""
    from kestra import implied_vol

    class Endless:
        def __len__(self):
            return 2**40 if {scenario == "huge length"} else 0
        def __getitem__(self, i):
            return 1.0
    """, "2 * 1024**3", """
    try:
        implied_vol(Endless(), [1.0], [1.0], [1.0], [1.0], ["c"])
    except MemoryError:
        print("MemoryError")
    # The process goes on and can still call.
    print(implied_vol([100.0], [100.0], [1.0], [0.0], [10.0], ["c"]))
    """, timeout=300)
    assert lines[0] == "MemoryError"
    assert lines[1].startswith("[0.25")
