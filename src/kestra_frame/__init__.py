"""kestra for arrays and DataFrames.

kestra.implied_vol takes six sequences and returns a list. kestra_frame takes
NumPy arrays, scalars, pandas and polars Series and pyarrow arrays, broadcasts
them by NumPy's rules, applies a continuous dividend yield, and returns an
array, or a Series on the inputs' index; nan_reasons says why an option has
no volatility. The answers are kestra's own, bit for bit: this module only
converts what goes in and what comes out. It needs NumPy; pandas, polars and
pyarrow are used only when their objects are passed in.
"""

try:
    import numpy  # noqa: F401
except ModuleNotFoundError:
    raise ModuleNotFoundError(
        "kestra_frame needs NumPy: pip install numpy, or install kestra with its frame extra "
        "(kestra-iv[frame])", name="numpy") from None

from ._api import frame_implied_vols, frame_nan_reasons, implied_vols, nan_reasons
from ._reasons import SIGMA_ACCEPT_HIGH, SIGMA_ACCEPT_LOW, NanReason

__all__ = [
    "NanReason",
    "SIGMA_ACCEPT_HIGH",
    "SIGMA_ACCEPT_LOW",
    "frame_implied_vols",
    "frame_nan_reasons",
    "implied_vols",
    "nan_reasons",
]
