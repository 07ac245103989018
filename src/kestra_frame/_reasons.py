"""Why an option has no volatility: the codes the native core gives.

The engine reports, for each option, in the pass that solves it, why it
ended without an answer: the first screening test it failed (finite and
positive inputs, the price above the intrinsic value, the price below the
upper bound), or, for an option that passed the screening, where its price
lies against the model's prices at the two edges of the accepted band. The
core's byte per option is a NanReason's position in this enum.
"""

import enum
from typing import Any

import numpy as np
import numpy.typing as npt

from . import _core

# kestra's accepted band, exclusive at both ends: its clamps 0.01 and 5, each
# moved inwards by a relative 1e-7 (0.010000001000000001 and 4.9999995).
SIGMA_ACCEPT_LOW: float = _core.SIGMA_ACCEPT_LOW
SIGMA_ACCEPT_HIGH: float = _core.SIGMA_ACCEPT_HIGH


class NanReason(enum.StrEnum):
    """The code nan_reasons gives an option. Each is a str, so results compare
    with plain strings ("ok", "below_intrinsic", ...)."""

    OK = "ok"
    BAD_INPUT = "bad_input"
    BELOW_INTRINSIC = "below_intrinsic"
    ABOVE_UPPER_BOUND = "above_upper_bound"
    BELOW_BAND = "below_band"
    ABOVE_BAND = "above_band"
    UNSETTLED = "unsettled"

    @property
    def description(self) -> str:
        return _DESCRIPTIONS[self]


_DESCRIPTIONS = {
    NanReason.OK: "solved",
    NanReason.BAD_INPUT: "an input is not finite, or the spot, strike or time to expiry is "
                         "not positive",
    NanReason.BELOW_INTRINSIC: "price at or below the intrinsic value",
    NanReason.ABOVE_UPPER_BOUND: "price at or above the upper bound (the spot for a call, the "
                                 "discounted strike for a put)",
    NanReason.BELOW_BAND: "volatility below the accepted band (0.010000001, 4.9999995)",
    NanReason.ABOVE_BAND: "volatility above the accepted band (0.010000001, 4.9999995)",
    NanReason.UNSETTLED: "volatility inside the band, but the solver did not settle on it",
}
assert len(NanReason) == _core.NAN_REASON_COUNT

# The longest code, for the width of the result's string array.
CODE_DTYPE = f"<U{max(len(r.value) for r in NanReason)}"
CODES = [r.value for r in NanReason]
_CODES = np.array(CODES, dtype=CODE_DTYPE)
# The codes' UCS-4 text, a row each, which the core copies into a NumPy
# result as it solves: the memory of a CODE_DTYPE array.
TEXT = _CODES.view(np.uint32).reshape(len(CODES), -1)


def labels(reasons: npt.NDArray[np.uint8] | npt.NDArray[np.uint32], library: str | None,
           shape: tuple[int, ...], index: Any, name: str) -> Any:
    """The core's reasons (flat) as codes: for pandas a categorical Series,
    and for polars an Enum Series, whose categories are the codes in their
    order, one byte an option instead of a string each, from the reason
    bytes; for NumPy a string array of the shape, from the rows of TEXT the
    core spelled (or from the bytes)."""
    if library == "pandas":
        import pandas as pd

        categorical = pd.Categorical.from_codes(reasons.view(np.int8),
                                                dtype=pd.CategoricalDtype(CODES))
        return pd.Series(categorical, index=index, name=name)
    if library == "polars":
        import polars as pl

        return pl.Series(name, CODES, dtype=pl.Enum(CODES)).gather(pl.Series(reasons))
    if reasons.ndim == 2:
        return reasons.view(CODE_DTYPE).reshape(shape)
    return _CODES[reasons].reshape(shape)


def as_column(codes: npt.NDArray[np.str_], library: str, index: Any, name: str) -> Any:
    """Codes given as strings, as the column labels() makes for the library."""
    flat = np.asarray(codes).reshape(-1).tolist()
    reasons = np.fromiter((CODES.index(c) for c in flat), dtype=np.uint8, count=len(flat))
    return labels(reasons, library, reasons.shape, index, name)
