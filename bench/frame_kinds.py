"""How the container the kinds come in changes the time of one kestra_frame call.

kestra_frame.implied_vols on n options (the sample chain,
examples/data/sample_chain.csv, tiled), the numbers as NumPy float64 arrays
and the kinds in one container after another: NumPy arrays of text or of
objects, a list, pandas Series of each string dtype and a categorical, a
polars String Series, a pyarrow string array. Each takes turns with the same
call given the kinds as a NumPy bool array (is_put), which costs nothing to
read, the two in alternating order; each one's time is given beside that
call's (the median pair's), so that what the kinds cost to read shows on the
threads the call solves on. The figures on the docs' inputs page come from

    python bench/frame_kinds.py --options 1000000 --repeats 11 --threads 8

Needs: kestra_frame, NumPy, pandas, polars and pyarrow (the test suite's
environment has them: .venv/<version>/bin/python after scripts/test).
"""

import argparse
import pathlib
import sys

try:
    import numpy as np
    import pandas as pd
    import polars as pl
    import pyarrow as pa
except ImportError as missing:
    sys.exit(f"frame_kinds.py needs NumPy, pandas, polars and pyarrow ({missing}): "
             "pip install -r requirements/test.txt")

import kestra_frame
import turns

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
from option_table import NUMERIC, sample_table  # noqa: E402


def containers(kinds):
    """The kinds (a NumPy array of "call" and "put") in each container."""
    text = kinds.tolist()
    return {
        "NumPy bool array (is_put)": kinds == "put",
        "NumPy 'U' array": kinds.astype(str),
        "NumPy object array": kinds.astype(object),
        "Python list": text,
        "pandas str (Arrow-backed)": pd.Series(text, dtype="str"),
        "pandas object": pd.Series(text, dtype=object),
        "pandas category": pd.Series(text, dtype="category"),
        "polars String": pl.Series(text),
        "pyarrow string": pa.array(text),
    }


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--options", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=11)
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args(argv)

    table = sample_table(args.options)
    numbers = [np.ascontiguousarray(table[c].to_numpy(dtype=np.float64)) for c in NUMERIC]
    forms = containers(np.asarray(table["kind"].to_numpy(dtype=str)))
    solve = lambda kinds: kestra_frame.implied_vols(  # noqa: E731
        *numbers, kinds, threads=args.threads)
    flags = forms["NumPy bool array (is_put)"]
    expected = solve(flags).view(np.uint64)
    print(f"{args.options:,} options on {args.threads} threads, medians of {args.repeats} pairs; "
          "kinds as NumPy bools beside each")
    for name, kinds in forms.items():
        # Every container holds the same kinds, so every answer is the same.
        if not np.array_equal(np.asarray(solve(kinds)).view(np.uint64), expected):
            sys.exit(f"{name}: the answer differs from the one with bool kinds")
        base, own = turns.taking_turns(lambda: solve(flags), lambda k=kinds: solve(k), args.repeats)
        ratio, base_ns, own_ns = turns.median_pair(base, own)
        print(f"  {name:28s} {own_ns / 1e6:7.1f} ms  {ratio:5.2f}x the bools' {base_ns / 1e6:6.1f} ms")


if __name__ == "__main__":
    main()
