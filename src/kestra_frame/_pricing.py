"""prices and greeks, and their frame_ forms."""

from typing import TYPE_CHECKING, Any, overload

import numpy as np
import numpy.typing as npt

from . import _arguments, _batch, _core, _memory, _threads
from ._api import (_Kinds, _Numbers, _NumPyKinds, _NumPyNumbers, _PandasKinds, _PandasNumbers,
                   _PolarsKinds, _PolarsNumbers, _Threads, _UnknownKinds, _Vols)
from ._frames import (SPOT_COLUMN, _FrameKinds, _FrameNumber, on_frame, option_columns,
                      table_on_frame)

if TYPE_CHECKING:
    import pandas as pd
    import polars as pl

GREEKS = ("delta", "gamma", "vega", "theta", "rho")
type _Greeks = dict[str, npt.NDArray[np.float64]] | pd.DataFrame | pl.DataFrame


def _prepare(function: str, spot: object, strike: object, tte: object, rate: object, vol: object,
             kinds: object, dividend_yield: object, forward: object,
             unknown_kinds: str) -> _batch.Batch:
    return _arguments.prepare(function, spot, strike, tte, rate, ("vol", vol), kinds,
                              dividend_yield, forward, unknown_kinds)


def _core_arguments(batch: _batch.Batch, threads: object) -> tuple[tuple[Any, ...], dict[str, Any]]:
    _memory.configure()
    return ((batch.n, batch.first, batch.strike, batch.tte, batch.rate, batch.price_or_vol,
             batch.put_flags),
            {"dividend_yield": batch.dividend_yield, "forward": batch.forward,
             "threads": _threads.resolve(threads)})


@overload
def prices(  # type: ignore[overload-overlap]
    spot: _NumPyNumbers, strike: _NumPyNumbers, tte: _NumPyNumbers, rate: _NumPyNumbers,
    vol: _NumPyNumbers, kinds: _NumPyKinds, *, dividend_yield: _NumPyNumbers = 0.0,
    forward: None = None, threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> npt.NDArray[np.float64]: ...
@overload
def prices(  # type: ignore[overload-overlap]
    spot: _PandasNumbers, strike: _PandasNumbers, tte: _PandasNumbers, rate: _PandasNumbers,
    vol: _PandasNumbers, kinds: _PandasKinds, *, dividend_yield: _PandasNumbers = 0.0,
    forward: None = None, threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pd.Series[float]": ...
@overload
def prices(
    spot: _PolarsNumbers, strike: _PolarsNumbers, tte: _PolarsNumbers, rate: _PolarsNumbers,
    vol: _PolarsNumbers, kinds: _PolarsKinds, *, dividend_yield: _PolarsNumbers = 0.0,
    forward: None = None, threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pl.Series": ...
@overload
def prices(
    spot: _Numbers, strike: _Numbers, tte: _Numbers, rate: _Numbers, vol: _Numbers,
    kinds: _Kinds, *, dividend_yield: _Numbers = 0.0, forward: None = None,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> _Vols: ...
@overload
def prices(  # type: ignore[overload-overlap]
    spot: None = None, *, strike: _NumPyNumbers, tte: _NumPyNumbers, rate: _NumPyNumbers,
    vol: _NumPyNumbers, kinds: _NumPyKinds, forward: _NumPyNumbers,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> npt.NDArray[np.float64]: ...
@overload
def prices(  # type: ignore[overload-overlap]
    spot: None = None, *, strike: _PandasNumbers, tte: _PandasNumbers, rate: _PandasNumbers,
    vol: _PandasNumbers, kinds: _PandasKinds, forward: _PandasNumbers,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pd.Series[float]": ...
@overload
def prices(
    spot: None = None, *, strike: _PolarsNumbers, tte: _PolarsNumbers, rate: _PolarsNumbers,
    vol: _PolarsNumbers, kinds: _PolarsKinds, forward: _PolarsNumbers,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pl.Series": ...
@overload
def prices(
    spot: None = None, *, strike: _Numbers, tte: _Numbers, rate: _Numbers, vol: _Numbers,
    kinds: _Kinds, forward: _Numbers, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> _Vols: ...
@overload
def prices(
    spot: None, strike: _Numbers, tte: _Numbers, rate: _Numbers, vol: _Numbers, kinds: _Kinds,
    *, forward: _Numbers, threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> _Vols: ...
def prices(spot: _Numbers | None = None, strike: _Numbers | None = None,
           tte: _Numbers | None = None, rate: _Numbers | None = None,
           vol: _Numbers | None = None, kinds: _Kinds | None = None, *,
           dividend_yield: _Numbers = 0.0, forward: _Numbers | None = None,
           threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise") -> _Vols:
    """European options' Black–Scholes prices at the volatilities vol.

    Takes implied_vols' arguments with vol in place of price, broadcast the
    same way, and returns the prices in the same shape, or as a Series on the
    inputs' index. The price is kestra's own Black–Scholes formula, the one
    its solver accepts a volatility by: prices at implied_vols' answer give
    back the quoted price within kestra's tolerance (a put's price, from the
    call by parity, is held at 0 where it rounds below). With dividend_yield the
    model is Black–Scholes–Merton; with forward (the futures or forward price
    F, in place of spot) it is Black-76. An option whose spot, strike, time to
    expiry or volatility is not finite and positive, or whose rate is not
    finite, gets NaN.
    """
    batch = _prepare("prices", spot, strike, tte, rate, vol, kinds, dividend_yield, forward,
                     unknown_kinds)
    args, kwargs = _core_arguments(batch, threads)
    return batch.wrap(_core.prices(*args, **kwargs), "price")  # type: ignore[no-any-return]


@overload
def greeks(  # type: ignore[overload-overlap]
    spot: _NumPyNumbers, strike: _NumPyNumbers, tte: _NumPyNumbers, rate: _NumPyNumbers,
    vol: _NumPyNumbers, kinds: _NumPyKinds, *, dividend_yield: _NumPyNumbers = 0.0,
    forward: None = None, threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> dict[str, npt.NDArray[np.float64]]: ...
@overload
def greeks(  # type: ignore[overload-overlap]
    spot: _PandasNumbers, strike: _PandasNumbers, tte: _PandasNumbers, rate: _PandasNumbers,
    vol: _PandasNumbers, kinds: _PandasKinds, *, dividend_yield: _PandasNumbers = 0.0,
    forward: None = None, threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pd.DataFrame": ...
@overload
def greeks(
    spot: _PolarsNumbers, strike: _PolarsNumbers, tte: _PolarsNumbers, rate: _PolarsNumbers,
    vol: _PolarsNumbers, kinds: _PolarsKinds, *, dividend_yield: _PolarsNumbers = 0.0,
    forward: None = None, threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pl.DataFrame": ...
@overload
def greeks(
    spot: _Numbers, strike: _Numbers, tte: _Numbers, rate: _Numbers, vol: _Numbers,
    kinds: _Kinds, *, dividend_yield: _Numbers = 0.0, forward: None = None,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> _Greeks: ...
@overload
def greeks(  # type: ignore[overload-overlap]
    spot: None = None, *, strike: _NumPyNumbers, tte: _NumPyNumbers, rate: _NumPyNumbers,
    vol: _NumPyNumbers, kinds: _NumPyKinds, forward: _NumPyNumbers,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> dict[str, npt.NDArray[np.float64]]: ...
@overload
def greeks(  # type: ignore[overload-overlap]
    spot: None = None, *, strike: _PandasNumbers, tte: _PandasNumbers, rate: _PandasNumbers,
    vol: _PandasNumbers, kinds: _PandasKinds, forward: _PandasNumbers,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pd.DataFrame": ...
@overload
def greeks(
    spot: None = None, *, strike: _PolarsNumbers, tte: _PolarsNumbers, rate: _PolarsNumbers,
    vol: _PolarsNumbers, kinds: _PolarsKinds, forward: _PolarsNumbers,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pl.DataFrame": ...
@overload
def greeks(
    spot: None = None, *, strike: _Numbers, tte: _Numbers, rate: _Numbers, vol: _Numbers,
    kinds: _Kinds, forward: _Numbers, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> _Greeks: ...
@overload
def greeks(
    spot: None, strike: _Numbers, tte: _Numbers, rate: _Numbers, vol: _Numbers, kinds: _Kinds,
    *, forward: _Numbers, threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> _Greeks: ...
def greeks(spot: _Numbers | None = None, strike: _Numbers | None = None,
           tte: _Numbers | None = None, rate: _Numbers | None = None,
           vol: _Numbers | None = None, kinds: _Kinds | None = None, *,
           dividend_yield: _Numbers = 0.0, forward: _Numbers | None = None,
           threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise") -> _Greeks:
    """The Greeks of European options at the volatilities vol: delta, gamma,
    vega, theta and rho, with prices' arguments.

    Per unit: delta and gamma with respect to the spot (to F with forward),
    vega per 1.00 of volatility, theta per year of time passing (the value's
    change as expiry comes nearer), rho per 1.00 of rate (with a forward, F
    held fixed). With dividend_yield they are the Black–Scholes–Merton
    model's, with forward Black-76's. Returns a dict of those names to arrays
    of the broadcast shape, or, when an input is a pandas or polars Series, a
    DataFrame of those columns (for pandas, on the inputs' index). An option
    with an input that is not finite, or a spot, strike, time or vol that is
    not positive, has NaN for every Greek.
    """
    batch = _prepare("greeks", spot, strike, tte, rate, vol, kinds, dividend_yield, forward,
                     unknown_kinds)
    args, kwargs = _core_arguments(batch, threads)
    columns = dict(zip(GREEKS, _core.greeks(*args, **kwargs), strict=True))
    return _table(batch, columns)  # type: ignore[no-any-return]


def _table(batch: _batch.Batch, columns: dict[str, npt.NDArray[np.float64]]) -> Any:
    shaped = {name: values.reshape(batch.shape) for name, values in columns.items()}
    if batch.library == "pandas":
        import pandas as pd

        # The core's arrays become the columns as they are, not copied into one block.
        return pd.DataFrame(shaped, index=batch.index, copy=False)
    if batch.library == "polars":
        import polars as pl

        return pl.DataFrame(shaped)
    return shaped


# --- frames -----------------------------------------------------------------------

@overload
def frame_prices(
    frame: "pd.DataFrame", *, spot: _FrameNumber = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., vol: _FrameNumber = ...,
    kinds: _FrameKinds = ..., dividend_yield: _FrameNumber = ...,
    forward: None = ..., threads: _Threads = ..., unknown_kinds: _UnknownKinds = ...,
) -> "pd.Series[float]": ...
@overload
def frame_prices(
    frame: "pd.DataFrame", *, spot: None = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., vol: _FrameNumber = ...,
    kinds: _FrameKinds = ..., forward: _FrameNumber, threads: _Threads = ...,
    unknown_kinds: _UnknownKinds = ...,
) -> "pd.Series[float]": ...
@overload
def frame_prices(
    frame: "pl.DataFrame", *, spot: _FrameNumber = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., vol: _FrameNumber = ...,
    kinds: _FrameKinds = ..., dividend_yield: _FrameNumber = ...,
    forward: None = ..., threads: _Threads = ..., unknown_kinds: _UnknownKinds = ...,
) -> "pl.Series": ...
@overload
def frame_prices(
    frame: "pl.DataFrame", *, spot: None = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., vol: _FrameNumber = ...,
    kinds: _FrameKinds = ..., forward: _FrameNumber, threads: _Threads = ...,
    unknown_kinds: _UnknownKinds = ...,
) -> "pl.Series": ...
def frame_prices(
    frame: "pd.DataFrame | pl.DataFrame", *, spot: _FrameNumber | None = SPOT_COLUMN,
    strike: _FrameNumber = "strike", tte: _FrameNumber = "tte", rate: _FrameNumber = "rate",
    vol: _FrameNumber = "vol", kinds: _FrameKinds = "kind", dividend_yield: _FrameNumber = 0.0,
    forward: _FrameNumber | None = None, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> "pd.Series[float] | pl.Series":
    """prices of a DataFrame's columns, named as frame_implied_vols names them
    (vol in place of price); the column is named "price"."""
    columns = option_columns("frame_prices", frame, spot, forward, strike, tte, rate, ("vol", vol),
                             kinds, dividend_yield)
    result = prices(**columns, threads=threads, unknown_kinds=unknown_kinds)
    return on_frame("frame_prices", frame, result, "price")  # type: ignore[no-any-return]


@overload
def frame_greeks(
    frame: "pd.DataFrame", *, spot: _FrameNumber = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., vol: _FrameNumber = ...,
    kinds: _FrameKinds = ..., dividend_yield: _FrameNumber = ...,
    forward: None = ..., threads: _Threads = ..., unknown_kinds: _UnknownKinds = ...,
) -> "pd.DataFrame": ...
@overload
def frame_greeks(
    frame: "pd.DataFrame", *, spot: None = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., vol: _FrameNumber = ...,
    kinds: _FrameKinds = ..., forward: _FrameNumber, threads: _Threads = ...,
    unknown_kinds: _UnknownKinds = ...,
) -> "pd.DataFrame": ...
@overload
def frame_greeks(
    frame: "pl.DataFrame", *, spot: _FrameNumber = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., vol: _FrameNumber = ...,
    kinds: _FrameKinds = ..., dividend_yield: _FrameNumber = ...,
    forward: None = ..., threads: _Threads = ..., unknown_kinds: _UnknownKinds = ...,
) -> "pl.DataFrame": ...
@overload
def frame_greeks(
    frame: "pl.DataFrame", *, spot: None = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., vol: _FrameNumber = ...,
    kinds: _FrameKinds = ..., forward: _FrameNumber, threads: _Threads = ...,
    unknown_kinds: _UnknownKinds = ...,
) -> "pl.DataFrame": ...
def frame_greeks(
    frame: "pd.DataFrame | pl.DataFrame", *, spot: _FrameNumber | None = SPOT_COLUMN,
    strike: _FrameNumber = "strike", tte: _FrameNumber = "tte", rate: _FrameNumber = "rate",
    vol: _FrameNumber = "vol", kinds: _FrameKinds = "kind", dividend_yield: _FrameNumber = 0.0,
    forward: _FrameNumber | None = None, threads: _Threads = None,
    unknown_kinds: _UnknownKinds = "raise",
) -> "pd.DataFrame | pl.DataFrame":
    """greeks of a DataFrame's columns, as a DataFrame of the columns delta,
    gamma, vega, theta and rho aligned to the frame (for pandas, on its index)."""
    columns = option_columns("frame_greeks", frame, spot, forward, strike, tte, rate, ("vol", vol),
                             kinds, dividend_yield)
    result = greeks(**columns, threads=threads, unknown_kinds=unknown_kinds)
    return table_on_frame("frame_greeks", frame, result)  # type: ignore[no-any-return]
