"""The arguments every public function shares, checked and handed to _batch:
the option's numbers with either a spot or a forward price, a dividend yield
for a spot only, the kinds, the thread count and the rule for unknown kinds."""

from . import _batch


def _no_yield(x: object) -> bool:
    """None or a scalar zero: no yield."""
    return x is None or (isinstance(x, (int, float)) and not isinstance(x, bool) and x == 0)


def check(function: str, spot: object, forward: object, dividend_yield: object,
          required: dict[str, object]) -> None:
    """Which arguments a call of function gives, as its TypeErrors name them:
    a spot or a forward price, not both, a yield for a spot only, and each of
    required (name to value) not None."""
    if forward is not None:
        if spot is not None:
            raise TypeError(f"{function}(): give spot or forward, not both (the forward price "
                            "F stands in for the spot)")
        if not _no_yield(dividend_yield):
            raise TypeError(f"{function}(): forward and dividend_yield exclude each other (a "
                            "forward price already carries the yield)")
    elif spot is None:
        raise TypeError(f"{function}() missing required argument: 'spot' (or forward=)")
    missing = [name for name, value in required.items() if value is None]
    if missing:
        raise TypeError(f"{function}() missing required argument: {missing[0]!r}")


def prepare(function: str, spot: object, strike: object, tte: object, rate: object,
            last: tuple[str, object], kinds: object, dividend_yield: object, forward: object,
            unknown_kinds: str) -> _batch.Batch:
    """The batch of a call of function; last is ("price", ...) or ("vol", ...)."""
    required = {"strike": strike, "tte": tte, "rate": rate, last[0]: last[1]}
    check(function, spot, forward, dividend_yield, {**required, "kinds": kinds})
    first = ("forward", forward) if forward is not None else ("spot", spot)
    numbers = dict([first, *required.items()])
    yield_given = None if forward is not None or _no_yield(dividend_yield) else dividend_yield
    return _batch.prepare(numbers, kinds, yield_given, forward is not None, unknown_kinds)
