"""Option tables as pandas DataFrames, and kestra on one of them.

A table has one row per option and the columns spot, strike, tte, rate,
price (floats) and kind (str). Used by dask_chain.py.

Needs: kestra and pandas.
"""

import pathlib
import sys

try:
    import pandas as pd
except ImportError:
    sys.exit("option_table.py needs pandas: pip install -r requirements/examples.txt")

import kestra

SAMPLE = pathlib.Path(__file__).with_name("data") / "sample_chain.csv"
NUMERIC = ["spot", "strike", "tte", "rate", "price"]


def solve_frame(options: pd.DataFrame) -> pd.Series:
    """The implied vols of a table: one kestra call on its columns."""
    # NumPy arrays convert faster than the Series themselves or their lists.
    vols = kestra.implied_vol(*(options[c].to_numpy() for c in NUMERIC), options["kind"].to_numpy())
    return pd.Series(vols, index=options.index, name="vol", dtype="float64")


def sample_table(n: int) -> pd.DataFrame:
    """The sample chain tiled to n options."""
    chain = pd.read_csv(SAMPLE).rename(columns={"expiry": "tte"})[[*NUMERIC, "kind"]]
    reps = -(-n // len(chain))
    return pd.concat([chain] * reps, ignore_index=True).iloc[:n]
