"""Calls that kestra_frame's types must accept, and mistakes that they must reject.

Not a test module: test_typing.py has mypy check it with --warn-unused-ignores,
so a good call that the types reject is an error, and so is a mistake (marked
with the error code it must raise) that they let through. The annotated
assignments check the result types.
"""

from typing import assert_type

import numpy as np
import numpy.typing as npt
import pandas as pd
import polars as pl

import kestra_frame as kf
from kestra_frame import NanReason

# With its dtype given, so that NumPy's types say float64, not Any (an Any
# argument would make the result Any too).
S = np.array([100.0, 100.0], dtype=np.float64)
K = np.array([100.0, 110.0], dtype=np.float64)
kinds = np.array(["call", "put"], dtype=np.str_)

vols: npt.NDArray[np.float64] = kf.implied_vols(S, K, 1.0, 0.05, [10.45, 12.0], kinds)
kf.implied_vols(100, [100.0, None], 1, 0, 10.0, "c", dividend_yield=0.01)
kf.implied_vols(S, K, np.float64(1.0), 0.05, S / 10, [True, False])
codes: npt.NDArray[np.str_] = kf.nan_reasons(S, K, 1.0, 0.05, S / 10, "call")

frame = pd.DataFrame({"spot": S, "strike": K, "tte": 1.0, "rate": 0.05, "price": 9.0,
                      "kind": kinds})
series: "pd.Series[float]" = kf.implied_vols(frame["spot"], frame["strike"], 1.0, 0.05,
                                             frame["price"], frame["kind"])
frame["vol"] = kf.frame_implied_vols(frame)
reasons: "pd.Series[str]" = kf.frame_nan_reasons(frame, rate=0.0, kinds="kind")

polars_frame = pl.from_pandas(frame)
polars_vols: pl.Series = kf.frame_implied_vols(polars_frame, dividend_yield=0.013)
polars_too: pl.Series = kf.implied_vols(polars_frame["spot"], 100.0, 1.0, 0.0, 9.0, True)

both: tuple[npt.NDArray[np.float64], npt.NDArray[np.str_]] = kf.implied_vols(
    S, K, 1.0, 0.05, S / 10, kinds, with_reasons=True, threads=2)
grid = kf.implied_vols(100.0, [[90.0], [110.0]], [0.25, 1.0], 0.03, [[11.0, 14.0], [1.0, 6.0]], "C")
kf.nan_reasons(100.0, [[90.0], [110.0]], 1.0, 0.03, 10.0, [["c"], ["p"]])
kf.implied_vols(S, K, 1.0, 0.05, 10.45, "c", forward=None)
kf.greeks(S, K, 1.0, 0.05, 0.2, "c", forward=None)
kf.frame_prices(frame, spot=None, forward="spot", vol=0.2)


def maybe_with_reasons(with_reasons: bool) -> object:
    return kf.implied_vols(S, K, 1.0, 0.05, 10.45, "c", with_reasons=with_reasons)


# The result's type follows the inputs' containers in every form: a forward in
# place of the spot, and the reasons beside the vols. (A DataFrame's column is
# a Series[Any], which would make the result Any.)
F = S
F_column: "pd.Series[float]" = pd.Series(F)
assert_type(kf.implied_vols(strike=K, tte=1.0, rate=0.05, price=9.0, kinds="c", forward=F),
            npt.NDArray[np.float64])
assert_type(kf.implied_vols(strike=K, tte=1.0, rate=0.05, price=9.0, kinds="c", forward=F,
                            with_reasons=True),
            tuple[npt.NDArray[np.float64], npt.NDArray[np.str_]])
assert_type(kf.implied_vols(strike=80.0, tte=0.5, rate=0.03, price=4.89, kinds="c",
                            forward=F_column), "pd.Series[float]")
assert_type(kf.implied_vols(strike=80.0, tte=0.5, rate=0.03, price=4.89, kinds="c",
                            forward=polars_frame["spot"], with_reasons=True),
            tuple[pl.Series, pl.Series])
assert_type(kf.implied_vols(F_column, 100.0, 1.0, 0.05, 9.0, "c", with_reasons=True),
            "tuple[pd.Series[float], pd.Series[str]]")
assert_type(kf.implied_vols(polars_frame["spot"], 100.0, 1.0, 0.05, 9.0, "c", with_reasons=True),
            tuple[pl.Series, pl.Series])
assert_type(kf.nan_reasons(strike=K, tte=1.0, rate=0.05, price=9.0, kinds="c", forward=F),
            npt.NDArray[np.str_])
assert_type(kf.nan_reasons(polars_frame["spot"], 100.0, 1.0, 0.05, 9.0, "c"), pl.Series)
assert_type(kf.prices(strike=K, tte=1.0, rate=0.05, vol=0.2, kinds="c", forward=F),
            npt.NDArray[np.float64])
assert_type(kf.prices(strike=K, tte=1.0, rate=0.05, vol=0.2, kinds="c", forward=F_column),
            "pd.Series[float]")
assert_type(kf.greeks(strike=K, tte=1.0, rate=0.05, vol=0.2, kinds="c", forward=F),
            dict[str, npt.NDArray[np.float64]])
assert_type(kf.greeks(strike=K, tte=1.0, rate=0.05, vol=0.2, kinds="c", forward=F_column),
            pd.DataFrame)
assert_type(kf.greeks(strike=K, tte=1.0, rate=0.05, vol=0.2, kinds="c",
                      forward=polars_frame["spot"]), pl.DataFrame)
assert_type(kf.frame_nan_reasons(polars_frame), pl.Series)
assert_type(kf.frame_greeks(polars_frame, vol=0.2), pl.DataFrame)
assert_type(kf.frame_greeks(frame, forward="spot", vol=0.2), pd.DataFrame)
assert_type(kf.frame_prices(polars_frame, spot=None, forward="spot", vol=0.2), pl.Series)
# None in the spot's place, the rest by position.
kf.implied_vols(None, 80.0, 0.5, 0.03, 4.89, "c", forward=80.0)
kf.greeks(None, 80.0, 0.5, 0.03, 0.2, "c", forward=80.0)
kf.implied_vols(S, K, 1.0, 0.05, 10.45, "c", threads=np.int64(2))
kf.implied_vols(S, K, 1.0, 0.05, 9.0, ["C", "puts"], unknown_kinds="call")
kf.frame_implied_vols(polars_frame, forward="spot", threads=None)
version: str = kf.__version__
price: npt.NDArray[np.float64] = kf.prices(S, K, 1.0, 0.05, 0.2, kinds)
table: dict[str, npt.NDArray[np.float64]] = kf.greeks(S, K, 1.0, 0.05, 0.2, kinds)
frame_table: pd.DataFrame = kf.greeks(frame["spot"], K, 1.0, 0.05, 0.2, frame["kind"])
frame["delta"] = kf.frame_greeks(frame, vol=0.2)["delta"]
polars_prices: pl.Series = kf.frame_prices(polars_frame, vol=0.2)

code: str = NanReason.BELOW_INTRINSIC
words: str = NanReason("unsettled").description
low: float = kf.SIGMA_ACCEPT_LOW

kf.implied_vols("100", K, 1.0, 0.05, 10.0, "c")  # type: ignore[arg-type]
kf.implied_vols(S, K, 1.0, 0.05, 10.0)  # type: ignore[call-overload]
kf.implied_vols(S, K, 1.0, 0.05, 10.0, 1)  # type: ignore[call-overload]
kf.implied_vols(S, K, 1.0, 0.05, 10.0, "c", 0.01)  # type: ignore[call-overload]
kf.implied_vols(S, K, 1.0, 0.05, 10.0, "c", q=0.01)  # type: ignore[call-overload]
wrong: list[float] = kf.implied_vols(S, K, 1.0, 0.05, 10.0, "c")  # type: ignore[assignment]
array_not_series: "pd.Series[float]"
array_not_series = kf.implied_vols(S, K, 1.0, 0.05, 10.0, "c")  # type: ignore[assignment]
kf.frame_implied_vols(frame, spot=[100.0])  # type: ignore[call-overload]
kf.frame_implied_vols(frame, kinds=1.0)  # type: ignore[call-overload]
kf.frame_implied_vols(frame, kind="kind")  # type: ignore[call-overload]
kf.implied_vols(S, K, 1.0, 0.05, 10.0, "c", unknown_kinds="ignore")  # type: ignore[call-overload]
kf.implied_vols(S, K, 1.0, 0.05, 10.0, "c", threads=1.5)  # type: ignore[call-overload]
kf.frame_implied_vols({"spot": [1.0]})  # type: ignore[call-overload]
kf.frame_implied_vols(frame, "spot")  # type: ignore[call-overload]
kf.NanReason.MISSING  # type: ignore[attr-defined]  # noqa: B018
kf.greeks(S, K, 1.0, 0.05, 0.2)  # type: ignore[call-overload]
kf.prices(S, K, 1.0, 0.05, 0.2, "c", price=10.0)  # type: ignore[call-overload]
kf.frame_implied_vols(frame, spot="spot", forward="spot")  # type: ignore[call-overload]
kf.frame_implied_vols(frame, forward="spot", dividend_yield=0.01)  # type: ignore[call-overload]
kf.frame_prices(frame, spot=None, vol=0.2)  # type: ignore[call-overload]
kf.implied_vols(strike=K, tte=1.0, rate=0.05, price=9.0, forward=F)  # type: ignore[call-overload]
kf.greeks(strike=K, tte=1.0, rate=0.05, vol=0.2, kinds="c", forward=F,  # type: ignore[call-overload]
          dividend_yield=0.01)
