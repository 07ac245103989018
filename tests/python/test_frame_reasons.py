"""kestra_frame.nan_reasons: "ok" exactly where kestra solves, kestra's own
screening at every boundary (one ulp either side), the band's edges placed by
kestra's own price, and the codes in the inputs' shape or on their index."""

import math
import pathlib

import numpy as np
import pytest

import kestra
import reference

pd = pytest.importorskip("pandas")
pl = pytest.importorskip("polars")
import kestra_frame as kf  # noqa: E402
from kestra_frame import NanReason  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA_DIRS = [ROOT / "examples" / "data", ROOT.parent / "shared" / "data"]
up, down = (lambda x: math.nextafter(x, math.inf)), (lambda x: math.nextafter(x, -math.inf))


def spx_files():
    return sorted({p.resolve() for d in DATA_DIRS if d.is_dir() for p in d.glob("spx*.csv")})


def screening_reference(spot, strike, tte, rate, price, put):
    """kestra's screening, one option at a time in plain floats, with the C
    library's exp (math.exp): the reason of an option kestra screens out, or None."""
    numbers = (spot, strike, tte, rate, price)
    if not all(math.isfinite(v) for v in numbers) or min(spot, strike, tte) <= 0:
        return NanReason.BAD_INPUT
    try:
        discounted_strike = math.exp(-(rate * tte)) * strike
    except OverflowError:
        discounted_strike = math.inf
    x = (discounted_strike - spot) if put else (spot - discounted_strike)
    intrinsic = x if x > 0 else 0.0
    if not intrinsic < price:
        return NanReason.BELOW_INTRINSIC
    if not price < (discounted_strike if put else spot):
        return NanReason.ABOVE_UPPER_BOUND
    return None


def check_against_kestra(spot, strike, tte, rate, price, kinds, dividend_yield=0.0):
    """nan_reasons on these inputs, checked: "ok" exactly where kestra's answer
    is finite, and kestra's screening reason for each option the screening
    refuses. Returns the codes."""
    codes = kf.nan_reasons(spot, strike, tte, rate, price, kinds, dividend_yield=dividend_yield)
    vols = kf.implied_vols(spot, strike, tte, rate, price, kinds, dividend_yield=dividend_yield)
    assert codes.shape == vols.shape and codes.dtype.kind == "U"
    assert np.array_equal(codes == "ok", np.isfinite(vols))
    assert set(np.unique(codes)) <= {r.value for r in NanReason}
    flat = [np.broadcast_to(np.asarray(a, dtype=float), vols.shape).reshape(-1).tolist()
            for a in (spot, strike, tte, rate, price, dividend_yield)]
    puts = np.broadcast_to(np.asarray(kinds) == "put", vols.shape).reshape(-1)
    for i, code in enumerate(codes.reshape(-1)):
        s, k, t, r, p, q = (a[i] for a in flat)
        if q != 0:
            s *= math.exp(-(q * t))  # the spot kestra gets; q·T stays small here
        expected = screening_reference(s, k, t, r, p, bool(puts[i]))
        if code == "ok":
            assert expected is None, (i, expected)  # solved, so past the screening
        else:
            assert expected is None or code == expected, (i, code, expected)
            if expected is None:
                assert code in ("below_band", "above_band", "unsettled")
    return codes


@pytest.mark.parametrize("path", spx_files(), ids=lambda p: str(p))
@pytest.mark.parametrize("rate, dividend_yield", [(0.0, 0.0), (0.04, 0.0), (0.04, 0.013)])
@pytest.mark.parametrize("quote", ["bid", "ask", "mid"])
def test_ok_exactly_when_solved_on_the_spx_chains(path, rate, dividend_yield, quote):
    chain = pd.read_csv(path)
    price = (chain["bid"] + chain["ask"]) / 2 if quote == "mid" else chain[quote]
    kinds = np.where(chain["option_type"] == "P", "put", "call")
    check_against_kestra(chain["spot"].to_numpy(), chain["strike"].to_numpy(),
                         chain["time_to_maturity"].to_numpy(), rate, price.to_numpy(), kinds,
                         dividend_yield=dividend_yield)


def test_ok_exactly_when_solved_on_the_sample_chain():
    chain = pd.read_csv(ROOT / "examples" / "data" / "sample_chain.csv")
    codes = check_against_kestra(*(chain[c].to_numpy() for c in ("spot", "strike", "expiry",
                                                                 "rate", "price", "kind")))
    # The sample's NaNs are quotes of 0.00, worth less than their intrinsic value.
    assert set(codes[codes != "ok"]) == {"below_intrinsic"}


@pytest.mark.parametrize("seed", range(4))
def test_ok_exactly_when_solved_on_random_mixes(seed):
    rng = np.random.default_rng(seed)
    n = 4000
    spot = rng.choice([100.0, 1.0, 1e-3, 5000.0], n)
    strike = spot * np.exp(rng.normal(0.0, rng.choice([0.05, 0.5, 3.0], n)))
    tte = rng.choice([1e-6, 0.01, 0.25, 1.0, 10.0, 60.0], n)
    rate = rng.choice([-0.05, 0.0, 0.03, 0.5, 40.0], n)
    put = rng.random(n) < 0.5
    # Prices from the whole range between the bounds and a little beyond,
    # some exactly on a bound.
    discounted = strike * np.exp(-rate * tte)
    low = np.where(put, np.maximum(discounted - spot, 0), np.maximum(spot - discounted, 0))
    high = np.where(put, discounted, spot)
    price = low + (high - low) * rng.uniform(-0.05, 1.05, n) ** rng.choice([1.0, 4.0, 12.0], n)
    on_bound = rng.random(n) < 0.03
    price[on_bound] = np.where(rng.random(n) < 0.5, low, high)[on_bound]
    # And every kind of bad input, here and there.
    for column in (spot, strike, tte, rate, price):
        hit = rng.random(n) < 0.01
        column[hit] = rng.choice([0.0, -1.0, math.nan, math.inf, -math.inf], hit.sum())
    kinds = np.where(put, "put", "call")
    codes = check_against_kestra(spot, strike, tte, rate, price, kinds,
                                 dividend_yield=rng.choice([0.0, 0.02], n))
    # The mix reaches every code.
    assert set(np.unique(codes)) == {r.value for r in NanReason}


def call_bounds(spot, strike, tte, rate):
    discounted_strike = math.exp(-(rate * tte)) * strike
    return max(spot - discounted_strike, 0.0), spot


def put_bounds(spot, strike, tte, rate):
    discounted_strike = math.exp(-(rate * tte)) * strike
    return max(discounted_strike - spot, 0.0), discounted_strike


def band_edge(sigma, spot, strike, tte, rate, put):
    """kestra's price at sigma, by the tests' own scalar model of the engine."""
    return reference.Lane(spot, strike, tte, rate, 1.0, put).price_and_vega(sigma)[0]


ITM_CALL = (100.0, 80.0, 1.0, 0.05)  # intrinsic 100 - 80·e^(−0.05), from the C library's exp
OTM_CALL = (100.0, 150.0, 1.0, 0.05)  # intrinsic 0
ITM_PUT = (100.0, 120.0, 1.0, 0.05)
# Options that kestra gives NaN close to a band edge: the call near both, the
# put (a little longer) near the lower one.
SHORT_ATM = (100.0, 100.0, 0.01, 0.0)
SHORT_ATM_PUT = (100.0, 100.0, 0.02, 0.0)

# (option, kind, price, code): each boundary, on it and one ulp either side.
BOUNDARIES = [
    # Inputs: positive means above zero; the smallest subnormal already passes.
    *[(opt, "call", 10.0, "bad_input") for opt in
      [(0.0, 100.0, 1.0, 0.0), (-0.0, 100.0, 1.0, 0.0), (100.0, 0.0, 1.0, 0.0),
       (100.0, 100.0, 0.0, 0.0), (100.0, 100.0, -5e-324, 0.0), (math.nan, 100.0, 1.0, 0.0),
       (100.0, math.inf, 1.0, 0.0), (100.0, 100.0, math.inf, 0.0), (100.0, 100.0, 1.0, -math.inf),
       (100.0, 100.0, 1.0, math.nan)]],
    ((100.0, 100.0, 1.0, 0.0), "call", math.nan, "bad_input"),
    ((100.0, 100.0, 1.0, 0.0), "call", math.inf, "bad_input"),
    ((5e-324, 100.0, 1.0, 0.0), "call", 0.0, "below_intrinsic"),
    ((100.0, 100.0, 1.0, -1e308), "put", 10.0, "below_intrinsic"),  # e^(rT) overflows: KD is +inf
    # The intrinsic value, with the discount from the C library's exp.
    (ITM_CALL, "call", call_bounds(*ITM_CALL)[0], "below_intrinsic"),
    (ITM_CALL, "call", down(call_bounds(*ITM_CALL)[0]), "below_intrinsic"),
    (ITM_CALL, "call", up(call_bounds(*ITM_CALL)[0]), "ok"),  # solved within the tolerance
    (ITM_PUT, "put", put_bounds(*ITM_PUT)[0], "below_intrinsic"),
    (ITM_PUT, "put", down(put_bounds(*ITM_PUT)[0]), "below_intrinsic"),
    (ITM_PUT, "put", up(put_bounds(*ITM_PUT)[0]), "ok"),
    (OTM_CALL, "call", 0.0, "below_intrinsic"),
    (OTM_CALL, "call", -5e-324, "below_intrinsic"),
    (OTM_CALL, "call", 5e-324, "below_band"),
    # The upper bound: the spot for a call, the discounted strike for a put.
    (ITM_CALL, "call", 100.0, "above_upper_bound"),
    (ITM_CALL, "call", up(100.0), "above_upper_bound"),
    (ITM_CALL, "call", down(100.0), "above_band"),
    (ITM_PUT, "put", put_bounds(*ITM_PUT)[1], "above_upper_bound"),
    (ITM_PUT, "put", up(put_bounds(*ITM_PUT)[1]), "above_upper_bound"),
    (ITM_PUT, "put", down(put_bounds(*ITM_PUT)[1]), "above_band"),
    # The band's edges, by kestra's own price there.
    (SHORT_ATM, "call", band_edge(kf.SIGMA_ACCEPT_LOW, *SHORT_ATM, False), "below_band"),
    (SHORT_ATM, "call", down(band_edge(kf.SIGMA_ACCEPT_LOW, *SHORT_ATM, False)), "below_band"),
    (SHORT_ATM, "call", up(band_edge(kf.SIGMA_ACCEPT_LOW, *SHORT_ATM, False)), "unsettled"),
    (SHORT_ATM, "call", band_edge(kf.SIGMA_ACCEPT_HIGH, *SHORT_ATM, False), "above_band"),
    (SHORT_ATM, "call", up(band_edge(kf.SIGMA_ACCEPT_HIGH, *SHORT_ATM, False)), "above_band"),
    (SHORT_ATM, "call", down(band_edge(kf.SIGMA_ACCEPT_HIGH, *SHORT_ATM, False)), "unsettled"),
    (SHORT_ATM_PUT, "put", band_edge(kf.SIGMA_ACCEPT_LOW, *SHORT_ATM_PUT, True), "below_band"),
    (SHORT_ATM_PUT, "put", down(band_edge(kf.SIGMA_ACCEPT_LOW, *SHORT_ATM_PUT, True)),
     "below_band"),
    (SHORT_ATM_PUT, "put", up(band_edge(kf.SIGMA_ACCEPT_LOW, *SHORT_ATM_PUT, True)), "unsettled"),
    (SHORT_ATM, "put", band_edge(kf.SIGMA_ACCEPT_HIGH, *SHORT_ATM, True), "above_band"),
    (SHORT_ATM, "put", up(band_edge(kf.SIGMA_ACCEPT_HIGH, *SHORT_ATM, True)), "above_band"),
    (SHORT_ATM, "put", down(band_edge(kf.SIGMA_ACCEPT_HIGH, *SHORT_ATM, True)), "unsettled"),
    # Solved: ok, and only then.
    ((100.0, 100.0, 1.0, 0.05), "call", 10.450583572185565, "ok"),
    ((100.0, 100.0, 1.0, 0.05), "put", 5.573526022256971, "ok"),
]


@pytest.mark.parametrize("option, kind, price, code", BOUNDARIES)
def test_each_boundary_one_ulp_either_side(option, kind, price, code):
    spot, strike, tte, rate = option
    (vol,) = kestra.implied_vol([spot], [strike], [tte], [rate], [price], [kind])
    assert math.isfinite(vol) == (code == "ok")
    (found,) = kf.nan_reasons([spot], strike, tte, rate, price, kind)
    assert found == code


def test_the_band_is_kestras():
    assert kf.SIGMA_ACCEPT_LOW == 0.010000001000000001
    assert kf.SIGMA_ACCEPT_HIGH == 4.9999995


def test_the_screening_sees_the_spot_less_the_dividends():
    # A call worth more than S·e^(−qT) but less than S: above the upper bound
    # only once the yield is applied.
    args = (100.0, 100.0, 1.0, 0.0, 99.0, "call")
    assert kf.nan_reasons(*args) == "above_band"
    assert kf.nan_reasons(*args, dividend_yield=0.02) == "above_upper_bound"
    assert kf.nan_reasons(*args, dividend_yield=math.nan) == "bad_input"


def test_codes_follow_the_inputs_container():
    index = pd.Index(["a", "b", "c"], name="quote")
    spot = pd.Series([100.0, 100.0, 0.0], index=index)
    codes = kf.nan_reasons(spot, 100.0, 1.0, 0.05, [10.450583572185565, 1.0, 5.0], "call")
    assert isinstance(codes, pd.Series) and codes.name == "nan_reason"
    assert codes.index.equals(index)
    assert codes.to_list() == ["ok", "below_intrinsic", "bad_input"]
    # A byte an option: the codes as categories, in their order.
    codes_in_order = [r.value for r in NanReason]
    assert codes.dtype == pd.CategoricalDtype(codes_in_order)
    polars_codes = kf.nan_reasons(pl.Series([100.0, 0.0]), 100.0, 1.0, 0.05, 10.0, "c")
    assert isinstance(polars_codes, pl.Series) and polars_codes.to_list() == ["ok", "bad_input"]
    assert polars_codes.name == "nan_reason" and polars_codes.dtype == pl.Enum(codes_in_order)
    grid = kf.nan_reasons(100.0, [[90.0], [100.0]], 1.0, 0.0, [5.0, 200.0], "c")
    assert grid.shape == (2, 2) and grid[0, 1] == "above_upper_bound"
    frame = pd.DataFrame({"spot": [100.0], "strike": [100.0], "tte": [0.0], "rate": [0.0],
                          "price": [1.0], "kind": ["c"]}, index=[42])
    assert kf.frame_nan_reasons(frame).to_dict() == {42: "bad_input"}
    # With no column named, the codes are still the frame's own kind of column.
    for table, dtype in [(pd.DataFrame({"x": [1, 2]}), pd.CategoricalDtype(codes_in_order)),
                         (pl.DataFrame({"x": [1, 2]}), pl.Enum(codes_in_order))]:
        from_scalars = kf.frame_nan_reasons(table, spot=100.0, strike=100.0, tte=[1.0, 0.0],
                                            rate=0.0, price=5.0, kinds=False)
        assert list(from_scalars) == ["ok", "bad_input"] and from_scalars.dtype == dtype


def test_reasons_are_short_strings_with_words():
    assert [r.value for r in NanReason] == ["ok", "bad_input", "below_intrinsic",
                                            "above_upper_bound", "below_band", "above_band",
                                            "unsettled"]
    assert NanReason("unsettled") is NanReason.UNSETTLED and NanReason.OK == "ok"
    descriptions = [r.description for r in NanReason]
    assert len(set(descriptions)) == len(descriptions) and all(descriptions)
