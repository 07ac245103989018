"""Option tables as pandas DataFrames.

A table has one row per option and the columns spot, strike, tte, rate,
price (floats) and kind (str). Used by the scale-out example and the bench.

Needs: pandas (pip install -r requirements/examples.txt).
"""

import pathlib
import sys

try:
    import pandas as pd
except ImportError:
    sys.exit("option_table.py needs pandas: pip install -r requirements/examples.txt")

SAMPLE = pathlib.Path(__file__).with_name("data") / "sample_chain.csv"
NUMERIC = ["spot", "strike", "tte", "rate", "price"]


def sample_table(n: int) -> pd.DataFrame:
    """The sample chain tiled to n options."""
    chain = pd.read_csv(SAMPLE).rename(columns={"expiry": "tte"})[[*NUMERIC, "kind"]]
    reps = -(-n // len(chain))
    return pd.concat([chain] * reps, ignore_index=True).iloc[:n]


if __name__ == "__main__":  # a module: run alone, it shows this help
    from command_line import module_help
    module_help(__doc__)
