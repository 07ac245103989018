"""Option tables as pandas DataFrames, and kestra on one of them.

A table has one row per option and the columns spot, strike, tte, rate,
price (floats) and kind (str).
"""

import csv
import pathlib

import pandas as pd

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
    with SAMPLE.open(newline="") as f:
        rows = list(csv.DictReader(f))
    chain = pd.DataFrame({
        "spot": [float(r["spot"]) for r in rows],
        "strike": [float(r["strike"]) for r in rows],
        "tte": [float(r["expiry"]) for r in rows],
        "rate": [float(r["rate"]) for r in rows],
        "price": [float(r["price"]) for r in rows],
        "kind": [r["kind"] for r in rows],
    })
    reps = -(-n // len(chain))
    return pd.concat([chain] * reps, ignore_index=True).iloc[:n]
