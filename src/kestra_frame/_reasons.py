"""Why an option has no volatility.

kestra screens each option (finite inputs; positive spot, strike and time;
a price strictly between the no-arbitrage bounds), then solves by Newton's
method and accepts only a volatility strictly inside its band. The screening
is repeated here with kestra's own arithmetic: the discount exp(−(r·T)) from
the C library's exp, the discounted strike, the strict bounds, so that every
boundary falls where kestra's does. An option that passes the screening is
placed against the band by pricing it at the band's two edges with kestra's
own Black–Scholes formula: a price at or below the lower edge's price has its
volatility below the band, one at or above the upper edge's above it, and
one in between has its volatility inside the band, where the solver did not
settle on it.
"""

import enum

import numpy as np
import numpy.typing as npt

from . import _libm
from ._columns import Floats

# kestra's accepted band, exclusive at both ends: its clamps 0.01 and 5, each
# moved inwards by a relative 1e-7 (0.010000001000000001 and 4.9999995).
SIGMA_ACCEPT_LOW = 0.01 * (1 + 1e-7)
SIGMA_ACCEPT_HIGH = 5.0 * (1 - 1e-7)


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

# The longest code, for the width of the result's string array.
CODE_DTYPE = f"<U{max(len(r.value) for r in NanReason)}"

# kestra's normal distribution function: Hart's rational approximation in
# West's double-precision form, coefficients from the highest power down.
_P = (0.03526249659989109, 0.700383064443688, 6.37396220353165, 33.912866078383,
      112.079291497871, 221.213596169931, 220.206867912376)
_Q = (0.0883883476483184, 1.75566716318264, 16.064177579207, 86.7807322029461,
      296.564248779674, 637.333633378831, 793.826512519948, 440.413735824752)


def _horner(coefficients: tuple[float, ...], a: Floats) -> Floats:
    value = np.full_like(a, coefficients[0])
    for c in coefficients[1:]:
        value = value * a + c
    return value


def _norm_cdf(x: Floats) -> Floats:
    a = np.abs(x)
    tail = (_horner(_P, a) * _libm.exp((a * -0.5) * a)) / _horner(_Q, a)
    v = np.where(x < 0, tail, 1.0 - tail)
    w = np.where(v > 0, v, 0.0)
    return np.where(w < 1, w, 1.0)


def model_price(sigma: float, spot: Floats, tte: Floats, rate: Floats, discounted_strike: Floats,
                log_moneyness: Floats, put: npt.NDArray[np.bool_]) -> Floats:
    """kestra's Black–Scholes price at volatility sigma, operation for operation."""
    sigma_sqrt_t = np.sqrt(tte) * sigma
    d1 = (((sigma * 0.5) * sigma + rate) * tte + log_moneyness) / sigma_sqrt_t
    call = _norm_cdf(d1) * spot - _norm_cdf(d1 - sigma_sqrt_t) * discounted_strike
    return np.where(put, (call - spot) + discounted_strike, call)


def _max0(x: Floats) -> Floats:
    # kestra's max(x, 0): x only when x > 0, so a NaN gives 0.
    return np.where(x > 0, x, 0.0)


def classify(spot: Floats, strike: Floats, tte: Floats, rate: Floats, price: Floats,
             put: npt.NDArray[np.bool_]) -> npt.NDArray[np.str_]:
    """The reason of each option, for options that kestra gave NaN."""
    codes = np.full(spot.shape, NanReason.UNSETTLED.value, dtype=CODE_DTYPE)
    with np.errstate(all="ignore"):
        numbers = (spot, strike, tte, rate, price)
        valid = np.logical_and.reduce([np.isfinite(v) for v in numbers])
        valid &= (spot > 0) & (strike > 0) & (tte > 0)
        discounted_strike = _libm.exp(-(rate * tte)) * strike
        intrinsic = np.where(put, _max0(discounted_strike - spot), _max0(spot - discounted_strike))
        upper = np.where(put, discounted_strike, spot)
        below = valid & ~(intrinsic < price)
        above = valid & ~below & ~(price < upper)
        codes[~valid] = NanReason.BAD_INPUT.value
        codes[below] = NanReason.BELOW_INTRINSIC.value
        codes[above] = NanReason.ABOVE_UPPER_BOUND.value

        rows = np.flatnonzero(valid & ~below & ~above)
        if rows.size:
            s, t, r, p = spot[rows], tte[rows], rate[rows], price[rows]
            args = (s, t, r, discounted_strike[rows], _libm.log(s / strike[rows]), put[rows])
            codes[rows[p <= model_price(SIGMA_ACCEPT_LOW, *args)]] = NanReason.BELOW_BAND.value
            codes[rows[p >= model_price(SIGMA_ACCEPT_HIGH, *args)]] = NanReason.ABOVE_BAND.value
    return codes
