"""The kinds argument, from whatever container holds it, as one code per item.

A kind is "c", "call", "p" or "put" in any ASCII letter case, or a bool
meaning is_put. Every container is read into a uint8 array of codes in the
argument's own shape (before any broadcasting): CALL and PUT, which are the
put flags the native core reads, or UNKNOWN (text that is no kind), MISSING
(a null, NaN, None, a masked entry) or NOT_TEXT (an item of another type).
check() then raises for the first item that has no kind, naming it, or
returns the put flags.
"""

import dataclasses
from collections.abc import Callable
from typing import Any

import numpy as np
import numpy.typing as npt

from . import _core
from ._columns import is_missing, library_of, plain_scalar, position, refuse_container, shown

CALL, PUT, UNKNOWN, MISSING, NOT_TEXT = range(5)
type Codes = npt.NDArray[np.uint8]
ACCEPTED = ('"c", "call", "p" or "put" in any ASCII letter case, or booleans (True is a put)')
UNKNOWN_KINDS = ("raise", "call")


@dataclasses.dataclass(frozen=True)
class KindColumn:
    codes: Codes  # one per item, in the argument's shape
    item: Callable[[int], Any]  # item i (in C order), for messages
    library: str | None = None  # "pandas" or "polars" for a Series
    index: Any = None  # a pandas Series' index
    # The items at many positions in one step, where one at a time is slow.
    take: Callable[[npt.NDArray[np.intp]], list[Any]] | None = None

    def items(self, positions: npt.NDArray[np.intp]) -> list[Any]:
        if self.take is not None:
            return self.take(positions)
        return [self.item(int(i)) for i in positions]


def text_codes(items: list[Any]) -> Codes:
    """The code of each item of a list, by the native core."""
    return np.asarray(_core.kind_codes_objects(items))


def kinds(x: Any) -> KindColumn:
    x = plain_scalar(x)
    refuse_container("kinds", x)
    library = library_of(x)
    if library == "pandas":
        return KindColumn(_pandas_codes(x), x.iloc.__getitem__, "pandas", x.index,
                          take=lambda positions: x.iloc[positions].tolist())
    if library == "polars":
        return KindColumn(_polars_codes(x), x.__getitem__, "polars")
    if library == "arrow":
        return KindColumn(_arrow_codes(x), lambda i: x[i].as_py())
    return _array_kinds(x)


# --- NumPy arrays, lists and scalars -----------------------------------------------

def _array_kinds(x: object) -> KindColumn:
    if isinstance(x, str):
        return KindColumn(text_codes([x]).reshape(()), lambda i: x)
    if isinstance(x, (bool, np.bool_)):
        return KindColumn(np.asarray(x, dtype=np.uint8), lambda i: x)
    if is_missing(x):
        raise ValueError("argument 'kinds': no kind given; every option needs one")
    if isinstance(x, np.ma.MaskedArray):
        inner = _array_kinds(x.data)
        codes = np.where(np.ma.getmaskarray(x), np.uint8(MISSING), inner.codes).astype(np.uint8)
        return KindColumn(codes, inner.item)
    if isinstance(x, list) and x and type(x[0]) is str:
        # A flat list of strings is read by the core as it stands, without an
        # object array made of it first; any other list takes the path below.
        codes = text_codes(x)
        if int(codes.max()) < NOT_TEXT:
            return KindColumn(codes, x.__getitem__)
    # A list is read as objects, not by NumPy's own rules, which would turn
    # ["c", True] into the strings "c" and "True".
    a = x if isinstance(x, np.ndarray) else np.array(x, dtype=object)
    flat = a.reshape(-1)
    kind = a.dtype.kind
    if kind == "U":
        return KindColumn(_unicode_codes(a), lambda i: str(flat[i]))
    if kind == "b":
        return KindColumn(a.astype(np.uint8), lambda i: bool(flat[i]))
    if kind in "OT":  # objects, or NumPy's variable-width strings
        items = flat.tolist() if kind == "O" else flat.astype(object).tolist()
        return KindColumn(text_codes(items).reshape(a.shape), items.__getitem__)
    if kind == "S":
        raise TypeError("argument 'kinds': bytes are not kinds; decode them first "
                        "(np.char.decode(kinds, 'ascii'))")
    raise TypeError(f"argument 'kinds': str or bool kinds expected, not an array of {a.dtype}")


def _unicode_codes(a: npt.NDArray[np.str_]) -> Codes:
    """Codes of a 'U' array, read from its memory by the native core."""
    width = a.dtype.itemsize // 4
    if width == 0:  # only empty strings fit
        return np.full(a.shape, UNKNOWN, dtype=np.uint8)
    # Native order, contiguous and aligned: the core reads whole UCS-4 characters.
    native = np.require(a, dtype=a.dtype.newbyteorder("="), requirements=["C", "A"])
    text = native.reshape(-1).view(np.uint32).reshape(-1, width)
    return np.asarray(_core.kind_codes_ucs4(text)).reshape(a.shape)


def _category_codes(categories: list[Any]) -> Codes:
    """The code of each category: the rule for a str, the value for a bool,
    MISSING for a null, NOT_TEXT for anything else, which only the rows that
    hold it refuse (as an unused category that is no kind is never read).
    Bools beside str categories are NOT_TEXT too, so that rows of both are
    refused as objects of both are: a bool is a kind for every option alike."""
    codes = np.empty(len(categories), dtype=np.uint8)
    with_text = any(isinstance(c, str) for c in categories)
    for i, c in enumerate(categories):
        if isinstance(c, str):
            codes[i] = text_codes([c])[0]
        elif isinstance(c, (bool, np.bool_)):
            codes[i] = NOT_TEXT if with_text else PUT if c else CALL
        elif is_missing(c):
            codes[i] = MISSING
        else:
            codes[i] = NOT_TEXT
    return codes


# --- pandas, polars, Arrow ---------------------------------------------------------

def _pandas_codes(s: Any) -> Codes:
    import pandas as pd

    if isinstance(s.dtype, pd.CategoricalDtype):
        row_codes = np.asarray(s.cat.codes.to_numpy())
        # A missing value's category code is -1, which takes the appended MISSING.
        by_category = np.append(_category_codes(list(s.cat.categories)), np.uint8(MISSING))
        return by_category[row_codes]
    if _arrow_backed_kinds(s.dtype):
        # Classified in Arrow, without a Python object for every item.
        import pyarrow as pa  # type: ignore[import-untyped]

        return _arrow_codes(pa.array(s.array))
    if pd.api.types.is_bool_dtype(s.dtype):
        return np.asarray(s.to_numpy(dtype=np.uint8, na_value=MISSING), dtype=np.uint8)
    if pd.api.types.is_string_dtype(s.dtype):
        items = s.to_numpy(dtype=object)
        codes = text_codes(items.tolist())
        # Only an item that is no str can be missing, so pandas is asked about
        # those alone: asking about every row costs more than reading them.
        others = np.flatnonzero(codes == NOT_TEXT)
        if others.size:
            codes[others[pd.isna(items[others])]] = MISSING
        return codes
    raise TypeError(f"argument 'kinds': str or bool kinds expected, not a Series of {s.dtype}")


def _arrow_backed_kinds(dtype: Any) -> bool:
    """Strings, bools or categories held by pyarrow, as read_parquet and
    read_csv give them with dtype_backend="pyarrow"."""
    import pandas as pd

    if isinstance(dtype, pd.StringDtype):
        return dtype.storage == "pyarrow"
    if isinstance(dtype, pd.ArrowDtype):
        import pyarrow as pa

        t = dtype.pyarrow_dtype
        return bool(pa.types.is_string(t) or pa.types.is_large_string(t) or
                    pa.types.is_string_view(t) or pa.types.is_boolean(t) or
                    pa.types.is_dictionary(t))
    return False


def _polars_codes(s: Any) -> Codes:
    import polars as pl

    if s.dtype in (pl.Boolean, pl.Null):
        codes = s.cast(pl.UInt8).fill_null(MISSING)
    elif s.dtype == pl.String:
        # polars hands its chunks over Arrow's C stream, as string views and
        # without a copy, and the core reads them: no pyarrow, and the
        # Series is left as it is.
        return np.asarray(_core.kind_codes_arrow_stream(s.__arrow_c_stream__()))
    elif isinstance(s.dtype, (pl.Categorical, pl.Enum)):
        # Each category present, by its physical code; the codes then index theirs.
        present = s.drop_nulls().unique()
        physical = present.to_physical().to_numpy()
        size = int(physical.max()) + 2 if len(physical) else 1
        by_category = np.full(size, MISSING, dtype=np.uint8)  # the last: a null
        by_category[physical] = _category_codes(present.cast(pl.String).to_list())
        rows: Codes = by_category[s.to_physical().fill_null(size - 1).to_numpy()]
        return rows
    else:
        raise TypeError(f"argument 'kinds': str or bool kinds expected, not a Series of {s.dtype}")
    return np.asarray(codes.to_numpy(), dtype=np.uint8)


def _arrow_codes(x: Any) -> Codes:
    """Codes of an Arrow array or chunked array of strings, categories or bools."""
    import pyarrow as pa
    import pyarrow.compute as pc  # type: ignore[import-untyped]

    t = x.type
    if pa.types.is_dictionary(t):
        chunks = x.chunks if isinstance(x, pa.ChunkedArray) else [x]
        parts = []
        for c in chunks:
            # A null index takes the appended MISSING.
            by_category = np.append(_category_codes(c.dictionary.to_pylist()), np.uint8(MISSING))
            indices = pc.fill_null(c.indices, len(c.dictionary))
            parts.append(by_category[indices.to_numpy(zero_copy_only=False)])
        return np.concatenate(parts) if parts else np.zeros(0, dtype=np.uint8)
    if pa.types.is_string(t) or pa.types.is_large_string(t) or pa.types.is_string_view(t):
        # Read by the core over Arrow's C stream, chunk by chunk, as polars' are.
        chunked = x if isinstance(x, pa.ChunkedArray) else pa.chunked_array([x])
        return np.asarray(_core.kind_codes_arrow_stream(chunked.__arrow_c_stream__()))
    if pa.types.is_boolean(t) or pa.types.is_null(t):
        codes = pc.fill_null(pc.cast(x, pa.uint8()), MISSING)
    else:
        raise TypeError(f"argument 'kinds': str or bool kinds expected, not an Arrow array of {t}")
    codes = pc.cast(codes, pa.uint8())
    if isinstance(codes, pa.ChunkedArray):
        return np.asarray(codes.to_numpy(), dtype=np.uint8)
    return np.asarray(codes.to_numpy(zero_copy_only=False), dtype=np.uint8)


# --- the check -----------------------------------------------------------------------

def missing_kind(i: int, shape: tuple[int, ...], index: Any = None) -> ValueError:
    return ValueError(f"argument 'kinds': no kind at {position(i, shape, index)}; "
                      "every option needs one (\"call\", \"put\", \"C\", \"P\" or is_put)")


def check_unknown_kinds(unknown_kinds: object) -> None:
    if unknown_kinds not in UNKNOWN_KINDS:
        raise ValueError(f"unknown_kinds must be \"raise\" or \"call\", not {unknown_kinds!r}")


def put_flags(column: KindColumn, unknown_kinds: str) -> Codes:
    """The put flags of every item, in the argument's shape; raises for the
    first item that has no kind. With unknown_kinds="call" text that is no
    kind is a call, as kestra.implied_vol reads it."""
    codes = column.codes
    worst = int(codes.max()) if codes.size else CALL
    if worst <= PUT or (worst == UNKNOWN and unknown_kinds == "call"):
        return codes if worst <= PUT else (codes == PUT).view(np.uint8)
    flat = codes.reshape(-1)
    if unknown_kinds == "call":
        flat = np.where(flat == UNKNOWN, np.uint8(CALL), flat)
    i = int(np.flatnonzero(flat > PUT)[0])
    if bool((flat == NOT_TEXT).any()):
        flags, i = _flags_of_bools(column, flat, i)
        if flags is not None:
            return flags.reshape(codes.shape)
    code, item = int(flat[i]), column.item(i)
    if code == MISSING or (code == NOT_TEXT and is_missing(item)):
        raise missing_kind(i, codes.shape, column.index)
    where = position(i, codes.shape, column.index)
    if code == UNKNOWN:
        what = (f"{item!r} is not a kind" if codes.ndim == 0 else
                f"{where} holds {item!r}, which is not a kind")
        raise ValueError(
            f"argument 'kinds': {what}; kinds are {ACCEPTED}; unknown_kinds=\"call\" reads "
            "every other string as a call, as kestra.implied_vol does")
    what = f"{shown(item)} is not a kind" if codes.ndim == 0 else f"{where} holds {shown(item)}"
    raise TypeError(f"argument 'kinds': {what}; a kind is a str, or a bool for every option "
                    "alike (is_put)")


def _flags_of_bools(column: KindColumn, flat: Codes, first: int) -> tuple[Codes | None, int]:
    """Put flags where every item is a bool (objects that are all is_put
    flags), or else the position of the item to name, first unless told
    better: where the others are all missing, as in a column of flags read
    with blanks, the first of them is named as the missing kind; where bools
    sit among other objects, the first of those."""
    others = np.flatnonzero(flat == NOT_TEXT)
    items = column.items(others)
    is_flag = [isinstance(k, (bool, np.bool_)) for k in items]
    if not any(is_flag):
        return None, first
    if all(is_flag) and len(others) == flat.size:
        return np.fromiter((PUT if k else CALL for k in items), dtype=np.uint8, count=len(items)), first
    stray = [int(j) for j, f, k in zip(others, is_flag, items, strict=True) if not (f or is_missing(k))]
    if stray:
        return None, stray[0]
    if bool(((flat != NOT_TEXT) & (flat != MISSING)).any()):
        return None, first  # bools among text
    blanks = [int(j) for j, f in zip(others, is_flag, strict=True) if not f]
    blank = min([*blanks, *np.flatnonzero(flat == MISSING).tolist()])
    raise missing_kind(blank, column.codes.shape, column.index)
