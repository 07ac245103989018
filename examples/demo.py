"""Implied volatilities for an option chain with kestra.

Solves the sample chain shipped in data/ and prints its volatility surface,
explains every NaN, measures throughput, solves a real SPX chain, and draws
the smiles when matplotlib is installed.
"""

import argparse
import csv
import math
import pathlib
import sys
import time

import kestra

DATA = pathlib.Path(__file__).with_name("data")


def read_csv(name):
    with (DATA / name).open(newline="") as f:
        return list(csv.DictReader(f))


def nan_reason(spot, strike, tte, rate, price, put):
    """Why an option can have no accepted volatility."""
    if not all(math.isfinite(v) for v in (spot, strike, tte, rate, price)) or min(spot, strike, tte) <= 0:
        return "invalid input"
    kd = strike * math.exp(-rate * tte)
    lower = max(kd - spot, 0.0) if put else max(spot - kd, 0.0)
    upper = kd if put else spot
    if price <= lower:
        return "price at or below intrinsic value"
    if price >= upper:
        return "price at or above the upper bound"
    return "volatility outside the accepted band (0.01, 5)"


def explain_nans(columns, vols):
    reasons = {}
    for spot, strike, tte, rate, price, kind, vol in zip(*columns, vols):
        if math.isnan(vol):
            why = nan_reason(spot, strike, tte, rate, price, kind == "put")
            reasons[why] = reasons.get(why, 0) + 1
    return reasons


def print_reasons(total, reasons):
    nans = sum(reasons.values())
    print(f"{total - nans} of {total} options solved, {nans} NaN:")
    for why, count in sorted(reasons.items(), key=lambda kv: -kv[1]):
        print(f"  {count:6d}  {why}")


def sample_chain():
    rows = read_csv("sample_chain.csv")
    columns = (
        [float(r["spot"]) for r in rows],
        [float(r["strike"]) for r in rows],
        [float(r["expiry"]) for r in rows],
        [float(r["rate"]) for r in rows],
        [float(r["price"]) for r in rows],
        [r["kind"] for r in rows],
    )
    vols = kestra.implied_vol(*columns)
    return rows, columns, vols


def print_surface(rows, vols):
    """Out-of-the-money volatilities in %: puts below spot, calls at and above."""
    expiries = sorted({float(r["expiry"]) for r in rows})
    strikes = sorted({float(r["strike"]) for r in rows})
    cell = {}
    for r, vol in zip(rows, vols):
        strike, spot = float(r["strike"]), float(r["spot"])
        if (r["kind"] == "put") == (strike < spot):
            cell[float(r["expiry"]), strike] = vol
    header = "strike " + "".join(f"{_expiry_label(e):>8}" for e in expiries)
    print(header)
    print("-" * len(header))
    for strike in strikes:
        line = f"{strike:6.1f} "
        for e in expiries:
            vol = cell.get((e, strike), math.nan)
            line += f"{'NaN':>8}" if math.isnan(vol) else f"{100 * vol:7.2f}%"
        print(line)


def _expiry_label(years):
    days = round(years * 365)
    return f"{days}d" if days < 365 else f"{years:g}y"


def accuracy(rows, vols):
    errors = [abs(v - float(r["true_vol"])) for r, v in zip(rows, vols) if not math.isnan(v)]
    return max(errors), sorted(errors)[len(errors) // 2]


def throughput(columns, n=1_000_000, repeats=3):
    """Options per second of one call on n options (the sample tiled), best of a few."""
    reps = -(-n // len(columns[0]))
    tiled = [(c * reps)[:n] for c in columns]
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        kestra.implied_vol(*tiled)
        best = min(best, time.perf_counter() - start)
    return n, best


def spx_chain(rate, dividend_yield):
    """Real SPX calls at the mid quote; the dividend yield goes into the spot."""
    rows = [r for r in read_csv("spx_chain.csv") if float(r["bid"]) > 0]
    tte = [float(r["time_to_maturity"]) for r in rows]
    columns = (
        [float(r["spot"]) * math.exp(-dividend_yield * t) for r, t in zip(rows, tte)],
        [float(r["strike"]) for r in rows],
        tte,
        [rate] * len(rows),
        [(float(r["bid"]) + float(r["ask"])) / 2 for r in rows],
        ["call"] * len(rows),
    )
    return rows, columns, kestra.implied_vol(*columns)


def atm_term_structure(columns, vols):
    """Per expiry, the solved volatility of the strike nearest the forward."""
    best = {}
    for spot, strike, tte, rate, _, _, vol in zip(*columns, vols):
        if math.isnan(vol):
            continue
        distance = abs(math.log(strike / (spot * math.exp(rate * tte))))
        if tte not in best or distance < best[tte][0]:
            best[tte] = (distance, strike, vol)
    return [(t, strike, vol) for t, (_, strike, vol) in sorted(best.items())]


def plot(sample, spx, path):
    try:
        import matplotlib
    except ImportError:
        print(f"(no plot: matplotlib is not installed; '{sys.executable} -m pip install matplotlib' "
              f"adds it, or install kestra with its 'plot' extra)")
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 2, figsize=(12, 4.5))
    for ax, (columns, vols, title) in zip(axes, (sample, spx)):
        by_expiry = {}
        for spot, strike, tte, rate, _, kind, vol in zip(*columns, vols):
            if not math.isnan(vol) and (kind == "put") == (strike < spot):
                by_expiry.setdefault(tte, []).append((math.log(strike / (spot * math.exp(rate * tte))), vol))
        for tte, points in sorted(by_expiry.items()):
            points.sort()
            ax.plot([k for k, _ in points], [100 * v for _, v in points], marker=".",
                    label=_expiry_label(tte))
        ax.set_title(title)
        ax.set_xlabel("log(strike / forward)")
        ax.set_ylabel("implied volatility (%)")
        ax.grid(alpha=0.3)
        ax.legend(fontsize="small", ncol=2)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)
    print(f"smiles drawn to {path}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--plot", type=pathlib.Path,
                        default=pathlib.Path(__file__).with_name("output") / "smile.png",
                        help="where to draw the smiles (PNG)")
    parser.add_argument("--spx-rate", type=float, default=0.04, help="rate assumed for SPX")
    parser.add_argument("--spx-dividend-yield", type=float, default=0.013,
                        help="continuous dividend yield assumed for SPX")
    args = parser.parse_args(argv)

    print("== Sample chain (spot 100, rate 3 %, prices on a 0.01 tick)\n")
    rows, columns, vols = sample_chain()
    print_surface(rows, vols)
    print()
    print_reasons(len(vols), explain_nans(columns, vols))
    worst, median = accuracy(rows, vols)
    print(f"against the smile the prices came from: median error {median:.1e}, largest {worst:.1e}"
          " (the tick rounding of the quotes, not the solver)")

    n, seconds = throughput(columns)
    print(f"\nthroughput: {n:,} options in {seconds * 1e3:.0f} ms, "
          f"{n / seconds / 1e6:.1f} million options/s ({seconds / n * 1e9:.0f} ns each)")

    print(f"\n== SPX calls at the mid quote (rate {args.spx_rate:g}, "
          f"dividend yield {args.spx_dividend_yield:g} as spot * exp(-q T))\n")
    _, spx_columns, spx_vols = spx_chain(args.spx_rate, args.spx_dividend_yield)
    print_reasons(len(spx_vols), explain_nans(spx_columns, spx_vols))
    print("\nat-the-money term structure:")
    for tte, strike, vol in atm_term_structure(spx_columns, spx_vols):
        print(f"  {round(tte * 365):5d} days  strike {strike:7.0f}  {100 * vol:6.2f}%")
    print()
    plot((columns, vols, "sample chain"), (spx_columns, spx_vols, "SPX calls"), args.plot)


if __name__ == "__main__":
    main()
