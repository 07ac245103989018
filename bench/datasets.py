"""The benchmark's data sets: generated from a fixed seed, saved to one binary
file each, so that every solver (in any environment) and the C++ programs read
exactly the same doubles.

File layout (little-endian): the 8 bytes b"KSTRBNCH", then n as uint64, then
n doubles each of spot, strike, tte, rate, price and the true volatility (NaN
for a row that has none), then n kind codes as uint8 (0 = "call", 1 = "put").
"""

import pathlib
from dataclasses import dataclass

import numpy as np
from scipy.special import ndtr

MAGIC = b"KSTRBNCH"
# The benchmark's data set k is made from SEED + k (run.py's order).
SEED = 20241220
KIND_NAMES = ("call", "put")
FIELDS = ("spot", "strike", "tte", "rate", "price", "sigma_true")

# Expiries of a listed chain, in years: weeklies, monthlies, quarterlies, LEAPS.
CHAIN_EXPIRIES = np.array([7, 14, 21, 30, 60, 91, 122, 182, 273, 365, 547, 730]) / 365.0
# Strikes as a fraction of spot, 50 % to 150 % in 2.5 % steps.
CHAIN_MONEYNESS = np.linspace(0.5, 1.5, 41)


@dataclass
class DataSet:
    name: str
    spot: np.ndarray
    strike: np.ndarray
    tte: np.ndarray
    rate: np.ndarray
    price: np.ndarray
    sigma_true: np.ndarray
    is_put: np.ndarray  # bool

    def __len__(self):
        return len(self.spot)

    def kinds(self):
        """The kinds as a list of str, as a user passes them."""
        names = np.array(KIND_NAMES, dtype=object)
        return names[self.is_put.astype(np.intp)].tolist()

    def subset(self, rows):
        return DataSet(self.name, *(getattr(self, f)[rows] for f in FIELDS), self.is_put[rows])

    def vega(self):
        """The Black-Scholes vega at the true volatility."""
        with np.errstate(all="ignore"):
            s, t = self.sigma_true, self.tte
            d1 = (np.log(self.spot / self.strike) + (self.rate + 0.5 * s * s) * t) / (s * np.sqrt(t))
            return self.spot * np.sqrt(t) * np.exp(-0.5 * d1 * d1) / np.sqrt(2.0 * np.pi)

    def well_posed(self):
        """Rows with a true volatility whose price depends on it: vega at least
        0.001 x spot. On the others any sigma that reproduces the price within
        a solver's tolerance is an answer."""
        return np.isfinite(self.sigma_true) & (self.vega() >= 1e-3 * self.spot)


def black_scholes_price(spot, strike, tte, rate, sigma, is_put):
    """The exact Black-Scholes price (scipy's ndtr), each kind from its own formula."""
    with np.errstate(all="ignore"):
        s = sigma * np.sqrt(tte)
        d1 = (np.log(spot / strike) + (rate + 0.5 * sigma * sigma) * tte) / s
        d2 = d1 - s
        kd = strike * np.exp(-rate * tte)
        call = spot * ndtr(d1) - kd * ndtr(d2)
        put = kd * ndtr(-d2) - spot * ndtr(-d1)
    return np.where(is_put, put, call)


def option_chains(n, seed):
    """Whole chains of n options: underlyings one after another, each with every
    expiry x strike x kind, priced from a skewed smile; cut at exactly n."""
    rng = np.random.default_rng(seed)
    per_underlying = len(CHAIN_EXPIRIES) * len(CHAIN_MONEYNESS) * 2
    count = -(-n // per_underlying)
    spot0 = rng.uniform(10.0, 500.0, count)
    rate0 = rng.uniform(0.0, 0.06, count)
    atm0 = rng.uniform(0.12, 0.60, count)
    skew0 = rng.uniform(-0.25, -0.05, count)
    curve0 = rng.uniform(0.02, 0.10, count)

    u, t, m, p = np.meshgrid(np.arange(count), CHAIN_EXPIRIES, CHAIN_MONEYNESS, [False, True],
                             indexing="ij")
    u, t, m, p = (a.ravel()[:n] for a in (u, t, m, p))
    spot, rate = spot0[u], rate0[u]
    strike = spot * m
    # Smile in standardised log-moneyness, a little higher at the short end.
    k = np.log(strike / (spot * np.exp(rate * t))) / np.sqrt(t)
    sigma = atm0[u] * (1.0 + 0.1 / np.sqrt(t * 12.0)) + skew0[u] * k + curve0[u] * k * k
    sigma = np.clip(sigma, 0.05, 2.0)
    price = black_scholes_price(spot, strike, t, rate, sigma, p)
    return DataSet(f"chain-{n}", spot, strike, t, rate, price, sigma, p)


def hard_mix(n, seed):
    """Independent random options over a wide range: expiries from one day to two
    years, vols 0.02 to 3, strikes 50 % to 150 %, and about 2 % of rows that
    are inadmissible in one of several ways (their true volatility is NaN)."""
    rng = np.random.default_rng(seed)
    spot = rng.uniform(1.0, 1000.0, n)
    strike = spot * rng.uniform(0.5, 1.5, n)
    tte = np.exp(rng.uniform(np.log(1.0 / 365.0), np.log(2.0), n))
    rate = rng.uniform(-0.01, 0.10, n)
    sigma = np.exp(rng.uniform(np.log(0.02), np.log(3.0), n))
    is_put = rng.random(n) < 0.5
    price = black_scholes_price(spot, strike, tte, rate, sigma, is_put)

    bad = np.flatnonzero(rng.random(n) < 0.02)
    kd = strike * np.exp(-rate * tte)
    upper = np.where(is_put, kd, spot)
    intrinsic = np.where(is_put, np.maximum(kd - spot, 0.0), np.maximum(spot - kd, 0.0))
    breakages = [
        lambda i: price.__setitem__(i, np.nan),
        lambda i: price.__setitem__(i, -price[i]),
        lambda i: price.__setitem__(i, upper[i] * 1.01),
        lambda i: price.__setitem__(i, intrinsic[i] * 0.99),
        lambda i: tte.__setitem__(i, 0.0),
        lambda i: spot.__setitem__(i, -spot[i]),
        lambda i: strike.__setitem__(i, np.inf),
        lambda i: rate.__setitem__(i, np.nan),
    ]
    for j, i in enumerate(bad):
        breakages[j % len(breakages)](i)
    sigma[bad] = np.nan
    return DataSet(f"hard-{n}", spot, strike, tte, rate, price, sigma, is_put)


def save(data, path):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    with path.open("wb") as f:
        f.write(MAGIC)
        f.write(np.array([len(data)], dtype="<u8").tobytes())
        for field in FIELDS:
            f.write(np.ascontiguousarray(getattr(data, field), dtype="<f8").tobytes())
        f.write(data.is_put.astype(np.uint8).tobytes())


def load(path):
    path = pathlib.Path(path)
    raw = path.read_bytes()
    if raw[:8] != MAGIC:
        raise ValueError(f"{path}: not a benchmark data file")
    n = int(np.frombuffer(raw, dtype="<u8", count=1, offset=8)[0])
    arrays = [np.frombuffer(raw, dtype="<f8", count=n, offset=16 + 8 * n * j).astype(np.float64)
              for j in range(len(FIELDS))]
    is_put = np.frombuffer(raw, dtype=np.uint8, count=n, offset=16 + 8 * n * len(FIELDS)) != 0
    return DataSet(path.stem, *arrays, is_put.copy())


def subsample_rows(n, size, seed=20240611):
    """The rows that per-option peers run on: all of them, or a fixed random sample."""
    if n <= size:
        return np.arange(n)
    return np.sort(np.random.default_rng(seed).choice(n, size, replace=False))
