"""Why an option has no volatility: the codes the native core gives.

The engine reports, for each option, in the pass that solves it, why it
ended without an answer: the first screening test it failed (finite and
positive inputs, the price above the intrinsic value, the price below the
upper bound), or, for an option that passed the screening, where its price
lies against the model's prices at the two edges of the accepted band. The
core's byte per option is a NanReason's position in this enum.
"""

import enum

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
_CODES = np.array([r.value for r in NanReason], dtype=CODE_DTYPE)


def as_codes(reasons: npt.NDArray[np.uint8]) -> npt.NDArray[np.str_]:
    """The core's reason bytes as the codes' strings."""
    return _CODES[reasons]
