"""How the way columns are passed changes the time of one kestra call.

One call on n options (the sample chain, examples/data/sample_chain.csv, tiled),
with the columns given as Python lists, NumPy arrays, pandas Series, pyarrow
arrays, or converted from Series or Arrow columns just before the call. The
ways take turns on every run, each way beside a call from the lists, the two
in alternating order; each one's time is given relative to that neighbouring
call from the lists (the median over the runs of the ratio), so that a
machine whose speed drifts slows the two alike. The figures on the docs' inputs page come from

    python bench/input_speed.py --options 1000000 --repeats 9

Needs: kestra, NumPy, pandas and pyarrow (the test suite's environment has them:
.venv/<version>/bin/python after scripts/test).
"""

import argparse
import pathlib
import statistics
import sys
import time

try:
    import numpy as np
    import pandas as pd  # noqa: F401 - table.to_pandas() needs it
    import pyarrow as pa
except ImportError as missing:
    sys.exit(f"input_speed.py needs NumPy, pandas and pyarrow ({missing}): "
             "pip install -r requirements/examples.txt")

import kestra

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
from option_table import NUMERIC, sample_table  # noqa: E402


def ways(table):
    """Each way of passing the table's columns, as a call to time."""
    lists = [table[c].tolist() for c in NUMERIC] + [table["kind"].tolist()]
    arrays = [table[c].to_numpy() for c in NUMERIC] + [np.asarray(table["kind"].to_numpy())]
    arrow = pa.Table.from_pandas(table, preserve_index=False)
    columns = lambda: [table[c] for c in NUMERIC] + [table["kind"]]  # noqa: E731
    return {
        "Python lists": lambda: kestra.implied_vol(*lists),
        "NumPy float64 arrays, kinds as an object array": lambda: kestra.implied_vol(*arrays),
        "Series.to_numpy() of each column, at the call": lambda: kestra.implied_vol(
            *(s.to_numpy() for s in columns())),
        "Series.tolist() of each column, at the call": lambda: kestra.implied_vol(
            *(s.tolist() for s in columns())),
        "the pandas Series themselves": lambda: kestra.implied_vol(*columns()),
        "Arrow columns' to_numpy(), at the call": lambda: kestra.implied_vol(
            *(arrow[c].to_numpy() for c in NUMERIC), arrow["kind"].to_numpy()),
        "Arrow numeric columns themselves, kinds to_pylist()": lambda: kestra.implied_vol(
            *(arrow[c] for c in NUMERIC), arrow["kind"].to_pylist()),
    }


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--options", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args(argv)

    calls = ways(sample_table(args.options))
    expected = np.asarray(calls["Python lists"]()).view(np.uint64)
    for name, call in calls.items():
        # Every way reads the same doubles, so every answer is the same.
        if not np.array_equal(np.asarray(call()).view(np.uint64), expected):
            sys.exit(f"{name}: the answer differs from the lists'")
    def timed(call):
        start = time.perf_counter()
        call()
        return time.perf_counter() - start

    times = {name: [] for name in calls}
    ratios = {name: [] for name in calls}
    for run in range(args.repeats):
        for name, call in calls.items():
            if name == "Python lists":
                times[name].append(timed(call))
                ratios[name].append(1.0)
                continue
            # The way and a call from the lists next to each other, in turn first.
            if run % 2 == 0:
                own, lists = timed(call), timed(calls["Python lists"])
            else:
                lists, own = timed(calls["Python lists"]), timed(call)
            times[name].append(own)
            ratios[name].append(own / lists)

    print(f"{args.options:,} options, medians of {args.repeats} runs")
    for name, t in times.items():
        ratio = statistics.median(ratios[name])
        print(f"  {name:60s} {statistics.median(t) * 1e3:7.0f} ms  {ratio:6.2f}x the lists' time")


if __name__ == "__main__":
    main()
