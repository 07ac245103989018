"""Batch Black-Scholes implied volatilities."""

from collections.abc import Iterator
from typing import Protocol, SupportsFloat, SupportsIndex, TypeVar

__all__ = ["implied_vol"]

_T_co = TypeVar("_T_co", covariant=True)

class _Items(Protocol[_T_co]):
    # What a call reads from an argument: iteration yields its items. Lists,
    # tuples, ranges, array.array, NumPy arrays and pandas Series all qualify.
    # The call checks more than this can say: it refuses a dict, and a str
    # even as `kinds`; and it takes a class that has __getitem__ alone.
    def __getitem__(self, index: int, /) -> _T_co: ...
    def __iter__(self) -> Iterator[_T_co]: ...

_Numbers = _Items[SupportsFloat | SupportsIndex]

def implied_vol(
    spot: _Numbers,
    strike: _Numbers,
    tte: _Numbers,
    rate: _Numbers,
    price: _Numbers,
    kinds: _Items[str],
) -> list[float]:
    """Black-Scholes implied volatilities of a batch of European options.

    All six arguments are sequences of one common length n; element i of
    each describes option i: `spot` (underlying price), `strike`, `tte`
    (time to expiry in years), `rate` (continuously compounded; it discounts
    and drives the forward, no dividends) and `price` (the observed option
    price), each a number, and `kinds`, a str. A kind of "put" in any ASCII
    letter case, or "p" or "P", is a put; every other string is a call.

    Returns a new list of n floats: the volatility at which the Black-Scholes
    price reproduces `price`, or NaN where the option has a non-finite
    input, a spot, strike or expiry that is not positive, a price on or
    outside the no-arbitrage bounds, or an answer outside the accepted band
    (strictly between 0.010000001 and 4.9999995, just inside the clamps 0.01
    and 5) or not reached within 32 Newton steps. A bad option never raises.

    Raises TypeError for a wrong call (missing, extra or repeated
    arguments), for an argument that is a str or not a sequence, and for an
    item that cannot be converted (a non-str kind, for example); ValueError
    when the sequences differ in length; OverflowError for an int too large
    for a float. Exceptions raised by the items' own code pass through
    unchanged, except a plain TypeError, which comes back as a TypeError
    with the argument's name before its text.
    """
