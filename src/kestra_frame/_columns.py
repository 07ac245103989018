"""One argument, from whatever container holds it, as a NumPy array.

Numbers become float64 with NaN for every missing value. Kinds become a
fixed-width string array ('U'), an object array of str (both read by kestra
straight from memory) or a bool array of put flags. pandas, polars and
pyarrow are looked up in sys.modules, never loaded for the lookup: an object
can only be one of theirs if its library is already loaded.
"""

import dataclasses
import sys
from typing import Any

import numpy as np
import numpy.typing as npt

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
    pd, pl, pa = (sys.modules.get(name) for name in ("pandas", "polars", "pyarrow"))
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
    label = index[i]
    if isinstance(label, np.generic):  # shown as 20, not np.int64(20)
        label = label.item()
    return f"row {i} (index label {label!r})"


def _is_missing(item: object) -> bool:
    if item is None or item is np.ma.masked:
        return True
    pd = sys.modules.get("pandas")
    return pd is not None and (item is pd.NA or item is pd.NaT)


def _shown(item: object) -> str:
    text = repr(item)
    return f"{text[:40]}... ({type(item).__name__})" if len(text) > 40 else \
        f"{text} ({type(item).__name__})"


def _refuse_container(name: str, x: object) -> None:
    if library_of(x) == "frame":
        raise TypeError(f"argument {name!r}: a whole table where one column belongs; pass one "
                        "of its columns (or give a pandas or polars DataFrame to "
                        "frame_implied_vols)")
    if isinstance(x, (str, bytes)) and name != "kinds":
        raise TypeError(f"argument {name!r}: numbers expected, not {type(x).__name__}")


# --- numbers --------------------------------------------------------------------

def numbers(name: str, x: object) -> Column:
    """A numeric argument as float64, NaN where a value is missing."""
    _refuse_container(name, x)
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
        return np.where(np.ma.getmaskarray(x), np.nan, _array_numbers(name, x.data))
    a = np.asarray(x)
    if a.dtype.kind in "fiub":
        # float16/32 widen exactly; integers round to the nearest double, as
        # kestra reads them.
        return a.astype(np.float64, copy=False)
    if a.dtype.kind == "O":
        return _object_numbers(name, a, index)
    raise TypeError(f"argument {name!r}: numbers expected, not an array of {a.dtype}")


def _object_numbers(name: str, a: npt.NDArray[Any], index: Any) -> Floats:
    """Each item through float(), None, pd.NA and pd.NaT as NaN; a str is
    refused, never parsed. One Python step per item: the slow path."""
    items = a.reshape(-1).tolist() if a.ndim else [a.item()]
    out = np.empty(len(items), dtype=np.float64)
    for i, item in enumerate(items):
        if _is_missing(item):
            out[i] = np.nan
            continue
        if isinstance(item, (str, bytes, bytearray)):
            raise TypeError(f"argument {name!r}: {position(i, a.shape, index)} holds "
                            f"{_shown(item)}, not a number")
        try:
            out[i] = float(item)
        except TypeError:
            raise TypeError(f"argument {name!r}: {position(i, a.shape, index)} holds "
                            f"{_shown(item)}, not a number") from None
    return out.reshape(a.shape)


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

    if not (s.dtype.is_numeric() or s.dtype == pl.Boolean):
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
            or pa.types.is_boolean(t)):
        raise TypeError(f"argument {name!r}: numbers expected, not an Arrow array of {t}")
    x = pc.cast(x, pa.float64())
    if x.null_count:
        x = pc.fill_null(x, np.nan)
    if isinstance(x, pa.ChunkedArray):
        return np.asarray(x.to_numpy())
    return np.asarray(x.to_numpy(zero_copy_only=False))


# --- kinds ----------------------------------------------------------------------

def is_put_text(kind: str) -> bool:
    """kestra's rule: "put" in any ASCII letter case, or "p"/"P"."""
    return kind.isascii() and kind.lower() in ("put", "p")


def kinds(x: object) -> Column:
    """The kinds as a 'U' array, an object array (of str, if the caller got it
    right: kestra checks each item) or a bool array of put flags. Arrow and
    polars strings become flags, which is faster than a str for each item."""
    _refuse_container("kinds", x)
    library = library_of(x)
    if library == "pandas":
        return Column(_pandas_kinds(x), "pandas", x.index)  # type: ignore[attr-defined]
    if library == "polars":
        return Column(_polars_kinds(x), "polars")
    if library == "arrow":
        return Column(_arrow_kinds(x))
    return Column(_array_kinds(x))


def missing_kind(i: int, shape: tuple[int, ...], index: Any = None) -> ValueError:
    return ValueError(f"argument 'kinds': no kind at {position(i, shape, index)}; "
                      "every option needs one (\"call\", \"put\", \"C\", \"P\" or is_put)")


def _first_true(mask: npt.NDArray[np.bool_]) -> int:
    return int(np.argmax(mask.reshape(-1)))


def _array_kinds(x: object) -> npt.NDArray[Any]:
    if isinstance(x, str):
        # Kept whole: a 'U' array would drop trailing NULs, and "p\0" is a call.
        return np.array(x, dtype=object)
    if isinstance(x, (bool, np.bool_)):
        return np.asarray(x)
    if _is_missing(x) or (isinstance(x, float) and x != x):
        raise ValueError("argument 'kinds': no kind given; every option needs one")
    # A list is read as objects, not by NumPy's own rules, which would turn
    # ["c", True] into the strings "c" and "True".
    a = x if isinstance(x, np.ndarray) else np.array(x, dtype=object)
    kind = a.dtype.kind
    if kind in "UbO":
        return a
    if kind == "T":  # NumPy's variable-width strings; a missing one becomes its na_object
        return a.astype(object)
    if kind == "S":
        raise TypeError("argument 'kinds': bytes are not kinds; decode them first "
                        "(np.char.decode(kinds, 'ascii'))")
    raise TypeError(f"argument 'kinds': str or bool kinds expected, not an array of {a.dtype}")


def _category_flags(categories: list[Any]) -> npt.NDArray[np.bool_]:
    """The put flag of each category: kestra's rule for a str, the value for a bool."""
    flags = np.empty(len(categories), dtype=bool)
    for i, c in enumerate(categories):
        if isinstance(c, str):
            flags[i] = is_put_text(c)
        elif isinstance(c, (bool, np.bool_)):
            flags[i] = bool(c)
        else:
            raise TypeError(f"argument 'kinds': str or bool categories expected, not "
                            f"{type(c).__name__} ({c!r})")
    return flags


def _pandas_kinds(s: Any) -> npt.NDArray[Any]:
    import pandas as pd

    missing = s.isna().to_numpy()
    if missing.any():
        raise missing_kind(_first_true(missing), (len(s),), s.index)
    if isinstance(s.dtype, pd.CategoricalDtype):
        return _category_flags(list(s.cat.categories))[np.asarray(s.cat.codes.to_numpy())]
    if pd.api.types.is_bool_dtype(s.dtype):
        return np.asarray(s.to_numpy(dtype=bool))
    if _arrow_backed_strings(s.dtype):
        # Classified in Arrow, without a Python str for every item.
        import pyarrow as pa

        return _arrow_kinds(pa.array(s.array))
    if pd.api.types.is_string_dtype(s.dtype):
        return np.asarray(s.to_numpy(dtype=object))
    raise TypeError(f"argument 'kinds': str or bool kinds expected, not a Series of {s.dtype}")


def _arrow_backed_strings(dtype: Any) -> bool:
    import pandas as pd

    if isinstance(dtype, pd.StringDtype):
        return dtype.storage == "pyarrow"
    if isinstance(dtype, pd.ArrowDtype):
        import pyarrow as pa

        t = dtype.pyarrow_dtype
        return bool(pa.types.is_string(t) or pa.types.is_large_string(t))
    return False


def _polars_kinds(s: Any) -> npt.NDArray[Any]:
    import polars as pl

    if s.null_count():
        raise missing_kind(int(s.is_null().arg_max()), (len(s),))
    if s.dtype == pl.Boolean:
        return np.asarray(s.to_numpy())
    if s.dtype == pl.String:
        # Unicode lower-casing, but only the ASCII letters lower to p, u and t,
        # so the outcome is that of kestra's ASCII rule.
        return np.asarray(s.str.to_lowercase().is_in(["put", "p"]).to_numpy())
    if isinstance(s.dtype, (pl.Categorical, pl.Enum)):
        # Each category present, by its code; the codes then index their flags.
        present = s.unique()
        codes = present.to_physical().to_numpy()
        flags = np.zeros(int(codes.max()) + 1 if len(codes) else 0, dtype=bool)
        flags[codes] = _category_flags(present.cast(pl.String).to_list())
        return flags[np.asarray(s.to_physical().to_numpy())]
    raise TypeError(f"argument 'kinds': str or bool kinds expected, not a Series of {s.dtype}")


def _arrow_kinds(x: Any) -> npt.NDArray[np.bool_]:
    """Put flags of an Arrow array of strings (by kestra's rule: ASCII letters
    folded, then "put" or "p"), categories or bools."""
    import pyarrow as pa
    import pyarrow.compute as pc

    if x.null_count:
        raise missing_kind(pc.index(pc.is_null(x), True).as_py(), (len(x),))
    t = x.type
    if pa.types.is_dictionary(t):
        chunks = x.chunks if isinstance(x, pa.ChunkedArray) else [x]
        parts = [_category_flags(c.dictionary.to_pylist())[c.indices.to_numpy(zero_copy_only=False)]
                 for c in chunks]
        return np.concatenate(parts) if parts else np.zeros(0, dtype=bool)
    if pa.types.is_string_view(t):
        x = pc.cast(x, pa.large_string())
        t = x.type
    if pa.types.is_string(t) or pa.types.is_large_string(t):
        x = pc.is_in(pc.ascii_lower(x), value_set=pa.array(["put", "p"], t))
    elif not pa.types.is_boolean(t):
        raise TypeError(f"argument 'kinds': str or bool kinds expected, not an Arrow array of {t}")
    if isinstance(x, pa.ChunkedArray):
        return np.asarray(x.to_numpy(), dtype=bool)
    return np.asarray(x.to_numpy(zero_copy_only=False), dtype=bool)


def bad_kind(flat: npt.NDArray[Any], shape: tuple[int, ...], index: Any) -> Exception | None:
    """Why kestra refused an object array of kinds: the first missing or
    non-str item; None when every item is a bool (put flags) instead."""
    items = flat.tolist()
    if all(isinstance(k, (bool, np.bool_)) for k in items):
        return None
    for i, k in enumerate(items):
        if isinstance(k, str):
            continue
        if _is_missing(k) or (isinstance(k, float) and k != k):
            return missing_kind(i, shape, index)
        return TypeError(f"argument 'kinds': {position(i, shape, index)} holds {_shown(k)}; "
                         "a kind is a str, or a bool for every option alike (is_put)")
    return None
