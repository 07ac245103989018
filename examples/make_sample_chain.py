"""Makes the sample chain, a synthetic chain priced from a volatility smile, as
CSV: to standard output, or to the file --out names.

The prices come from the exact Black-Scholes formula (math.erfc), not from
kestra, and are rounded to a 0.01 tick, so a few far-from-the-money quotes
land on or outside the no-arbitrage bounds, as real quotes do. The output is
the same on every run: it is the file shipped as examples/data/sample_chain.csv,
which --out examples/data/sample_chain.csv writes again.

Needs: nothing beyond Python (black_scholes.py beside it).

    python examples/make_sample_chain.py [--out PATH]
"""

import argparse
import csv
import math
import pathlib
import sys

from black_scholes import black_scholes

SPOT = 100.0
RATE = 0.03
EXPIRIES = [7 / 365, 30 / 365, 91 / 365, 182 / 365, 1.0, 2.0]
STRIKES = [60.0 + 5.0 * i for i in range(17)]


def smile(strike, expiry):
    """A skewed smile in log-moneyness, flattening with time."""
    forward = SPOT * math.exp(RATE * expiry)
    k = math.log(strike / forward) / math.sqrt(expiry)
    return 0.18 + 0.02 * math.sqrt(expiry) - 0.08 * k + 0.05 * k * k


def write_chain(f):
    """Writes the chain's CSV to the text file f, opened with newline=""."""
    writer = csv.writer(f)
    writer.writerow(["expiry", "strike", "kind", "price", "spot", "rate", "true_vol"])
    for expiry in EXPIRIES:
        for strike in STRIKES:
            sigma = min(max(smile(strike, expiry), 0.05), 3.0)
            for kind in ("call", "put"):
                price = round(black_scholes(kind, SPOT, strike, expiry, RATE, sigma), 2)
                writer.writerow([repr(expiry), strike, kind, f"{price:.2f}", SPOT, RATE,
                                 f"{sigma:.6f}"])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=pathlib.Path, metavar="PATH",
                        help="the CSV file to write (default: standard output)")
    args = parser.parse_args(argv)
    if args.out is None:
        # The csv module ends its lines itself, with \r\n, as in the shipped file.
        sys.stdout.reconfigure(newline="")
        write_chain(sys.stdout)
        return
    with args.out.open("w", newline="") as f:
        write_chain(f)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
