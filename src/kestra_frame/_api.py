"""The public functions and their types."""

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, Protocol, overload

import numpy as np
import numpy.typing as npt

from . import _batch, _columns, _reasons

if TYPE_CHECKING:
    import pandas as pd
    import polars as pl


class _ArrayLike(Protocol):
    # What NumPy can read as an array: NumPy arrays and scalars, pandas and
    # polars Series, pyarrow arrays.
    def __array__(self) -> Any: ...


type _NumPyNumbers = float | np.ndarray[Any, Any] | np.generic | Sequence[float | None]
type _NumPyKinds = str | bool | np.ndarray[Any, Any] | np.generic | Sequence[str] | Sequence[bool]
type _Numbers = float | _ArrayLike | Sequence[float | None]
type _Kinds = str | bool | _ArrayLike | Sequence[str] | Sequence[bool]
# A call whose Series are all pandas (or all polars) returns one of theirs.
type _PandasNumbers = _NumPyNumbers | pd.Series[Any]
type _PandasKinds = _NumPyKinds | pd.Series[Any]
type _PolarsNumbers = _NumPyNumbers | pl.Series
type _PolarsKinds = _NumPyKinds | pl.Series
type _Vols = npt.NDArray[np.float64] | pd.Series[float] | pl.Series
type _Codes = npt.NDArray[np.str_] | pd.Series[str] | pl.Series


@overload
def implied_vols(  # type: ignore[overload-overlap]
    spot: _NumPyNumbers, strike: _NumPyNumbers, tte: _NumPyNumbers, rate: _NumPyNumbers,
    price: _NumPyNumbers, kinds: _NumPyKinds, *, dividend_yield: _NumPyNumbers = 0.0,
) -> npt.NDArray[np.float64]: ...
@overload
def implied_vols(  # type: ignore[overload-overlap]
    spot: _PandasNumbers, strike: _PandasNumbers, tte: _PandasNumbers, rate: _PandasNumbers,
    price: _PandasNumbers, kinds: _PandasKinds, *, dividend_yield: _PandasNumbers = 0.0,
) -> "pd.Series[float]": ...
@overload
def implied_vols(
    spot: _PolarsNumbers, strike: _PolarsNumbers, tte: _PolarsNumbers, rate: _PolarsNumbers,
    price: _PolarsNumbers, kinds: _PolarsKinds, *, dividend_yield: _PolarsNumbers = 0.0,
) -> "pl.Series": ...
@overload
def implied_vols(
    spot: _Numbers, strike: _Numbers, tte: _Numbers, rate: _Numbers, price: _Numbers,
    kinds: _Kinds, *, dividend_yield: _Numbers = 0.0,
) -> _Vols: ...
def implied_vols(spot: _Numbers, strike: _Numbers, tte: _Numbers, rate: _Numbers,
                 price: _Numbers, kinds: _Kinds, *, dividend_yield: _Numbers = 0.0) -> _Vols:
    """Black–Scholes implied volatilities, by kestra, of arrays, Series or scalars.

    The arguments broadcast together by NumPy's rules, so a single rate or
    spot is a scalar. Each is a number, a NumPy array, a list, a pandas or
    polars Series, or a pyarrow Array or ChunkedArray. A missing number
    (None, NaN, pd.NA, a null) gives NaN for its option.

    kinds: strings by kestra's rule ("put" in any ASCII letter case, "p" or
    "P" is a put, every other string a call, so "C"/"P" and "call"/"put"
    both work), or booleans meaning is_put (True is a put), as arrays,
    Series, categoricals or Arrow string or dictionary arrays. A missing kind
    is a ValueError naming its row.

    dividend_yield: a continuous yield q; kestra gets the spot S·e^(−qT),
    with e^(−qT) from the C library's exp.

    Returns float64 volatilities, NaN where an option has none
    (nan_reasons says why): an array of the broadcast shape; a pandas Series
    on the inputs' index when any input is a pandas Series (all of them must
    have the same index, which is never realigned); a polars Series when
    any is a polars Series. The values are kestra.implied_vol's for the
    converted inputs, bit for bit.
    """
    batch = _batch.prepare(spot, strike, tte, rate, price, kinds, dividend_yield)
    return batch.wrap(batch.solve(), "implied_vol")  # type: ignore[no-any-return]


@overload
def nan_reasons(  # type: ignore[overload-overlap]
    spot: _NumPyNumbers, strike: _NumPyNumbers, tte: _NumPyNumbers, rate: _NumPyNumbers,
    price: _NumPyNumbers, kinds: _NumPyKinds, *, dividend_yield: _NumPyNumbers = 0.0,
) -> npt.NDArray[np.str_]: ...
@overload
def nan_reasons(  # type: ignore[overload-overlap]
    spot: _PandasNumbers, strike: _PandasNumbers, tte: _PandasNumbers, rate: _PandasNumbers,
    price: _PandasNumbers, kinds: _PandasKinds, *, dividend_yield: _PandasNumbers = 0.0,
) -> "pd.Series[str]": ...
@overload
def nan_reasons(
    spot: _PolarsNumbers, strike: _PolarsNumbers, tte: _PolarsNumbers, rate: _PolarsNumbers,
    price: _PolarsNumbers, kinds: _PolarsKinds, *, dividend_yield: _PolarsNumbers = 0.0,
) -> "pl.Series": ...
@overload
def nan_reasons(
    spot: _Numbers, strike: _Numbers, tte: _Numbers, rate: _Numbers, price: _Numbers,
    kinds: _Kinds, *, dividend_yield: _Numbers = 0.0,
) -> _Codes: ...
def nan_reasons(spot: _Numbers, strike: _Numbers, tte: _Numbers, rate: _Numbers,
                price: _Numbers, kinds: _Kinds, *, dividend_yield: _Numbers = 0.0) -> _Codes:
    """Why each option has no volatility: a NanReason code per option, "ok"
    exactly where implied_vols gives a finite volatility.

    Takes the same arguments as implied_vols and returns the codes (str) in
    the same shape or on the same index. It solves the options itself, so it
    costs about one implied_vols call more, plus a little for each NaN.

    The codes, in the order they are tested: "bad_input" (an input not
    finite; spot, strike or time to expiry not positive), "below_intrinsic"
    (price at or below the intrinsic value), "above_upper_bound" (price at
    or above the spot for a call, the discounted strike for a put), which
    repeat kestra's screening exactly; then "below_band" and "above_band"
    (the price is at or beyond kestra's Black–Scholes price at the edge of
    the accepted band, SIGMA_ACCEPT_LOW or SIGMA_ACCEPT_HIGH) and
    "unsettled" (the volatility lies inside the band, but Newton's method
    did not settle on it within kestra's limits). NanReason(code).description
    says each in words.
    """
    batch = _batch.prepare(spot, strike, tte, rate, price, kinds, dividend_yield)
    vols = batch.solve()
    codes = np.full(vols.shape, _reasons.NanReason.OK.value, dtype=_reasons.CODE_DTYPE)
    rows = np.flatnonzero(np.isnan(vols))
    if rows.size:
        codes[rows] = _reasons.classify(batch.spot[rows], batch.strike[rows], batch.tte[rows],
                                        batch.rate[rows], batch.price[rows],
                                        batch.put_flags(rows))
    return batch.wrap(codes, "nan_reason")  # type: ignore[no-any-return]


# --- frames -----------------------------------------------------------------------

type _FrameNumber = str | float
type _FrameKind = str | bool


def _frame_arguments(frame: Any, arguments: dict[str, Any]) -> dict[str, Any]:
    """Each argument that is a str as the frame's column of that name."""
    library = _columns.library_of(frame)
    pd, pl = _loaded("pandas"), _loaded("polars")
    is_pandas = library == "frame" and pd is not None and isinstance(frame, pd.DataFrame)
    is_polars = library == "frame" and pl is not None and isinstance(frame, pl.DataFrame)
    if not (is_pandas or is_polars):
        hint = " (collect() it first)" if pl is not None and isinstance(frame, pl.LazyFrame) else ""
        raise TypeError(f"a pandas or polars DataFrame expected, not {type(frame).__name__}{hint}")
    resolved = {}
    for name, value in arguments.items():
        if not isinstance(value, str):
            resolved[name] = value
            continue
        if value not in frame.columns:
            raise KeyError(f"{name}={value!r}: the frame has no column {value!r} (its columns: "
                           f"{', '.join(map(str, frame.columns))})")
        column = frame[value]
        if is_pandas and isinstance(column, pd.DataFrame):
            raise ValueError(f"{name}={value!r}: the frame has more than one column {value!r}")
        resolved[name] = column
    return resolved


def _on_frame(frame: Any, result: Any, name: str) -> Any:
    """A result with no Series among its inputs (every argument a scalar),
    as a column of the frame's length."""
    if _columns.library_of(result) in ("pandas", "polars"):
        return result
    values = np.broadcast_to(result, (len(frame),)).copy()
    pd = _loaded("pandas")
    if pd is not None and isinstance(frame, pd.DataFrame):
        return pd.Series(values, index=frame.index, name=name)
    import polars as pl

    return pl.Series(name, values)


def _loaded(name: str) -> Any:
    import sys

    return sys.modules.get(name)


@overload
def frame_implied_vols(
    frame: "pd.DataFrame", *, spot: _FrameNumber = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., price: _FrameNumber = ...,
    kind: _FrameKind = ..., dividend_yield: _FrameNumber = ...,
) -> "pd.Series[float]": ...
@overload
def frame_implied_vols(
    frame: "pl.DataFrame", *, spot: _FrameNumber = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., price: _FrameNumber = ...,
    kind: _FrameKind = ..., dividend_yield: _FrameNumber = ...,
) -> "pl.Series": ...
def frame_implied_vols(
    frame: "pd.DataFrame | pl.DataFrame", *, spot: _FrameNumber = "spot",
    strike: _FrameNumber = "strike", tte: _FrameNumber = "tte", rate: _FrameNumber = "rate",
    price: _FrameNumber = "price", kind: _FrameKind = "kind", dividend_yield: _FrameNumber = 0.0,
) -> "pd.Series[float] | pl.Series":
    """implied_vols of a pandas or polars DataFrame's columns.

    Each argument is a column name (a str) or one value for every option: a
    number, or for kind a bool (True: all puts, False: all calls). Returns a
    column aligned to the frame: a pandas Series on its index, or a polars
    Series, named "implied_vol".
    """
    columns = _frame_arguments(frame, {"spot": spot, "strike": strike, "tte": tte, "rate": rate,
                                       "price": price, "kinds": kind,
                                       "dividend_yield": dividend_yield})
    return _on_frame(frame, implied_vols(**columns), "implied_vol")  # type: ignore[no-any-return]


@overload
def frame_nan_reasons(
    frame: "pd.DataFrame", *, spot: _FrameNumber = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., price: _FrameNumber = ...,
    kind: _FrameKind = ..., dividend_yield: _FrameNumber = ...,
) -> "pd.Series[str]": ...
@overload
def frame_nan_reasons(
    frame: "pl.DataFrame", *, spot: _FrameNumber = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., price: _FrameNumber = ...,
    kind: _FrameKind = ..., dividend_yield: _FrameNumber = ...,
) -> "pl.Series": ...
def frame_nan_reasons(
    frame: "pd.DataFrame | pl.DataFrame", *, spot: _FrameNumber = "spot",
    strike: _FrameNumber = "strike", tte: _FrameNumber = "tte", rate: _FrameNumber = "rate",
    price: _FrameNumber = "price", kind: _FrameKind = "kind", dividend_yield: _FrameNumber = 0.0,
) -> "pd.Series[str] | pl.Series":
    """nan_reasons of a DataFrame's columns, with frame_implied_vols' arguments;
    the column is named "nan_reason"."""
    columns = _frame_arguments(frame, {"spot": spot, "strike": strike, "tte": tte, "rate": rate,
                                       "price": price, "kinds": kind,
                                       "dividend_yield": dividend_yield})
    return _on_frame(frame, nan_reasons(**columns), "nan_reason")  # type: ignore[no-any-return]
