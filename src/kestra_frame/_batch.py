"""A call's arguments, broadcast to one shape and laid out as the native core
reads them; and the answer put back into that shape, or onto the Series'
index."""

import dataclasses
import math
from typing import Any

import numpy as np
import numpy.typing as npt

from . import _columns, _core, _kinds, _memory, _reasons
from ._columns import Floats


@dataclasses.dataclass
class Batch:
    shape: tuple[int, ...]
    # Flat columns of one value per option, or of one value for all.
    first: Floats  # the spot, or the forward price
    strike: Floats
    tte: Floats
    rate: Floats
    price_or_vol: Floats  # the price to solve, or the volatility to price at
    put_flags: npt.NDArray[np.uint8]
    dividend_yield: Floats | None  # None: no yield
    forward: bool
    library: str | None  # "pandas" or "polars" when the result is a Series
    index: Any  # the pandas Series' common index

    @property
    def n(self) -> int:
        return math.prod(self.shape)

    def solve(self, threads: int, with_reasons: bool = False) -> Any:
        """The core's volatilities, flat, and with with_reasons their reasons:
        the bytes for a Series' categories, the codes' text for an array."""
        text = _reasons.TEXT if with_reasons and self.library is None else None
        _memory.configure()
        return _core.solve(self.n, self.first, self.strike, self.tte, self.rate, self.price_or_vol,
                           self.put_flags, dividend_yield=self.dividend_yield,
                           forward=self.forward, with_reasons=with_reasons, reason_text=text,
                           threads=threads)

    def wrap_reasons(self, reasons: npt.NDArray[np.uint8] | npt.NDArray[np.uint32]) -> Any:
        """The core's reasons (bytes, or the codes' text) as codes, in the inputs' shape or on
        their index."""
        return _reasons.labels(reasons, self.library, self.shape, self.index, "nan_reason")

    def wrap(self, flat: npt.NDArray[Any], name: str) -> Any:
        """Results in the inputs' shape: an array, or a Series like the inputs."""
        values = flat if flat.shape == self.shape else flat.reshape(self.shape)
        if self.library == "pandas":
            import pandas as pd

            # The core's array is the Series' own: no copy (pandas 3 copies by default).
            return pd.Series(values, index=self.index, name=name, copy=False)
        if self.library == "polars":
            import polars as pl

            return pl.Series(name, values)
        return values


@dataclasses.dataclass(frozen=True)
class _Origin:
    shape: tuple[int, ...]
    library: str | None
    index: Any


def _common_shape(origins: dict[str, _Origin]) -> tuple[int, ...]:
    shapes = [o.shape for o in origins.values()]
    try:
        return tuple(np.broadcast_shapes(*shapes))
    except ValueError:
        listed = ", ".join(f"{name} {o.shape}" for name, o in origins.items())
        if _broadcastable(shapes):
            raise ValueError("the arguments' shapes broadcast to more options than an array "
                             f"can hold: {listed}") from None
        raise ValueError(f"the arguments' shapes do not broadcast together: {listed}") from None


def _broadcastable(shapes: list[tuple[int, ...]]) -> bool:
    """Whether the shapes fit together by NumPy's rules (each axis, counted
    from the last, of one length or 1), whatever the size of the whole."""
    axes = max(map(len, shapes), default=0)
    padded = [(1,) * (axes - len(shape)) + shape for shape in shapes]
    return all(len(set(lengths) - {1}) <= 1 for lengths in zip(*padded, strict=True))


def _series_origin(origins: dict[str, _Origin], shape: tuple[int, ...]) -> tuple[str | None, Any]:
    """The library and index of the Series among the arguments, checked: one
    library, one index (compared, never realigned), no broadcasting of a Series."""
    series = {name: o for name, o in origins.items() if o.library is not None}
    if not series:
        return None, None
    libraries = {o.library for o in series.values()}
    if len(libraries) > 1:
        raise TypeError("pandas and polars Series in one call: convert the one to the other "
                        "(or pass .to_numpy() of each)")
    (library,) = libraries
    first_name, first = next(iter(series.items()))
    for name, o in series.items():
        if o.shape != shape:
            raise ValueError(f"argument {name!r}: a Series of {o.shape[0]} items among "
                             f"arguments of shape {shape}; a Series is never broadcast")
        if library == "pandas" and not o.index.equals(first.index):
            raise ValueError(f"the Series {first_name!r} and {name!r} have different indexes; "
                             "kestra_frame pairs values by position only where the indexes "
                             "are equal: align them first (for example with "
                             f"{name}.reindex({first_name}.index)), or pass .to_numpy()")
    return library, first.index


def _flat(values: npt.NDArray[Any], shape: tuple[int, ...]) -> npt.NDArray[Any]:
    """One value as a column of one, which the core broadcasts; otherwise the
    values in the shape, flat and contiguous (no copy where they already are).
    Both are aligned too: a buffer at an odd address (np.frombuffer with an
    offset) is copied, since the core reads whole doubles. An array whose
    strides are all zero (np.broadcast_to of one value) is one value too."""
    if values.size == 1:
        return _contiguous(values).reshape(1)
    if values.size and not any(values.strides):
        return np.full(1, values.flat[0], dtype=values.dtype)
    if values.shape != shape:
        values = np.broadcast_to(values, shape)
    return _contiguous(values).reshape(-1)


def _contiguous(values: npt.NDArray[Any]) -> npt.NDArray[Any]:
    """values as they are where C-contiguous and aligned, else a copy that is
    (np.require, whose own checks cost more than the flags' in a small call)."""
    flags = values.flags
    if flags.c_contiguous and flags.aligned:
        return values
    return np.require(values, requirements=["C", "A"])


def _no_yield(dividend_yield: Floats) -> bool:
    # S·e^0 is S: a yield of zero throughout leaves the spot as it is.
    return not bool((dividend_yield != 0.0).any())


def prepare(numbers: dict[str, object], kinds: object, dividend_yield: object, forward: bool,
            unknown_kinds: str) -> Batch:
    """numbers: the five numeric arguments by name, in the core's order (the
    spot or forward first, the price or volatility last)."""
    _kinds.check_unknown_kinds(unknown_kinds)
    columns = {name: _columns.numbers(name, x) for name, x in numbers.items()}
    if dividend_yield is not None:
        columns["dividend_yield"] = _columns.numbers("dividend_yield", dividend_yield)
    kind_column = _kinds.kinds(kinds)
    origins = {name: _Origin(c.values.shape, c.library, c.index) for name, c in columns.items()}
    origins["kinds"] = _Origin(kind_column.codes.shape, kind_column.library, kind_column.index)
    shape = _common_shape(origins)
    library, index = _series_origin(origins, shape)
    put_flags = _kinds.put_flags(kind_column, unknown_kinds)
    first, strike, tte, rate, price_or_vol = (_flat(c.values, shape) for name, c in columns.items()
                                              if name != "dividend_yield")
    q = columns.get("dividend_yield")
    return Batch(
        shape, first, strike, tte, rate, price_or_vol, put_flags=_flat(put_flags, shape),
        dividend_yield=None if q is None or _no_yield(q.values) else _flat(q.values, shape),
        forward=forward, library=library, index=index)
