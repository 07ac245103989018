"""Writes data/sample_chain.csv: a synthetic chain priced from a volatility smile.

The prices come from the exact Black-Scholes formula (math.erfc), not from
kestra, and are rounded to a 0.01 tick, so a few far-from-the-money quotes
land on or outside the no-arbitrage bounds, as real quotes do.
"""

import csv
import math
import pathlib

SPOT = 100.0
RATE = 0.03
EXPIRIES = [7 / 365, 30 / 365, 91 / 365, 182 / 365, 1.0, 2.0]
STRIKES = [60.0 + 5.0 * i for i in range(17)]


def smile(strike, expiry):
    """A skewed smile in log-moneyness, flattening with time."""
    forward = SPOT * math.exp(RATE * expiry)
    k = math.log(strike / forward) / math.sqrt(expiry)
    return 0.18 + 0.02 * math.sqrt(expiry) - 0.08 * k + 0.05 * k * k


def normal_cdf(x):
    return 0.5 * math.erfc(-x / math.sqrt(2.0))


def black_scholes(kind, strike, expiry, sigma):
    s = sigma * math.sqrt(expiry)
    d1 = (math.log(SPOT / strike) + (RATE + 0.5 * sigma * sigma) * expiry) / s
    d2 = d1 - s
    kd = strike * math.exp(-RATE * expiry)
    call = SPOT * normal_cdf(d1) - kd * normal_cdf(d2)
    return call if kind == "call" else call - SPOT + kd


def main():
    out = pathlib.Path(__file__).with_name("data") / "sample_chain.csv"
    with out.open("w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["expiry", "strike", "kind", "price", "spot", "rate", "true_vol"])
        for expiry in EXPIRIES:
            for strike in STRIKES:
                sigma = min(max(smile(strike, expiry), 0.05), 3.0)
                for kind in ("call", "put"):
                    price = round(black_scholes(kind, strike, expiry, sigma), 2)
                    writer.writerow([repr(expiry), strike, kind, f"{price:.2f}", SPOT, RATE,
                                     f"{sigma:.6f}"])
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
