"""Implied volatilities for an option chain with kestra.

Solves the sample chain shipped in data/ and prints its volatility surface,
explains every NaN, solves a real SPX chain of calls, and draws the smiles of
both to a PNG, out of the money: puts below the forward and calls above it.
The SPX file holds calls only: the puts are made from them by put-call
parity, the quotes with a zero bid are left out, and the panel shows 8 of the
19 expiries and the strikes from 0.5 to 1.5 times the forward. With
--throughput N it also times one call on N options.

Needs: kestra and kestra_frame, which needs NumPy (kestra's frame extra);
matplotlib for the plot (kestra's plot extra). scripts/demo runs it in an
environment that has them.
"""

import argparse
import csv
import math
import pathlib
import shlex
import sys
import time

from command_line import FRAME, needs

with needs(f"{FRAME}, or run scripts/demo"):
    import kestra
    import kestra_frame

DATA = pathlib.Path(__file__).with_name("data")
# The SPX panel's strikes, relative to the forward: the chain's reach from 0.03
# to 2.3 times it would leave the smiles near the money a flat line.
SPX_STRIKES = (0.5, 1.5)


def read_csv(name):
    with (DATA / name).open(newline="") as f:
        return list(csv.DictReader(f))


def count_reasons(codes):
    """How many options have each reason for a NaN (kestra_frame.nan_reasons' codes)."""
    counts = {}
    for code in codes:
        if code != kestra_frame.NanReason.OK:
            counts[code] = counts.get(code, 0) + 1
    return counts


def print_reasons(total, counts):
    nans = sum(counts.values())
    print(f"{total - nans:,} of {total:,} options solved, {nans:,} NaN:")
    for code, count in sorted(counts.items(), key=lambda kv: -kv[1]):
        print(f"  {count:6d}  {code:18s} {kestra_frame.NanReason(code).description}")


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
    return rows, columns, vols, count_reasons(kestra_frame.nan_reasons(*columns))


def forward(spot, tte, rate):
    return spot * math.exp(rate * tte)


def out_of_the_money(kind, strike, forward):
    """Puts below the forward, calls at and above it."""
    return (kind == "put") == (strike < forward)


def print_surface(rows, vols):
    """Out-of-the-money volatilities in %."""
    expiries = sorted({float(r["expiry"]) for r in rows})
    strikes = sorted({float(r["strike"]) for r in rows})
    cell = {}
    for r, vol in zip(rows, vols):
        strike, tte = float(r["strike"]), float(r["expiry"])
        if out_of_the_money(r["kind"], strike, forward(float(r["spot"]), tte, float(r["rate"]))):
            cell[tte, strike] = vol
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
    return f"{days}d" if days < 365 else f"{years:.3g}y"


def accuracy(rows, columns, vols, half_tick=0.005):
    """How far the solved vols are from the smile, and whether the tick explains it.

    A quote rounded to the tick only pins the volatility down to the range that
    quote - half_tick to quote + half_tick implies; kestra solves both ends of
    that range too, and the smile's volatility should fall inside it.
    """
    spot, strike, tte, rate, price, kinds = columns
    low = kestra.implied_vol(spot, strike, tte, rate, [p - half_tick for p in price], kinds)
    high = kestra.implied_vol(spot, strike, tte, rate, [p + half_tick for p in price], kinds)
    errors, inside = [], 0
    for r, vol, lo, hi in zip(rows, vols, low, high):
        if math.isnan(vol):
            continue
        true_vol = float(r["true_vol"])
        errors.append(abs(vol - true_vol))
        # A NaN end is off the band or past a bound: that side is open.
        inside += (math.isnan(lo) or lo <= true_vol) and (math.isnan(hi) or true_vol <= hi)
    errors.sort()
    return errors[len(errors) // 2], errors[-1], inside, len(errors)


def throughput(columns, n, repeats=3):
    """Options per second of one call on n options (the sample tiled), best of a few."""
    reps = -(-n // len(columns[0]))
    tiled = [(c * reps)[:n] for c in columns]
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        kestra.implied_vol(*tiled)
        best = min(best, time.perf_counter() - start)
    return n, best


def spx_quotes():
    """The SPX chain's quotes, and those with a bid: a zero bid leaves no price
    to solve for, its mid being half the ask."""
    quotes = read_csv("spx_chain.csv")
    return quotes, [r for r in quotes if float(r["bid"]) > 0]


def spx_chain(rate, dividend_yield):
    """Real SPX calls with a bid, at the mid quote, solved by kestra_frame with one
    rate and a dividend yield for all; the columns hold the spot less the
    dividends, S·e^(−qT), which kestra was given and the forward is made from."""
    rows = spx_quotes()[1]
    spot = [float(r["spot"]) for r in rows]
    strike = [float(r["strike"]) for r in rows]
    tte = [float(r["time_to_maturity"]) for r in rows]
    price = [(float(r["bid"]) + float(r["ask"])) / 2 for r in rows]
    arguments = (spot, strike, tte, rate, price, "call")
    vols = kestra_frame.implied_vols(*arguments, dividend_yield=dividend_yield)
    codes = kestra_frame.nan_reasons(*arguments, dividend_yield=dividend_yield)
    columns = ([s * math.exp(-(dividend_yield * t)) for s, t in zip(spot, tte)], strike, tte,
               [rate] * len(rows), price, ["call"] * len(rows))
    return rows, columns, vols.tolist(), count_reasons(codes)


def out_of_the_money_by_parity(columns):
    """A chain of calls as out-of-the-money options: where the strike is below the
    forward, the put that put-call parity gives for the call, P = C - S + K·e^(−rT)
    (S the spot already less the dividends), and the call itself elsewhere."""
    spot, strike, tte, rate, price, _ = columns
    kinds, prices = [], []
    for s, k, t, r, c in zip(spot, strike, tte, rate, price):
        put = k < forward(s, t, r)
        kinds.append("put" if put else "call")
        prices.append(c - s + k * math.exp(-(r * t)) if put else c)
    return spot, strike, tte, rate, prices, kinds


def atm_term_structure(columns, vols):
    """Per expiry, the solved volatility of the strike nearest the forward."""
    best = {}
    for spot, strike, tte, rate, _, _, vol in zip(*columns, vols):
        if math.isnan(vol):
            continue
        distance = abs(math.log(strike / forward(spot, tte, rate)))
        if tte not in best or distance < best[tte][0]:
            best[tte] = (distance, strike, vol)
    return [(t, strike, vol) for t, (_, strike, vol) in sorted(best.items())]


def smile_points(columns, vols, strikes=(0.0, math.inf)):
    """Per expiry, the solved out-of-the-money options as (log(strike / forward), vol),
    where the forward is spot * exp(rate * tte) with the spot the call was given
    (for SPX already less the dividends); only strikes from strikes[0] to
    strikes[1] times the forward."""
    by_expiry = {}
    for spot, strike, tte, rate, _, kind, vol in zip(*columns, vols):
        f = forward(spot, tte, rate)
        if (not math.isnan(vol) and out_of_the_money(kind, strike, f)
                and strikes[0] <= strike / f <= strikes[1]):
            by_expiry.setdefault(tte, []).append((math.log(strike / f), vol))
    return by_expiry


def shown_expiries(expiries, most=8):
    """At most `most` of the expiries, the nearest and the farthest among them and
    the rest evenly spaced by rank, so that the plot stays legible."""
    if len(expiries) <= most:
        return expiries
    return sorted({expiries[round(i * (len(expiries) - 1) / (most - 1))] for i in range(most)})


def plot(sample, spx, path):
    """Draws the smiles of the two chains side by side; sample and spx are
    (columns, vols, title, assumptions, strikes), each with both kinds out of the
    money, strikes the range shown relative to the forward (or None: all)."""
    try:
        import matplotlib
    except ImportError:
        # kestra is installed from this clone; the name alone would fetch an
        # unrelated package from PyPI.
        plot_extra = shlex.quote(f"{pathlib.Path(__file__).resolve().parents[1]}[plot]")
        print("(no plot: matplotlib is not installed. To draw the smiles, add it with\n"
              f"   {sys.executable} -m pip install 'matplotlib>=3.8,<4'\n"
              " or install kestra with its plot extra,\n"
              f"   {sys.executable} -m pip install {plot_extra}\n"
              " and run the demo again; scripts/demo does all this)")
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 2, figsize=(12, 5))
    for ax, (columns, vols, title, assumptions, strikes) in zip(axes, (sample, spx)):
        by_expiry = smile_points(columns, vols, *([strikes] if strikes else []))
        expiries = sorted(by_expiry)
        shown = shown_expiries(expiries)
        colours = plt.get_cmap("viridis")
        for i, tte in enumerate(shown):
            points = sorted(by_expiry[tte])
            ax.plot([k for k, _ in points], [100 * v for _, v in points], marker=".", markersize=3,
                    color=colours(i / max(len(shown) - 1, 1)), label=_expiry_label(tte))
        which = (f"{len(shown)} of its {len(expiries)} expiries, evenly spaced by rank from the "
                 "nearest to the farthest" if len(shown) < len(expiries)
                 else f"all {len(expiries)} expiries")
        ax.set_title(f"{title}\n{which}\n{assumptions}", fontsize="medium")
        ax.set_xlabel("log(strike / forward)" + (
            f", strikes {strikes[0]:g} to {strikes[1]:g} × the forward" if strikes else ""))
        ax.set_ylabel("implied volatility (%)")
        ax.grid(alpha=0.3)
        ax.legend(title="expiry", fontsize="small", title_fontsize="small", ncol=2)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)
    print(f"smiles drawn to {path.resolve()}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--plot", type=pathlib.Path,
                        default=pathlib.Path(__file__).with_name("output") / "smile.png",
                        metavar="PATH", help="where to draw the smiles, as a PNG "
                                             "(default: examples/output/smile.png)")
    parser.add_argument("--throughput", type=int, default=0, metavar="N",
                        help="also time one call on N options, the sample chain tiled "
                             "(for example 1000000; off by default)")
    parser.add_argument("--spx-rate", type=float, default=0.04, help="rate assumed for SPX")
    parser.add_argument("--spx-dividend-yield", type=float, default=0.013,
                        help="continuous dividend yield assumed for SPX")
    args = parser.parse_args(argv)

    print("== Sample chain (spot 100, rate 3 %, prices on a 0.01 tick)\n")
    rows, columns, vols, reasons = sample_chain()
    print_surface(rows, vols)
    print()
    print_reasons(len(vols), reasons)
    median, worst, inside, solved = accuracy(rows, columns, vols)
    print(f"against the smile the prices came from: median error {median:.1e}, largest {worst:.1e};\n"
          f"  for {inside} of {solved} the smile's volatility lies within what the quote +/- half a\n"
          "  tick allows: the error is the tick's, not the solver's")

    if args.throughput > 0:
        n, seconds = throughput(columns, args.throughput)
        print(f"\nthroughput: {n:,} options in {seconds * 1e3:.0f} ms, "
              f"{n / seconds / 1e6:.1f} million options/s ({seconds / n * 1e9:.0f} ns each, "
              "best of 3)")

    print(f"\n== SPX calls at the mid quote (rate {args.spx_rate:g}, "
          f"dividend yield {args.spx_dividend_yield:g} as spot * exp(-q T))\n")
    quotes, with_bid = spx_quotes()
    print(f"{len(quotes):,} quotes, of which {len(quotes) - len(with_bid)} have a zero bid and are "
          "left out:\n  their mid, half the ask, is no price anyone offered to trade at")
    _, spx_columns, spx_vols, spx_reasons = spx_chain(args.spx_rate, args.spx_dividend_yield)
    print_reasons(len(spx_vols), spx_reasons)
    print("\nat-the-money term structure:")
    for tte, strike, vol in atm_term_structure(spx_columns, spx_vols):
        print(f"  {round(tte * 365):5d} days  strike {strike:7.0f}  {100 * vol:6.2f}%")
    print()
    wings = out_of_the_money_by_parity(spx_columns)
    plot((columns, vols, "sample chain: puts below the forward, calls above",
          "spot 100, rate 3 %, no dividends; quotes on a 0.01 tick", None),
         (wings, kestra.implied_vol(*wings),
          "SPX: puts from the calls by put–call parity below the forward, calls above",
          f"mid quotes; assumed: rate {100 * args.spx_rate:g} %, dividend yield "
          f"{100 * args.spx_dividend_yield:g} % (spot × exp(−qT))", SPX_STRIKES),
         args.plot)


if __name__ == "__main__":
    main()
