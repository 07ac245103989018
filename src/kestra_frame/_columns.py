"""A numeric argument, from whatever container holds it, as a float64 NumPy
array with NaN for every missing value; and what the arguments share: which
library an object comes from, and how a message names an item. pandas,
polars and pyarrow are looked up in sys.modules, never loaded for the lookup:
an object can only be one of theirs if its library is already loaded.
"""

import dataclasses
import sys
from typing import Any

import numpy as np
import numpy.typing as npt

from . import _core

type Floats = npt.NDArray[np.float64]


@dataclasses.dataclass(frozen=True)
class Column:
    """An argument's values, and the Series it came from, if any."""

    values: npt.NDArray[Any]
    library: str | None = None  # "pandas" or "polars" for a Series
    index: Any = None  # a pandas Series' index


def library_of(x: object) -> str | None:
    """"pandas", "polars" or "arrow" for their Series or arrays; "frame" for a
    table of any of them; None for anything else."""
    modules = sys.modules
    pd, pl, pa = modules.get("pandas"), modules.get("polars"), modules.get("pyarrow")
    if pd is not None:
        if isinstance(x, pd.Series):
            return "pandas"
        if isinstance(x, pd.DataFrame):
            return "frame"
    if pl is not None:
        if isinstance(x, pl.Series):
            return "polars"
        if isinstance(x, (pl.DataFrame, pl.LazyFrame)):
            return "frame"
    if pa is not None:
        if isinstance(x, (pa.Array, pa.ChunkedArray)):
            return "arrow"
        if isinstance(x, (pa.Table, pa.RecordBatch)):
            return "frame"
    return None


def position(i: int, shape: tuple[int, ...], index: Any = None) -> str:
    """Where item i (in C order) of an array of this shape sits, for messages."""
    if len(shape) != 1:
        return f"position {tuple(int(j) for j in np.unravel_index(i, shape))}"
    if index is None:
        return f"row {i}"
    return f"row {i} (index label {_plain(index[i])!r})"


def _plain(label: Any) -> Any:
    """An index label as Python shows it: 20, not np.int64(20), also inside a
    MultiIndex's tuple."""
    if isinstance(label, tuple):
        return tuple(_plain(part) for part in label)
    return label.item() if isinstance(label, np.generic) else label


def is_missing(item: object) -> bool:
    """None, NaN, a masked entry, pd.NA or pd.NaT."""
    if item is None or item is np.ma.masked or (isinstance(item, float) and item != item):
        return True
    pd = sys.modules.get("pandas")
    return pd is not None and (item is pd.NA or item is pd.NaT)


def shown(item: object) -> str:
    text = repr(_plain(item))
    return f"{text[:40]}... ({type(item).__name__})" if len(text) > 40 else \
        f"{text} ({type(item).__name__})"


def plain_scalar(x: object) -> object:
    """A pyarrow scalar as its Python value (None for a null), which NumPy
    would otherwise read as a sequence of its bytes; anything else as it is."""
    pa = sys.modules.get("pyarrow")
    return x.as_py() if pa is not None and isinstance(x, pa.Scalar) else x


def refuse_container(name: str, x: object) -> None:
    if library_of(x) == "frame":
        raise TypeError(f"argument {name!r}: a whole table where one column belongs; pass one "
                        "of its columns (or give a pandas or polars DataFrame to "
                        "frame_implied_vols)")
    if isinstance(x, (str, bytes)) and name != "kinds":
        raise TypeError(f"argument {name!r}: numbers expected, not {type(x).__name__}")


# --- numbers --------------------------------------------------------------------

def numbers(name: str, x: object) -> Column:
    """A numeric argument as float64, NaN where a value is missing."""
    # The common forms first, read as below would read them, without the
    # checks of every other library's types, which a small call feels.
    if type(x) is float:
        return Column(np.array(x))
    if type(x) is np.ndarray and x.dtype == np.float64:
        return Column(x)
    x = plain_scalar(x)
    refuse_container(name, x)
    library = library_of(x)
    if library == "pandas":
        return Column(_pandas_numbers(name, x), "pandas", x.index)  # type: ignore[attr-defined]
    if library == "polars":
        return Column(_polars_numbers(name, x), "polars")
    if library == "arrow":
        return Column(_arrow_numbers(name, x))
    return Column(_array_numbers(name, x))


def _array_numbers(name: str, x: object, index: Any = None) -> Floats:
    if isinstance(x, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(x)
        data = x.data
        if data.dtype.kind == "O":  # what a masked slot holds is never read
            data = data.copy()
            data[mask] = None
        return np.where(mask, np.nan, _array_numbers(name, data))
    try:
        a = np.asarray(x)
    except ValueError as error:  # nested lists of unequal lengths
        raise ValueError(f"argument {name!r}: {error}") from None
    if a.dtype.kind in "fiub":
        # float16/32 widen exactly; integers round to the nearest double, as
        # kestra reads them.
        return a.astype(np.float64, copy=False)
    if a.dtype.kind == "O":
        return _object_numbers(name, a, index)
    if a.dtype.kind in "US" and not isinstance(x, np.ndarray):
        # NumPy made text of every item of a list that holds one: read the
        # items one by one instead, so that the message names the first text.
        return _object_numbers(name, np.array(x, dtype=object), index)
    raise TypeError(f"argument {name!r}: numbers expected, not an array of {a.dtype}")


def _object_numbers(name: str, a: npt.NDArray[Any], index: Any) -> Floats:
    """Each item through float(), None, pd.NA and pd.NaT as NaN; a str is
    refused, never parsed. The core reads the floats and Nones; every other
    item takes one Python step."""
    items = a.reshape(-1).tolist() if a.ndim else [a.item()]
    values, others = _core.floats_of_objects(items)
    out = np.asarray(values)
    for i in np.asarray(others).tolist():
        item = items[i]
        if is_missing(item):
            out[i] = np.nan
            continue
        if isinstance(item, (str, bytes, bytearray)):
            raise _not_a_number(name, i, a.shape, index, item, None)
        try:
            out[i] = float(item)
        except (TypeError, ValueError, OverflowError) as error:
            raise _not_a_number(name, i, a.shape, index, item, error) from error
    return out.reshape(a.shape)


def _not_a_number(name: str, i: int, shape: tuple[int, ...], index: Any, item: object,
                  error: Exception | None) -> Exception:
    """The error for an item float() refused (or a str, which is never parsed),
    naming the argument and where the item sits. A value float() cannot
    represent (10**400, a signalling NaN) keeps its error's type and words;
    anything else is a TypeError, the item's own error chained to it."""
    where = f" is {shown(item)}" if not shape else f": {position(i, shape, index)} holds {shown(item)}"
    if isinstance(error, (ValueError, OverflowError)):
        kind = OverflowError if isinstance(error, OverflowError) else ValueError
        return kind(f"argument {name!r}{where}: {error}")
    return TypeError(f"argument {name!r}{where}, not a number")


def _pandas_numbers(name: str, s: Any) -> Floats:
    import pandas as pd

    dtype = s.dtype
    if isinstance(dtype, np.dtype):
        # NumPy-backed: NaN already marks the missing values.
        return _array_numbers(name, s.to_numpy(), s.index)
    if pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_bool_dtype(dtype):
        # Nullable and Arrow-backed numbers hold pd.NA.
        return np.asarray(s.to_numpy(dtype=np.float64, na_value=np.nan))
    raise TypeError(f"argument {name!r}: numbers expected, not a Series of {dtype}")


def _polars_numbers(name: str, s: Any) -> Floats:
    import polars as pl

    # Null: a column of nulls only, which is how polars types one.
    if not (s.dtype.is_numeric() or s.dtype in (pl.Boolean, pl.Null)):
        raise TypeError(f"argument {name!r}: numbers expected, not a Series of {s.dtype}")
    s = s.cast(pl.Float64)
    if s.null_count():
        s = s.fill_null(np.nan)
    return np.asarray(s.to_numpy())


def _arrow_numbers(name: str, x: Any) -> Floats:
    import pyarrow as pa  # type: ignore[import-untyped]
    import pyarrow.compute as pc  # type: ignore[import-untyped]

    t = x.type
    if not (pa.types.is_integer(t) or pa.types.is_floating(t) or pa.types.is_decimal(t)
            or pa.types.is_boolean(t) or pa.types.is_null(t)):
        raise TypeError(f"argument {name!r}: numbers expected, not an Arrow array of {t}")
    # Unchecked, as NumPy converts: an integer beyond 2**53 rounds to the
    # nearest double instead of raising.
    x = pc.cast(x, pa.float64(), safe=False)
    if x.null_count:
        x = pc.fill_null(x, np.nan)
    if isinstance(x, pa.ChunkedArray):
        return np.asarray(x.to_numpy())
    return np.asarray(x.to_numpy(zero_copy_only=False))
