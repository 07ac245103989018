"""kestra for arrays and DataFrames.

kestra.implied_vol takes six sequences and returns a list. kestra_frame takes
NumPy arrays, scalars, pandas and polars Series and pyarrow arrays, broadcasts
them by NumPy's rules, applies a continuous dividend yield or a forward price,
and returns an array, or a Series on the inputs' index; nan_reasons says why
an option has no volatility, and prices and greeks price options at given
volatilities. Its native core runs kestra's own engine on the
arrays in place, with the GIL released and on several threads, so the answers
are kestra's own, bit for bit. It needs NumPy; pandas, polars and pyarrow are
used only when their objects are passed in.
"""

import importlib.metadata

try:
    import numpy  # noqa: F401
except ModuleNotFoundError:
    raise ModuleNotFoundError(
        "kestra_frame needs NumPy: pip install numpy, or install kestra with its frame extra "
        "(kestra-iv[frame])", name="numpy") from None

from ._api import implied_vols, nan_reasons
from ._frames import frame_implied_vols, frame_nan_reasons
from ._pricing import frame_greeks, frame_prices, greeks, prices
from ._reasons import SIGMA_ACCEPT_HIGH, SIGMA_ACCEPT_LOW, NanReason

__version__: str = importlib.metadata.version("kestra-iv")

__all__ = [
    "NanReason",
    "SIGMA_ACCEPT_HIGH",
    "SIGMA_ACCEPT_LOW",
    "frame_greeks",
    "frame_implied_vols",
    "frame_nan_reasons",
    "frame_prices",
    "greeks",
    "implied_vols",
    "nan_reasons",
    "prices",
]
