"""How the way columns are passed changes the time of one kestra call.

One call on n options of the sample chain, with the columns given as Python
lists, NumPy arrays, pandas Series, or converted from Series just before the
call. The ways take turns on every run; each one's time is given relative to
the lists (median over the runs of the ratio).

    python examples/input_speed.py --options 1000000 --repeats 7
"""

import argparse
import statistics
import time

import kestra
from option_table import NUMERIC, sample_table


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--options", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args(argv)

    table = sample_table(args.options)
    lists = [table[c].tolist() for c in NUMERIC] + [table["kind"].tolist()]
    arrays = [table[c].to_numpy() for c in NUMERIC] + [table["kind"].to_numpy()]
    ways = {
        "Python lists": lambda: kestra.implied_vol(*lists),
        "NumPy arrays (kinds as an object array)": lambda: kestra.implied_vol(*arrays),
        "Series.to_numpy() at the call": lambda: kestra.implied_vol(
            *(table[c].to_numpy() for c in NUMERIC), table["kind"].to_numpy()),
        "Series.tolist() at the call": lambda: kestra.implied_vol(
            *(table[c].tolist() for c in NUMERIC), table["kind"].tolist()),
        "pandas Series themselves": lambda: kestra.implied_vol(
            *(table[c] for c in NUMERIC), table["kind"]),
    }
    times = {name: [] for name in ways}
    for _ in range(args.repeats):
        for name, call in ways.items():
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)

    base = times["Python lists"]
    print(f"{args.options:,} options, medians of {args.repeats} runs")
    for name, t in times.items():
        ratio = statistics.median(x / b for x, b in zip(t, base))
        print(f"  {name:42s} {statistics.median(t) * 1e3:6.0f} ms  {ratio:5.2f}x the lists' time")


if __name__ == "__main__":
    main()
