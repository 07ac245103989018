"""A call's arguments, broadcast to one shape and flattened into the inputs
that kestra reads fastest; and the answer put back into that shape, or onto
the Series' index."""

import dataclasses
import math
from typing import Any

import numpy as np
import numpy.typing as npt

import kestra

from . import _columns, _libm
from ._columns import Column, Floats

NUMERIC = ("spot", "strike", "tte", "rate", "price")


@dataclasses.dataclass
class Batch:
    shape: tuple[int, ...]
    spot: Floats  # the spot less the dividends, as kestra gets it
    strike: Floats
    tte: Floats
    rate: Floats
    price: Floats
    kinds: npt.NDArray[Any]  # 'U' or object, flat
    library: str | None  # "pandas" or "polars" when the result is a Series
    index: Any  # the pandas Series' common index

    def module_inputs(self) -> tuple[npt.NDArray[Any], ...]:
        return self.spot, self.strike, self.tte, self.rate, self.price, self.kinds

    def solve(self) -> Floats:
        """kestra's answers, flat. An object array of kinds is handed over as it
        is, and only when kestra refuses one of its items is it looked at."""
        try:
            return np.asarray(kestra.implied_vol(*self.module_inputs()), dtype=np.float64)
        except TypeError:
            if self.kinds.dtype != object:
                raise
            why = _columns.bad_kind(self.kinds, self.shape, self.index)
            if why is not None:
                raise why from None
        # Every item was a bool: put flags after all.
        self.kinds = _flags_as_kinds(self.kinds.astype(bool))
        return np.asarray(kestra.implied_vol(*self.module_inputs()), dtype=np.float64)

    def put_flags(self, rows: npt.NDArray[np.intp]) -> npt.NDArray[np.bool_]:
        """The put flags of some rows, by kestra's rule."""
        return np.fromiter((_columns.is_put_text(str(k)) for k in self.kinds[rows].tolist()),
                           dtype=bool, count=len(rows))

    def wrap(self, flat: npt.NDArray[Any], name: str) -> Any:
        """Results in the inputs' shape: an array, or a Series like the inputs."""
        values = flat if flat.shape == self.shape else flat.reshape(self.shape)
        if self.library == "pandas":
            import pandas as pd

            return pd.Series(values, index=self.index, name=name)
        if self.library == "polars":
            import polars as pl

            return pl.Series(name, values)
        return values


def _flags_as_kinds(flags: npt.NDArray[np.bool_]) -> npt.NDArray[np.str_]:
    # One code point a kind: the narrowest array kestra decodes.
    return np.where(flags, "p", "c")


def _common_shape(columns: dict[str, Column]) -> tuple[int, ...]:
    shapes = {name: c.values.shape for name, c in columns.items()}
    try:
        return tuple(np.broadcast_shapes(*shapes.values()))
    except ValueError:
        listed = ", ".join(f"{name} {shape}" for name, shape in shapes.items())
        raise ValueError(f"the arguments' shapes do not broadcast together: {listed}") from None


def _series_origin(columns: dict[str, Column], shape: tuple[int, ...]) -> tuple[str | None, Any]:
    """The library and index of the Series among the arguments, checked: one
    library, one index (compared, never realigned), no broadcasting of a Series."""
    series = {name: c for name, c in columns.items() if c.library is not None}
    if not series:
        return None, None
    libraries = {c.library for c in series.values()}
    if len(libraries) > 1:
        raise TypeError("pandas and polars Series in one call: convert the one to the other "
                        "(or pass .to_numpy() of each)")
    (library,) = libraries
    first_name, first = next(iter(series.items()))
    for name, c in series.items():
        if c.values.shape != shape:
            raise ValueError(f"argument {name!r}: a Series of {c.values.shape[0]} items among "
                             f"arguments of shape {shape}; a Series is never broadcast")
        if library == "pandas" and not c.index.equals(first.index):
            raise ValueError(f"the Series {first_name!r} and {name!r} have different indexes; "
                             "kestra_frame pairs values by position only where the indexes "
                             "are equal: align them first (for example with "
                             f"{name}.reindex({first_name}.index)), or pass .to_numpy()")
    return library, first.index


def _flat_float64(values: Floats, shape: tuple[int, ...]) -> Floats:
    # No copy for an array that already has the shape and is contiguous.
    return np.ascontiguousarray(np.broadcast_to(values, shape)).reshape(-1)


def _flat_kinds(values: npt.NDArray[Any], shape: tuple[int, ...]) -> npt.NDArray[Any]:
    if values.dtype == bool:
        return _flags_as_kinds(np.broadcast_to(values, shape).reshape(-1))
    if values.ndim == 0 and isinstance(values.item(), str) and math.prod(shape) > 1:
        # One kind for every option: classified once, then one code point each.
        return np.full(shape, "p" if _columns.is_put_text(values.item()) else "c").reshape(-1)
    return np.ascontiguousarray(np.broadcast_to(values, shape)).reshape(-1)


def without_dividends(spot: Floats, tte: Floats, dividend_yield: Floats,
                      shape: tuple[int, ...]) -> Floats:
    """S·e^(−qT), flat, with e^(−qT) from the C library's exp; the spot itself
    where q is zero throughout, since S·e^0 is S. A missing q (NaN) makes the
    spot NaN, and so the option's answer."""
    if not bool((dividend_yield != 0.0).any()):
        return spot
    q = _flat_float64(dividend_yield, shape)
    with np.errstate(all="ignore"):
        return spot * _libm.exp(-(q * tte))


def prepare(spot: object, strike: object, tte: object, rate: object, price: object,
            kinds: object, dividend_yield: object) -> Batch:
    raw = {"spot": spot, "strike": strike, "tte": tte, "rate": rate, "price": price,
           "dividend_yield": dividend_yield}
    columns = {name: _columns.numbers(name, x) for name, x in raw.items()}
    columns["kinds"] = _columns.kinds(kinds)
    shape = _common_shape(columns)
    library, index = _series_origin(columns, shape)
    flat = {name: _flat_float64(columns[name].values, shape) for name in NUMERIC}
    return Batch(
        shape=shape,
        spot=without_dividends(flat["spot"], flat["tte"], columns["dividend_yield"].values,
                               shape),
        strike=flat["strike"], tte=flat["tte"], rate=flat["rate"], price=flat["price"],
        kinds=_flat_kinds(columns["kinds"].values, shape),
        library=library, index=index,
    )
