"""implied_vols and nan_reasons, and their types."""

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, Literal, Protocol, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

from . import _arguments, _threads

if TYPE_CHECKING:
    import pandas as pd
    import polars as pl


class _ArrayLike(Protocol):
    # What NumPy can read as an array: NumPy arrays and scalars, pandas and
    # polars Series, pyarrow arrays.
    def __array__(self) -> Any: ...


# Lists may nest, one level for each dimension.
type _NumberList = Sequence[float | None] | Sequence[Sequence[float | None]]
type _KindList = Sequence[str] | Sequence[bool] | Sequence[Sequence[str]] | Sequence[Sequence[bool]]
type _NumPyNumbers = float | np.ndarray[Any, Any] | np.generic | _NumberList
type _NumPyKinds = str | bool | np.ndarray[Any, Any] | np.generic | _KindList
type _Numbers = float | _ArrayLike | _NumberList
type _Kinds = str | bool | _ArrayLike | _KindList
# A call whose Series are all pandas (or all polars) returns one of theirs.
type _PandasNumbers = _NumPyNumbers | pd.Series[Any]
type _PandasKinds = _NumPyKinds | pd.Series[Any]
type _PolarsNumbers = _NumPyNumbers | pl.Series
type _PolarsKinds = _NumPyKinds | pl.Series
type _Vols = npt.NDArray[np.float64] | pd.Series[float] | pl.Series
type _Codes = npt.NDArray[np.str_] | pd.Series[str] | pl.Series
type _UnknownKinds = Literal["raise", "call"]
# A thread count is any whole number (a NumPy integer too); None is the default.
type _Threads = SupportsIndex | None



@overload
def implied_vols(  # type: ignore[overload-overlap]
    spot: _NumPyNumbers, strike: _NumPyNumbers, tte: _NumPyNumbers, rate: _NumPyNumbers,
    price: _NumPyNumbers, kinds: _NumPyKinds, *, dividend_yield: _NumPyNumbers = 0.0,
    forward: None = None, with_reasons: Literal[False] = False, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> npt.NDArray[np.float64]: ...
@overload
def implied_vols(  # type: ignore[overload-overlap]
    spot: _NumPyNumbers, strike: _NumPyNumbers, tte: _NumPyNumbers, rate: _NumPyNumbers,
    price: _NumPyNumbers, kinds: _NumPyKinds, *, dividend_yield: _NumPyNumbers = 0.0,
    forward: None = None, with_reasons: Literal[True], threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.str_]]: ...
@overload
def implied_vols(  # type: ignore[overload-overlap]
    spot: _PandasNumbers, strike: _PandasNumbers, tte: _PandasNumbers, rate: _PandasNumbers,
    price: _PandasNumbers, kinds: _PandasKinds, *, dividend_yield: _PandasNumbers = 0.0,
    forward: None = None, with_reasons: Literal[False] = False, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> "pd.Series[float]": ...
@overload
def implied_vols(  # type: ignore[overload-overlap]
    spot: _PandasNumbers, strike: _PandasNumbers, tte: _PandasNumbers, rate: _PandasNumbers,
    price: _PandasNumbers, kinds: _PandasKinds, *, dividend_yield: _PandasNumbers = 0.0,
    forward: None = None, with_reasons: Literal[True], threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> "tuple[pd.Series[float], pd.Series[str]]": ...
@overload
def implied_vols(
    spot: _PolarsNumbers, strike: _PolarsNumbers, tte: _PolarsNumbers, rate: _PolarsNumbers,
    price: _PolarsNumbers, kinds: _PolarsKinds, *, dividend_yield: _PolarsNumbers = 0.0,
    forward: None = None, with_reasons: Literal[False] = False, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> "pl.Series": ...
@overload
def implied_vols(
    spot: _PolarsNumbers, strike: _PolarsNumbers, tte: _PolarsNumbers, rate: _PolarsNumbers,
    price: _PolarsNumbers, kinds: _PolarsKinds, *, dividend_yield: _PolarsNumbers = 0.0,
    forward: None = None, with_reasons: Literal[True], threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> "tuple[pl.Series, pl.Series]": ...
@overload
def implied_vols(
    spot: _Numbers, strike: _Numbers, tte: _Numbers, rate: _Numbers, price: _Numbers,
    kinds: _Kinds, *, dividend_yield: _Numbers = 0.0, forward: None = None,
    with_reasons: Literal[False] = False, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> _Vols: ...
@overload
def implied_vols(
    spot: _Numbers, strike: _Numbers, tte: _Numbers, rate: _Numbers, price: _Numbers,
    kinds: _Kinds, *, dividend_yield: _Numbers = 0.0, forward: None = None,
    with_reasons: Literal[True], threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> tuple[_Vols, _Codes]: ...
@overload
def implied_vols(
    spot: _Numbers, strike: _Numbers, tte: _Numbers, rate: _Numbers, price: _Numbers,
    kinds: _Kinds, *, dividend_yield: _Numbers = 0.0, forward: None = None,
    with_reasons: bool, threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> _Vols | tuple[_Vols, _Codes]: ...
# A forward in place of the spot, the other arguments by keyword.
@overload
def implied_vols(  # type: ignore[overload-overlap]
    spot: None = None, *, strike: _NumPyNumbers, tte: _NumPyNumbers, rate: _NumPyNumbers,
    price: _NumPyNumbers, kinds: _NumPyKinds, forward: _NumPyNumbers,
    with_reasons: Literal[False] = False, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> npt.NDArray[np.float64]: ...
@overload
def implied_vols(  # type: ignore[overload-overlap]
    spot: None = None, *, strike: _NumPyNumbers, tte: _NumPyNumbers, rate: _NumPyNumbers,
    price: _NumPyNumbers, kinds: _NumPyKinds, forward: _NumPyNumbers,
    with_reasons: Literal[True], threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.str_]]: ...
@overload
def implied_vols(  # type: ignore[overload-overlap]
    spot: None = None, *, strike: _PandasNumbers, tte: _PandasNumbers, rate: _PandasNumbers,
    price: _PandasNumbers, kinds: _PandasKinds, forward: _PandasNumbers,
    with_reasons: Literal[False] = False, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> "pd.Series[float]": ...
@overload
def implied_vols(  # type: ignore[overload-overlap]
    spot: None = None, *, strike: _PandasNumbers, tte: _PandasNumbers, rate: _PandasNumbers,
    price: _PandasNumbers, kinds: _PandasKinds, forward: _PandasNumbers,
    with_reasons: Literal[True], threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> "tuple[pd.Series[float], pd.Series[str]]": ...
@overload
def implied_vols(
    spot: None = None, *, strike: _PolarsNumbers, tte: _PolarsNumbers, rate: _PolarsNumbers,
    price: _PolarsNumbers, kinds: _PolarsKinds, forward: _PolarsNumbers,
    with_reasons: Literal[False] = False, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> "pl.Series": ...
@overload
def implied_vols(
    spot: None = None, *, strike: _PolarsNumbers, tte: _PolarsNumbers, rate: _PolarsNumbers,
    price: _PolarsNumbers, kinds: _PolarsKinds, forward: _PolarsNumbers,
    with_reasons: Literal[True], threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> "tuple[pl.Series, pl.Series]": ...
@overload
def implied_vols(
    spot: None = None, *, strike: _Numbers, tte: _Numbers, rate: _Numbers, price: _Numbers,
    kinds: _Kinds, forward: _Numbers, with_reasons: Literal[False] = False,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> _Vols: ...
@overload
def implied_vols(
    spot: None = None, *, strike: _Numbers, tte: _Numbers, rate: _Numbers, price: _Numbers,
    kinds: _Kinds, forward: _Numbers, with_reasons: Literal[True],
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> tuple[_Vols, _Codes]: ...
# with_reasons as a bool not known until run time, or None in the spot's place.
@overload
def implied_vols(
    spot: None = None, *, strike: _Numbers, tte: _Numbers, rate: _Numbers, price: _Numbers,
    kinds: _Kinds, forward: _Numbers, with_reasons: bool,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> _Vols | tuple[_Vols, _Codes]: ...
@overload
def implied_vols(
    spot: None, strike: _Numbers, tte: _Numbers, rate: _Numbers, price: _Numbers,
    kinds: _Kinds, *, forward: _Numbers, with_reasons: bool = False,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> _Vols | tuple[_Vols, _Codes]: ...
def implied_vols(spot: _Numbers | None = None, strike: _Numbers | None = None,
                 tte: _Numbers | None = None, rate: _Numbers | None = None,
                 price: _Numbers | None = None, kinds: _Kinds | None = None, *,
                 dividend_yield: _Numbers = 0.0, forward: _Numbers | None = None,
                 with_reasons: bool = False, threads: _Threads = None,
                 unknown_kinds: _UnknownKinds = "raise") -> _Vols | tuple[_Vols, _Codes]:
    """Black–Scholes implied volatilities, by kestra, of arrays, Series or scalars.

    The arguments broadcast together by NumPy's rules, so a single rate or
    spot is a scalar. Each is a number, a NumPy array, a list, a pandas or
    polars Series, or a pyarrow Array or ChunkedArray. A missing number
    (None, NaN, pd.NA, a null) gives NaN for its option.

    kinds: "c", "call", "p" or "put" in any ASCII letter case, or booleans
    meaning is_put (True is a put), as arrays, Series, categoricals or Arrow
    string or dictionary arrays. A missing kind, or text that is no kind
    ("put ", "puts", "PE"), is a ValueError naming its row;
    unknown_kinds="call" reads every other string as a call instead, as
    kestra.implied_vol does.

    dividend_yield: a continuous yield q; kestra gets the spot S·e^(−qT).

    forward: the futures or forward price F, in place of spot (then given by
    keyword, or as None), for Black-76: kestra gets the spot F·e^(−rT).
    forward excludes spot and dividend_yield.

    with_reasons: also return each option's NanReason code, as nan_reasons
    gives it, from the same solve: (vols, reasons).

    threads: the most threads to solve on; by default the cores this process
    may run on (or KESTRA_FRAME_THREADS). The GIL is released while kestra
    solves, and the answers are the same bit for bit whatever the count.

    Returns float64 volatilities, NaN where an option has none
    (nan_reasons says why): an array of the broadcast shape; a pandas Series
    on the inputs' index when any input is a pandas Series (all of them must
    have the same index, which is never realigned); a polars Series when
    any is a polars Series. The values are kestra.implied_vol's for the
    converted inputs, bit for bit.
    """
    batch = _arguments.prepare("implied_vols", spot, strike, tte, rate, ("price", price), kinds,
                               dividend_yield, forward, unknown_kinds)
    count = _threads.resolve(threads)
    if not with_reasons:
        return batch.wrap(batch.solve(count), "implied_vol")  # type: ignore[no-any-return]
    vols, reasons = batch.solve(count, with_reasons=True)
    return batch.wrap(vols, "implied_vol"), batch.wrap_reasons(reasons)


@overload
def nan_reasons(  # type: ignore[overload-overlap]
    spot: _NumPyNumbers, strike: _NumPyNumbers, tte: _NumPyNumbers, rate: _NumPyNumbers,
    price: _NumPyNumbers, kinds: _NumPyKinds, *, dividend_yield: _NumPyNumbers = 0.0,
    forward: None = None, threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> npt.NDArray[np.str_]: ...
@overload
def nan_reasons(  # type: ignore[overload-overlap]
    spot: _PandasNumbers, strike: _PandasNumbers, tte: _PandasNumbers, rate: _PandasNumbers,
    price: _PandasNumbers, kinds: _PandasKinds, *, dividend_yield: _PandasNumbers = 0.0,
    forward: None = None, threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pd.Series[str]": ...
@overload
def nan_reasons(
    spot: _PolarsNumbers, strike: _PolarsNumbers, tte: _PolarsNumbers, rate: _PolarsNumbers,
    price: _PolarsNumbers, kinds: _PolarsKinds, *, dividend_yield: _PolarsNumbers = 0.0,
    forward: None = None, threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pl.Series": ...
@overload
def nan_reasons(
    spot: _Numbers, strike: _Numbers, tte: _Numbers, rate: _Numbers, price: _Numbers,
    kinds: _Kinds, *, dividend_yield: _Numbers = 0.0, forward: None = None,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> _Codes: ...
@overload
def nan_reasons(  # type: ignore[overload-overlap]
    spot: None = None, *, strike: _NumPyNumbers, tte: _NumPyNumbers, rate: _NumPyNumbers,
    price: _NumPyNumbers, kinds: _NumPyKinds, forward: _NumPyNumbers, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> npt.NDArray[np.str_]: ...
@overload
def nan_reasons(  # type: ignore[overload-overlap]
    spot: None = None, *, strike: _PandasNumbers, tte: _PandasNumbers, rate: _PandasNumbers,
    price: _PandasNumbers, kinds: _PandasKinds, forward: _PandasNumbers,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pd.Series[str]": ...
@overload
def nan_reasons(
    spot: None = None, *, strike: _PolarsNumbers, tte: _PolarsNumbers, rate: _PolarsNumbers,
    price: _PolarsNumbers, kinds: _PolarsKinds, forward: _PolarsNumbers,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pl.Series": ...
@overload
def nan_reasons(
    spot: None = None, *, strike: _Numbers, tte: _Numbers, rate: _Numbers, price: _Numbers,
    kinds: _Kinds, forward: _Numbers, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> _Codes: ...
@overload
def nan_reasons(
    spot: None, strike: _Numbers, tte: _Numbers, rate: _Numbers, price: _Numbers,
    kinds: _Kinds, *, forward: _Numbers, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> _Codes: ...
def nan_reasons(spot: _Numbers | None = None, strike: _Numbers | None = None,
                tte: _Numbers | None = None, rate: _Numbers | None = None,
                price: _Numbers | None = None, kinds: _Kinds | None = None, *,
                dividend_yield: _Numbers = 0.0, forward: _Numbers | None = None,
                threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise") -> _Codes:
    """Why each option has no volatility: a NanReason code per option, "ok"
    exactly where implied_vols gives a finite volatility.

    Takes the same arguments as implied_vols and returns the codes (str) in
    the same shape or on the same index. kestra finds each option's reason
    in the pass that solves it, so this costs about one implied_vols call;
    implied_vols(..., with_reasons=True) gives both from one solve.

    The codes, in the order they are tested: "bad_input" (an input not
    finite; spot, strike or time to expiry not positive), "below_intrinsic"
    (price at or below the intrinsic value), "above_upper_bound" (price at
    or above the spot for a call, the discounted strike for a put), which
    are kestra's own screening; then "below_band" and "above_band" (the price
    is at or beyond kestra's Black–Scholes price at the edge of the accepted
    band, SIGMA_ACCEPT_LOW or SIGMA_ACCEPT_HIGH) and "unsettled" (the
    volatility lies inside the band, but Newton's method did not settle on
    it within kestra's limits). NanReason(code).description says each in
    words.
    """
    batch = _arguments.prepare("nan_reasons", spot, strike, tte, rate, ("price", price), kinds,
                               dividend_yield, forward, unknown_kinds)
    _, reasons = batch.solve(_threads.resolve(threads), with_reasons=True)
    return batch.wrap_reasons(reasons)  # type: ignore[no-any-return]
