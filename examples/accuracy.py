"""How close kestra's volatilities are to exact Black-Scholes implied volatilities.

Prices options with the exact formula (math.erfc) at known volatilities over a
grid of expiries, volatilities and strikes, solves them with kestra, and
prints the error |vol - true vol| by distance of the strike from the forward.
Also prints the error of kestra's normal distribution approximation, taken
from the test suite's scalar model of kestra's formulas.

Needs: kestra only, run from a clone: it reads tests/python/reference.py.

    python examples/accuracy.py
"""

import argparse
import math
import pathlib
import statistics
import sys

from black_scholes import black_scholes, normal_cdf
from command_line import KESTRA, needs

with needs(KESTRA):
    import kestra

SPOT, RATE = 100.0, 0.03
EXPIRIES = [7 / 365, 30 / 365, 91 / 365, 0.5, 1.0, 2.0, 5.0]
VOLS = [0.05, 0.1, 0.2, 0.4, 0.8, 1.6, 3.0]
# Strikes at z standard deviations (vol * sqrt(expiry)) from the forward.
DEVIATIONS = [i / 4 for i in range(-12, 13)]


def grid():
    """Out-of-the-money options priced exactly: (columns, true vols, deviations)."""
    rows = []
    for expiry in EXPIRIES:
        for vol in VOLS:
            forward = SPOT * math.exp(RATE * expiry)
            for z in DEVIATIONS:
                strike = forward * math.exp(z * vol * math.sqrt(expiry))
                kind = "put" if strike < forward else "call"
                price = black_scholes(kind, SPOT, strike, expiry, RATE, vol)
                rows.append((SPOT, strike, expiry, RATE, price, kind, vol, abs(z)))
    columns = [list(c) for c in zip(*rows)]
    return columns[:6], columns[6], columns[7]


def normal_cdf_error():
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
    import reference

    xs = [i / 1000 for i in range(-10_000, 10_001)]
    absolute = max(abs(reference.norm_cdf(x) - normal_cdf(x)) for x in xs)
    print(f"normal distribution: largest absolute error {absolute:.1e} on [-10, 10]; "
          "relative error of the lower tail:")
    for x in (-3.0, -5.0, -7.0, -10.0, -20.0, -37.0):
        exact = normal_cdf(x)
        print(f"  at x = {x:5.1f}: {abs(reference.norm_cdf(x) - exact) / exact:.1e}")


def main(argv=None):
    argparse.ArgumentParser(description=__doc__,
                            formatter_class=argparse.RawDescriptionHelpFormatter).parse_args(argv)
    columns, true_vols, deviations = grid()
    vols = kestra.implied_vol(*columns)
    print(f"{len(vols)} options priced by the exact formula: {len(EXPIRIES)} expiries "
          f"(7 days to 5 years), vols {VOLS[0]:g} to {VOLS[-1]:g}, strikes up to "
          f"{DEVIATIONS[-1]:g} standard deviations from the forward")
    print(" within   solved   NaN   largest |vol - true vol|   median")
    for limit in (1.0, 2.0, 3.0):
        errors = [abs(v - t) for v, t, d in zip(vols, true_vols, deviations)
                  if d <= limit and not math.isnan(v)]
        nans = sum(math.isnan(v) for v, d in zip(vols, deviations) if d <= limit)
        print(f"  {limit:g} sd   {len(errors):6d}  {nans:4d}   {max(errors):24.1e}"
              f"   {statistics.median(errors):.1e}")
    unsolved = [t * math.sqrt(e) for v, t, e in zip(vols, true_vols, columns[2]) if math.isnan(v)]
    if unsolved:
        print(f"the {len(unsolved)} NaN all have a total volatility vol * sqrt(expiry) of "
              f"{min(unsolved):.2f} or more: there Newton's steps from the initial guess do not "
              "settle within 32 passes")
    normal_cdf_error()


if __name__ == "__main__":
    main()
