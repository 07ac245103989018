"""The frame_ functions: the public functions on a DataFrame's columns, named."""

from typing import TYPE_CHECKING, Any, Literal, overload

import numpy as np

from . import _api, _arguments, _columns, _reasons
from ._api import _Threads

if TYPE_CHECKING:
    import pandas as pd
    import polars as pl

type _FrameNumber = str | float
type _FrameKinds = str | bool
type _UnknownKinds = Literal["raise", "call"]


def _loaded(name: str) -> Any:
    import sys

    return sys.modules.get(name)


def columns_of(frame: Any, arguments: dict[str, Any]) -> dict[str, Any]:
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
        if is_pandas and isinstance(frame.columns, pd.MultiIndex):
            raise ValueError(f"{name}={value!r}: the frame's columns are a MultiIndex, under "
                             f"which {value!r} is {column.shape[1]} column(s); flatten the "
                             "columns to one name each first")
        if is_pandas and isinstance(column, pd.DataFrame):
            raise ValueError(f"{name}={value!r}: the frame has more than one column {value!r}")
        resolved[name] = column
    return resolved


def _is_pandas(x: object) -> bool:
    pd = _loaded("pandas")
    return pd is not None and isinstance(x, (pd.Series, pd.DataFrame))


def _on_rows(function: str, frame: Any, result: Any) -> Any:
    """A result as the frame's rows: a Series (or table) from Series given as
    arguments, checked to be on them; else one value, or one for each row, in
    an array of the frame's length."""
    if _columns.library_of(result) in ("pandas", "polars", "frame"):
        if _is_pandas(frame):
            fits = _is_pandas(result) and result.index.equals(frame.index)
            how = "a Series on the frame's index"
        else:
            fits = not _is_pandas(result) and len(result) == len(frame)
            how = "a polars Series of the frame's length"
        if not fits:
            raise ValueError(f"{function}(): a Series given as an argument is not on the frame's "
                             f"rows; name the frame's column, or give {how}")
        return result
    if np.shape(result) not in ((), (1,), (len(frame),)):
        raise ValueError(f"{function}(): the arguments' shape {np.shape(result)} is not the "
                         f"frame's {len(frame)} rows")
    return np.broadcast_to(result, (len(frame),)).copy()


def on_frame(function: str, frame: Any, result: Any, name: str) -> Any:
    """function's result as a column aligned to the frame."""
    values = _on_rows(function, frame, result)
    if _columns.library_of(values) in ("pandas", "polars"):
        return values
    pd = _loaded("pandas")
    is_pandas = _is_pandas(frame)
    if name == "nan_reason":
        return _reasons.as_column(values, "pandas" if is_pandas else "polars",
                                  frame.index if is_pandas else None, name)
    if is_pandas:
        return pd.Series(values, index=frame.index, name=name, copy=False)
    import polars as pl

    return pl.Series(name, values)


def table_on_frame(function: str, frame: Any, result: Any) -> Any:
    """function's table (a DataFrame, or a dict of arrays) aligned to the frame."""
    if not isinstance(result, dict):
        return _on_rows(function, frame, result)
    values = {name: _on_rows(function, frame, v) for name, v in result.items()}
    if _is_pandas(frame):
        import pandas as pd

        return pd.DataFrame(values, index=frame.index)
    import polars as pl

    return pl.DataFrame(values)


class _DefaultName(str):
    """A column name that is an argument's default, told apart by identity
    from the same name given by the caller."""


# The spot column's default: dropped where a forward is given, which a spot
# the caller names is not.
SPOT_COLUMN: Any = _DefaultName("spot")


def option_columns(function: str, frame: Any, spot: object, forward: object, strike: object,
                   tte: object, rate: object, last: tuple[str, object], kinds: object,
                   dividend_yield: object) -> dict[str, Any]:
    """The arguments of a call of function (a frame_ function) as columns_of
    gives them; last is ("price", ...) or ("vol", ...). The spot column is the
    default only where no forward is given; spot=None is no spot, as for
    implied_vols."""
    if forward is not None and spot is not SPOT_COLUMN and spot is not None:
        raise TypeError(f"{function}(): spot={spot!r} and forward={forward!r}: give spot or "
                        "forward, not both (the forward price F stands in for the spot)")
    spot = spot if forward is None else None
    required = {"strike": strike, "tte": tte, "rate": rate, last[0]: last[1], "kinds": kinds}
    _arguments.check(function, spot, forward, dividend_yield, required)
    return columns_of(frame, {"spot": spot, "forward": forward, **required,
                              "dividend_yield": dividend_yield})


@overload
def frame_implied_vols(
    frame: "pd.DataFrame", *, spot: _FrameNumber = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., price: _FrameNumber = ...,
    kinds: _FrameKinds = ..., dividend_yield: _FrameNumber = ...,
    forward: None = ..., threads: _Threads = ..., unknown_kinds: _UnknownKinds = ...,
) -> "pd.Series[float]": ...
@overload
def frame_implied_vols(
    frame: "pd.DataFrame", *, spot: None = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., price: _FrameNumber = ...,
    kinds: _FrameKinds = ..., forward: _FrameNumber, threads: _Threads = ...,
    unknown_kinds: _UnknownKinds = ...,
) -> "pd.Series[float]": ...
@overload
def frame_implied_vols(
    frame: "pl.DataFrame", *, spot: _FrameNumber = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., price: _FrameNumber = ...,
    kinds: _FrameKinds = ..., dividend_yield: _FrameNumber = ...,
    forward: None = ..., threads: _Threads = ..., unknown_kinds: _UnknownKinds = ...,
) -> "pl.Series": ...
@overload
def frame_implied_vols(
    frame: "pl.DataFrame", *, spot: None = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., price: _FrameNumber = ...,
    kinds: _FrameKinds = ..., forward: _FrameNumber, threads: _Threads = ...,
    unknown_kinds: _UnknownKinds = ...,
) -> "pl.Series": ...
def frame_implied_vols(
    frame: "pd.DataFrame | pl.DataFrame", *, spot: _FrameNumber | None = SPOT_COLUMN,
    strike: _FrameNumber = "strike", tte: _FrameNumber = "tte", rate: _FrameNumber = "rate",
    price: _FrameNumber = "price", kinds: _FrameKinds = "kind",
    dividend_yield: _FrameNumber = 0.0, forward: _FrameNumber | None = None,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pd.Series[float] | pl.Series":
    """implied_vols of a pandas or polars DataFrame's columns.

    Each argument is a column name (a str) or one value for every option: a
    number, or for kinds a bool (True: all puts, False: all calls). forward
    names the column of futures or forward prices, which then replaces the
    spot column (naming a spot as well is a TypeError). Returns a column
    aligned to the frame: a pandas Series on its index, or a polars Series,
    named "implied_vol".
    """
    columns = option_columns("frame_implied_vols", frame, spot, forward, strike, tte, rate,
                             ("price", price), kinds, dividend_yield)
    result = _api.implied_vols(**columns, threads=threads, unknown_kinds=unknown_kinds)
    return on_frame("frame_implied_vols", frame, result, "implied_vol")  # type: ignore[no-any-return]


@overload
def frame_nan_reasons(
    frame: "pd.DataFrame", *, spot: _FrameNumber = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., price: _FrameNumber = ...,
    kinds: _FrameKinds = ..., dividend_yield: _FrameNumber = ...,
    forward: None = ..., threads: _Threads = ..., unknown_kinds: _UnknownKinds = ...,
) -> "pd.Series[str]": ...
@overload
def frame_nan_reasons(
    frame: "pd.DataFrame", *, spot: None = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., price: _FrameNumber = ...,
    kinds: _FrameKinds = ..., forward: _FrameNumber, threads: _Threads = ...,
    unknown_kinds: _UnknownKinds = ...,
) -> "pd.Series[str]": ...
@overload
def frame_nan_reasons(
    frame: "pl.DataFrame", *, spot: _FrameNumber = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., price: _FrameNumber = ...,
    kinds: _FrameKinds = ..., dividend_yield: _FrameNumber = ...,
    forward: None = ..., threads: _Threads = ..., unknown_kinds: _UnknownKinds = ...,
) -> "pl.Series": ...
@overload
def frame_nan_reasons(
    frame: "pl.DataFrame", *, spot: None = ..., strike: _FrameNumber = ...,
    tte: _FrameNumber = ..., rate: _FrameNumber = ..., price: _FrameNumber = ...,
    kinds: _FrameKinds = ..., forward: _FrameNumber, threads: _Threads = ...,
    unknown_kinds: _UnknownKinds = ...,
) -> "pl.Series": ...
def frame_nan_reasons(
    frame: "pd.DataFrame | pl.DataFrame", *, spot: _FrameNumber | None = SPOT_COLUMN,
    strike: _FrameNumber = "strike", tte: _FrameNumber = "tte", rate: _FrameNumber = "rate",
    price: _FrameNumber = "price", kinds: _FrameKinds = "kind",
    dividend_yield: _FrameNumber = 0.0, forward: _FrameNumber | None = None,
    threads: _Threads = None, unknown_kinds: _UnknownKinds = "raise",
) -> "pd.Series[str] | pl.Series":
    """nan_reasons of a DataFrame's columns, with frame_implied_vols' arguments;
    the column is named "nan_reason"."""
    columns = option_columns("frame_nan_reasons", frame, spot, forward, strike, tte, rate,
                             ("price", price), kinds, dividend_yield)
    result = _api.nan_reasons(**columns, threads=threads, unknown_kinds=unknown_kinds)
    return on_frame("frame_nan_reasons", frame, result, "nan_reason")  # type: ignore[no-any-return]
