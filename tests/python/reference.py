"""An independent scalar model of the solver, written from its formulas.

Plain Python floats (IEEE-754 doubles, one rounded operation at a time), with
the C library's own exp and log called through ctypes, so that both sides use
the same functions. It handles one option at a time; the module's results must
equal it bit for bit.
"""

import ctypes
import ctypes.util
import math
import struct
import sys


def _c_math_library():
    """The library whose exp and log the module calls: the Universal C Runtime
    on Windows; elsewhere libm, or where the C library holds the math functions
    itself and no libm is found (musl), the process's own symbols."""
    if sys.platform == "win32":
        return ctypes.CDLL("ucrtbase")
    return ctypes.CDLL(ctypes.util.find_library("m"))


_libm = _c_math_library()
_libm.exp.restype = ctypes.c_double
_libm.exp.argtypes = [ctypes.c_double]
_libm.log.restype = ctypes.c_double
_libm.log.argtypes = [ctypes.c_double]
exp = _libm.exp
log = _libm.log

INF = math.inf
NAN = struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000000))[0]

SIGMA_MIN = 0.01
SIGMA_MAX = 5.0
SIGMA_DEFAULT = 0.5
PI = 3.141592653589793
TWO_PI = 6.283185307179586
MAX_ITERATIONS = 32
VEGA_FLOOR = 1e-300
STEP_TOLERANCE = 1e-12
SIGMA_ACCEPT_LOW = SIGMA_MIN * (1 + 1e-7)
SIGMA_ACCEPT_HIGH = SIGMA_MAX * (1 - 1e-7)
INV_SQRT_2PI = 0.3989422804014327

P = (220.206867912376, 221.213596169931, 112.079291497871, 33.912866078383,
     6.37396220353165, 0.700383064443688, 0.03526249659989109)
Q = (440.413735824752, 793.826512519948, 637.333633378831, 296.564248779674,
     86.7807322029461, 16.064177579207, 1.75566716318264, 0.0883883476483184)


def vmax(v, c):
    """max taking the computed value first: NaN gives the bound."""
    return v if v > c else c


def vmin(v, c):
    return v if v < c else c


def finite(v):
    return not (math.isinf(v) or math.isnan(v))


def norm_cdf(x):
    a = abs(x)
    e = exp((a * -0.5) * a)
    p = ((((((P[6] * a + P[5]) * a + P[4]) * a + P[3]) * a + P[2]) * a + P[1]) * a + P[0])
    q = (((((((Q[7] * a + Q[6]) * a + Q[5]) * a + Q[4]) * a + Q[3]) * a + Q[2]) * a + Q[1]) * a
         + Q[0])
    tail = (p * e) / q
    v = tail if x < 0 else 1 - tail
    return vmin(vmax(v, 0.0), 1.0)


def div(a, b):
    """IEEE-754 division: Python raises on a zero divisor instead."""
    if b != 0:
        return a / b
    if math.isnan(a) or a == 0:
        return NAN
    negative = (math.copysign(1.0, a) < 0) != (math.copysign(1.0, b) < 0)
    return -INF if negative else INF


def sqrt(v):
    """IEEE-754 square root: NaN below zero instead of an exception."""
    return NAN if math.isnan(v) or v < 0 else math.sqrt(v)


def is_put(kind):
    """"put" or "p" with only the ASCII letters case-folded."""
    return kind.encode("utf-8").lower() in (b"put", b"p")


class Lane:
    """One option, screened and seeded."""

    def __init__(self, spot, strike, tte, rate, price, put):
        S, K, T, r, Pr = spot, strike, tte, rate, price
        self.spot, self.tte, self.rate, self.price, self.put = S, T, r, Pr, put
        KD = exp(-(r * T)) * K
        x = S - KD
        intrinsic = vmax(KD - S, 0.0) if put else vmax(x, 0.0)
        upper = KD if put else S
        self.admissible = (all(finite(v) for v in (S, K, T, r, Pr)) and S > 0 and K > 0
                           and T > 0 and intrinsic < Pr and Pr < upper)
        Pc = (S + Pr) - KD if put else Pr
        a = Pc - x * 0.5
        radicand = a * a - div(x * x, PI)
        s = sqrt(div(TWO_PI, T))
        cm = (sqrt(vmax(radicand, 0.0)) + a) * div(s, S + KD)
        bs = div(Pc * s, S)
        g = cm if 0 < cm < INF else bs
        self.initial_sigma = vmin(vmax(g, SIGMA_MIN), SIGMA_MAX) if 0 < g < INF else SIGMA_DEFAULT
        self.abs_price = abs(Pr)
        self.price_scale = vmax(vmax(abs(Pr), abs(S)), abs(K))
        self.price_tolerance = 1e-12 * self.abs_price + 1e-12 * self.price_scale
        self.vega_threshold = 1e-12 * self.price_scale
        self.log_moneyness = log(div(S, K))
        self.sqrt_tte = sqrt(T)
        self.discounted_strike = KD

    def price_and_vega(self, sigma):
        sst = self.sqrt_tte * sigma
        d1 = div(((sigma * 0.5) * sigma + self.rate) * self.tte + self.log_moneyness, sst)
        d2 = d1 - sst
        call = norm_cdf(d1) * self.spot - norm_cdf(d2) * self.discounted_strike
        model = (call - self.spot) + self.discounted_strike if self.put else call
        vega = ((exp((d1 * -0.5) * d1) * INV_SQRT_2PI) * self.spot) * self.sqrt_tte
        return model, vega


def solve(spot, strike, tte, rate, price, put):
    """(result, pass in which the lane finished, or 0) for one option alone."""
    lane = Lane(spot, strike, tte, rate, price, put)
    sigma = lane.initial_sigma
    done = not lane.admissible
    finished = 0
    for n in range(1, MAX_ITERATIONS + 1):
        if done:
            break
        model, vega = lane.price_and_vega(sigma)
        residual = model - lane.price
        candidate = vmin(vmax(sigma - div(residual, vmax(vega, VEGA_FLOOR)), SIGMA_MIN), SIGMA_MAX)
        converged = abs(candidate - sigma) < STEP_TOLERANCE or abs(residual) <= lane.price_tolerance
        sigma = candidate
        if converged:
            done, finished = True, n
    model, vega = lane.price_and_vega(sigma)
    tolerance = 1e-13 * lane.price_scale + 1e-7 * lane.abs_price
    accepted = (lane.admissible and done and abs(model - lane.price) <= tolerance
                and SIGMA_ACCEPT_LOW < sigma < SIGMA_ACCEPT_HIGH and lane.vega_threshold < vega)
    return (sigma if accepted else NAN), finished


def implied_vol(spot, strike, tte, rate, price, kinds):
    """The reference's answer for a batch: each option solved on its own."""
    return [solve(S, K, T, r, Pr, is_put(kind))[0]
            for S, K, T, r, Pr, kind in zip(spot, strike, tte, rate, price, kinds)]
