"""The solvers the benchmark times: kestra itself and the peers a user would pick
instead. Each solver is a function of a DataSet that returns one volatility per
row (NaN where it gave no answer or raised); `prepare` builds, untimed, the
inputs in the form the solver's user would already hold them.

Each peer library is imported inside its own functions, because not every
environment of the benchmark has every peer.
"""

import math
from dataclasses import dataclass
from typing import Callable

import numpy as np
from scipy.special import ndtr

# kestra's own stopping rule, used by the NumPy Newton baseline too.
STEP_TOLERANCE = 1e-12
PRICE_TOLERANCE_FACTOR = 1e-12
MAX_ITERATIONS = 32
SIGMA_MIN, SIGMA_MAX = 0.01, 5.0


@dataclass
class Solver:
    name: str
    label: str
    env: str  # "main" or "pvv": the environment that has the library
    per_option: bool  # a Python loop over options: runs on a subsample
    prepare: Callable
    solve: Callable


# --- kestra -----------------------------------------------------------------

def kestra_lists_inputs(d):
    return (d.spot.tolist(), d.strike.tolist(), d.tte.tolist(), d.rate.tolist(),
            d.price.tolist(), d.kinds())


def kestra_numpy_inputs(d):
    return (d.spot.copy(), d.strike.copy(), d.tte.copy(), d.rate.copy(), d.price.copy(),
            d.kinds())


def kestra_solve(inputs):
    import kestra

    return kestra.implied_vol(*inputs)


# --- the NumPy/SciPy Newton a user would write -------------------------------

def numpy_inputs(d):
    return d.spot, d.strike, d.tte, d.rate, d.price, d.is_put


def numpy_newton(inputs):
    """Vectorised Newton on sigma with scipy's ndtr, updating only the options
    still running; same stopping rule and iteration limit as kestra."""
    S, K, T, r, P, put = inputs
    with np.errstate(all="ignore"):
        kd = K * np.exp(-r * T)
        intrinsic = np.where(put, np.maximum(kd - S, 0.0), np.maximum(S - kd, 0.0))
        upper = np.where(put, kd, S)
        ok = ((S > 0) & (K > 0) & (T > 0) & np.isfinite(S) & np.isfinite(K) & np.isfinite(T)
              & np.isfinite(r) & (P > intrinsic) & (P < upper))
        sqrt_t = np.sqrt(T)
        log_m = np.log(S / K)
        # Manaster-Koehler start: the inflection point of the price in sigma.
        sigma = np.clip(np.sqrt(2.0 * np.abs(log_m + r * T) / T), SIGMA_MIN, SIGMA_MAX)
        tol = PRICE_TOLERANCE_FACTOR * (np.abs(P) + np.maximum(np.abs(P), np.maximum(S, K)))
        converged = np.zeros(len(S), dtype=bool)
        live = np.flatnonzero(ok)
        for _ in range(MAX_ITERATIONS):
            if live.size == 0:
                break
            # Each live option's inputs gathered once an iteration.
            s, root_t, spot, disc = sigma[live], sqrt_t[live], S[live], kd[live]
            st = root_t * s
            d1 = (log_m[live] + (r[live] + 0.5 * s * s) * T[live]) / st
            d2 = d1 - st
            call = spot * ndtr(d1) - disc * ndtr(d2)
            model = np.where(put[live], call - spot + disc, call)
            vega = spot * root_t * np.exp(-0.5 * d1 * d1) / math.sqrt(2.0 * math.pi)
            residual = model - P[live]
            new = np.clip(s - residual / vega, SIGMA_MIN, SIGMA_MAX)
            sigma[live] = new
            done = (np.abs(new - s) < STEP_TOLERANCE) | (np.abs(residual) <= tol[live])
            converged[live[done]] = True
            live = live[~done]
        good = ok & converged & (sigma > SIGMA_MIN) & (sigma < SIGMA_MAX)
    return np.where(good, sigma, np.nan)


# --- vectorised peers ----------------------------------------------------------

def flag_inputs(d):
    return d.spot, d.strike, d.tte, d.rate, d.price, np.where(d.is_put, "p", "c")


def object_flag_inputs(d):
    """The flags as Python strings, as a DataFrame's column holds them:
    py_vollib_vectorized reads them one by one, which from a NumPy string
    array would make a NumPy scalar of each."""
    *numbers, flags = flag_inputs(d)
    return (*numbers, flags.astype(object))


def _on_sane_rows(solve, inputs):
    """fast-vollib refuses a whole batch that holds a non-finite number and
    py_vollib_vectorized divides by zero on a zero expiry, so, as their users
    must, only rows with finite numbers and positive spot, strike and expiry go
    in; the others are NaN. A batch that is sane throughout goes in as it is,
    without the copies."""
    S, K, T, r, P, flag = inputs
    sane = (np.isfinite(S) & np.isfinite(K) & np.isfinite(T) & np.isfinite(r) & np.isfinite(P)
            & (S > 0) & (K > 0) & (T > 0))
    if sane.all():
        return np.asarray(solve(P, S, K, T, r, flag), dtype=float)
    out = np.full(len(S), np.nan)
    out[sane] = solve(P[sane], S[sane], K[sane], T[sane], r[sane], flag[sane])
    return out


def py_vollib_vectorized_solve(inputs):
    import py_vollib_vectorized

    def solve(P, S, K, T, r, flag):
        return py_vollib_vectorized.vectorized_implied_volatility(
            P, S, K, T, r, flag, model="black_scholes", on_error="ignore", return_as="numpy")

    return _on_sane_rows(solve, inputs)


def fast_vollib_solve(inputs):
    import fast_vollib

    def solve(P, S, K, T, r, flag):
        return fast_vollib.fast_implied_volatility(P, S, K, T, r, flag, model="black_scholes",
                                                   on_error="ignore", return_as="numpy",
                                                   backend="numpy")

    return _on_sane_rows(solve, inputs)


def lbriv_solve(inputs):
    """lbriv solves Black-76 total vol at one strike; the price is homogeneous in
    forward and strike, so each kind goes in one call scaled to strike 1."""
    from lbriv.black_core import vectorized_implied_vol

    S, K, T, r, P, put = inputs
    out = np.full(len(S), np.nan)
    with np.errstate(all="ignore"):
        discount = np.exp(-r * T)
        forward_over_k = S / (discount * K)
        price_over_k = P / (discount * K)
        for rows, q in ((np.flatnonzero(~put), 1), (np.flatnonzero(put), -1)):
            total = np.asarray(vectorized_implied_vol(
                np.ascontiguousarray(price_over_k[rows]), np.ascontiguousarray(forward_over_k[rows]),
                1.0, q))
            out[rows] = np.where(total > 0.0, total / np.sqrt(T[rows]), np.nan)
    return out


# --- per-option loops -----------------------------------------------------------

def row_inputs(d):
    return list(zip(d.spot.tolist(), d.strike.tolist(), d.tte.tolist(), d.rate.tolist(),
                    d.price.tolist(), d.is_put.tolist()))


def vollib_loop(rows):
    from vollib.black_scholes.implied_volatility import implied_volatility

    out = []
    for S, K, T, r, P, put in rows:
        try:
            out.append(implied_volatility(P, S, K, T, r, "p" if put else "c"))
        except Exception:  # noqa: BLE001 - a peer that fails answers NaN
            out.append(math.nan)
    return out


def quantlib_loop(rows):
    import QuantLib as ql

    put_type, call_type = ql.Option.Put, ql.Option.Call
    implied_std_dev = ql.blackFormulaImpliedStdDev
    out = []
    for S, K, T, r, P, put in rows:
        try:
            discount = math.exp(-r * T)
            std_dev = implied_std_dev(put_type if put else call_type, K, S / discount, P, discount,
                                      0.0, 0.2 * math.sqrt(T), 1e-12, 100)
            out.append(std_dev / math.sqrt(T))
        except Exception:  # noqa: BLE001 - a peer that fails answers NaN
            out.append(math.nan)
    return out


def _bs_price_scalar(sigma, S, K, T, r, put):
    st = sigma * math.sqrt(T)
    d1 = (math.log(S / K) + (r + 0.5 * sigma * sigma) * T) / st
    d2 = d1 - st
    kd = K * math.exp(-r * T)
    if put:
        return kd * 0.5 * math.erfc(d2 / math.sqrt(2.0)) - S * 0.5 * math.erfc(d1 / math.sqrt(2.0))
    return S * 0.5 * math.erfc(-d1 / math.sqrt(2.0)) - kd * 0.5 * math.erfc(-d2 / math.sqrt(2.0))


def brentq_loop(rows):
    """Brent's method on kestra's volatility band, to kestra's step tolerance."""
    from scipy.optimize import brentq

    out = []
    for S, K, T, r, P, put in rows:
        try:
            # The function is called within this pass of the loop only.
            out.append(brentq(lambda s: _bs_price_scalar(s, S, K, T, r, put) - P,  # noqa: B023
                              SIGMA_MIN, SIGMA_MAX, xtol=STEP_TOLERANCE))
        except Exception:  # noqa: BLE001 - a peer that fails answers NaN
            out.append(math.nan)
    return out


SOLVERS = [
    Solver("kestra-lists", "kestra, from lists", "main", False, kestra_lists_inputs, kestra_solve),
    Solver("kestra-numpy", "kestra, from NumPy arrays", "main", False, kestra_numpy_inputs,
           kestra_solve),
    Solver("numpy-newton", "NumPy/SciPy Newton (vectorised)", "main", False, numpy_inputs,
           numpy_newton),
    Solver("py_vollib_vectorized", "py_vollib_vectorized", "pvv", False, object_flag_inputs,
           py_vollib_vectorized_solve),
    Solver("fast-vollib", "fast-vollib (NumPy backend)", "main", False, flag_inputs,
           fast_vollib_solve),
    Solver("lbriv", "lbriv (Let's Be Rational, Cython)", "main", False, numpy_inputs, lbriv_solve),
    Solver("vollib", "vollib (Let's Be Rational), per option", "main", True, row_inputs,
           vollib_loop),
    Solver("quantlib", "QuantLib blackFormulaImpliedStdDev, per option", "main", True, row_inputs,
           quantlib_loop),
    Solver("brentq", "scipy.optimize.brentq, per option", "main", True, row_inputs, brentq_loop),
]
BY_NAME = {s.name: s for s in SOLVERS}
SMOKE_SOLVERS = ["kestra-lists", "kestra-numpy", "numpy-newton"]
