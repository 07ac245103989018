"""The C library's exp and log, element by element.

kestra's answers depend on the C library's exp and log only. NumPy's own
np.exp and np.log are vector code that can differ from them in the last bit,
and by machine, so every exponential or logarithm that feeds kestra (the spot
less its dividends) or copies its arithmetic (nan_reasons' screening) goes
through math.exp and math.log, which call the C library's functions.
"""

import math

import numpy as np
import numpy.typing as npt

type Floats = npt.NDArray[np.float64]

# Below this no double overflows exp (the threshold is about 709.78), so the
# bulk runs without catching math.exp's OverflowError.
_EXP_NEVER_OVERFLOWS = 709.0


def _exp_or_inf(x: float) -> float:
    try:
        return math.exp(x)
    except OverflowError:  # exp's +inf, which math.exp reports instead
        return math.inf


def _exp_each(flat: Floats) -> Floats:
    large = flat > _EXP_NEVER_OVERFLOWS
    any_large = bool(large.any())
    safe = np.where(large, 0.0, flat) if any_large else flat
    out = np.fromiter(map(math.exp, safe.tolist()), dtype=np.float64, count=flat.size)
    if any_large:
        out[large] = [_exp_or_inf(v) for v in flat[large].tolist()]
    return out


def exp(x: Floats) -> Floats:
    """exp of every element, as the C library computes it (+inf on overflow).

    One Python call per element is the cost. An option chain sorted by expiry
    repeats each argument in a run (e^(−qT) for one q), so where runs of
    equal arguments make up most of the array, exp is taken once a run."""
    flat = np.ascontiguousarray(x, dtype=np.float64).reshape(-1)
    if flat.size > 1:
        starts = np.flatnonzero(np.concatenate(([True], flat[1:] != flat[:-1])))
        if 4 * starts.size <= flat.size:
            lengths = np.diff(np.append(starts, flat.size))
            return np.repeat(_exp_each(flat[starts]), lengths).reshape(np.shape(x))
    return _exp_each(flat).reshape(np.shape(x))


def _log_or_special(x: float) -> float:
    # math.log raises where the C library returns -inf (zero) or NaN (negative).
    if x > 0.0 or x != x:
        return math.log(x)
    return -math.inf if x == 0.0 else math.nan


def log(x: Floats) -> Floats:
    """log of every element, as the C library computes it (-inf at 0, NaN below)."""
    flat = np.ascontiguousarray(x, dtype=np.float64).reshape(-1)
    if bool((flat > 0.0).all()):
        out = np.fromiter(map(math.log, flat.tolist()), dtype=np.float64, count=flat.size)
    else:
        out = np.fromiter(map(_log_or_special, flat.tolist()), dtype=np.float64, count=flat.size)
    return out.reshape(np.shape(x))
