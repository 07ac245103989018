"""kestra_frame.prices and greeks: each Greek is the derivative of prices,
parity holds, prices give back what implied_vols solved, Black-76 reproduces
a textbook case, bad options are NaN, and the results follow the inputs'
containers and do not depend on the thread count."""

import math

import numpy as np
import pytest

import kestra_frame as kf

pd = pytest.importorskip("pandas")
pl = pytest.importorskip("polars")


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)

# (spot or forward, strike, tte, rate, vol, kind, form): calls and puts in
# and out of the money, short and long, with a yield or as futures options.
CASES = [
    (100.0, 100.0, 1.0, 0.05, 0.2, "c", "spot"),
    (100.0, 100.0, 1.0, 0.05, 0.2, "p", "spot"),
    (100.0, 80.0, 0.25, 0.03, 0.35, "c", "spot"),
    (100.0, 130.0, 2.0, -0.01, 0.25, "p", "spot"),
    (50.0, 55.0, 5.0, 0.02, 0.6, "c", ("yield", 0.03)),
    (50.0, 45.0, 0.5, 0.04, 0.15, "p", ("yield", -0.02)),
    (20.0, 20.0, 1 / 3, 0.09, 0.25, "p", "forward"),
    (3000.0, 2800.0, 0.75, 0.045, 0.22, "c", "forward"),
]
GREEK_STEPS = {"delta": "spot", "gamma": "spot", "vega": "vol", "theta": "tte", "rho": "rate"}


def price_of(case, **change):
    spot, strike, tte, rate, vol, kind, form = case
    values = {"spot": spot, "strike": strike, "tte": tte, "rate": rate, "vol": vol}
    values.update(change)
    first = values.pop("spot")
    if form == "forward":
        return float(kf.prices(**values, kinds=kind, forward=first))
    q = form[1] if isinstance(form, tuple) else 0.0
    return float(kf.prices(first, **values, kinds=kind, dividend_yield=q))


def greeks_of(case):
    spot, strike, tte, rate, vol, kind, form = case
    if form == "forward":
        found = kf.greeks(strike=strike, tte=tte, rate=rate, vol=vol, kinds=kind, forward=spot)
    else:
        q = form[1] if isinstance(form, tuple) else 0.0
        found = kf.greeks(spot, strike, tte, rate, vol, kind, dividend_yield=q)
    return {name: float(v) for name, v in found.items()}


@pytest.mark.parametrize("case", CASES, ids=str)
def test_each_greek_is_the_derivative_of_prices(case):
    greeks = greeks_of(case)
    spot, strike, tte, rate, vol = case[:5]
    base = {"spot": spot, "vol": vol, "tte": tte, "rate": rate}
    for name, variable in GREEK_STEPS.items():
        h = 1e-4 * max(abs(base[variable]), 1e-2)
        up = price_of(case, **{variable: base[variable] + h})
        down = price_of(case, **{variable: base[variable] - h})
        if name == "gamma":
            estimate = (up - 2 * price_of(case) + down) / (h * h)
        else:
            estimate = (up - down) / (2 * h)
        if name == "theta":
            estimate = -estimate  # time passing shortens the expiry
        assert estimate == pytest.approx(greeks[name], rel=2e-5, abs=1e-7), name


@pytest.mark.parametrize("form", ["spot", "yield", "forward"])
def test_put_call_parity_of_prices_deltas_and_rhos(form):
    rng = np.random.default_rng(7)
    n = 500
    first = 100.0 * np.exp(rng.normal(0, 0.3, n))
    strike, tte = 100.0 * np.exp(rng.normal(0, 0.3, n)), rng.uniform(0.01, 10.0, n)
    rate, vol, q = rng.uniform(-0.02, 0.08, n), rng.uniform(0.05, 1.0, n), rng.uniform(0, 0.05, n)
    kwargs = ({"forward": first} if form == "forward" else
              {"spot": first, "dividend_yield": q if form == "yield" else 0.0})
    call = {"price": kf.prices(strike=strike, tte=tte, rate=rate, vol=vol, kinds="c", **kwargs),
            **kf.greeks(strike=strike, tte=tte, rate=rate, vol=vol, kinds="c", **kwargs)}
    put = {"price": kf.prices(strike=strike, tte=tte, rate=rate, vol=vol, kinds="p", **kwargs),
           **kf.greeks(strike=strike, tte=tte, rate=rate, vol=vol, kinds="p", **kwargs)}
    carry = {"spot": 0.0, "yield": q, "forward": rate}[form]
    factor = np.array([math.exp(-(c * t)) for c, t in zip(np.broadcast_to(carry, n), tte)])
    discounted = strike * np.array([math.exp(-(r * t)) for r, t in zip(rate, tte)])
    forward_value = first * factor - discounted  # C − P
    scale = np.maximum(first, strike)
    assert np.allclose(call["price"] - put["price"], forward_value, rtol=0, atol=1e-12 * scale)
    assert np.allclose(call["delta"] - put["delta"], factor, rtol=0, atol=1e-14)
    # T·K·e^(−rT); less T·F·e^(−rT) for a forward, whose rho holds F fixed.
    rho_gap = tte * discounted - (tte * first * factor if form == "forward" else 0.0)
    assert np.allclose(call["rho"] - put["rho"], rho_gap, rtol=0, atol=1e-11 * scale * tte)
    for same in ("gamma", "vega"):
        assert np.allclose(call[same], put[same], rtol=1e-14, atol=0)


def test_prices_at_the_solved_volatility_give_back_the_quote():
    rng = np.random.default_rng(3)
    n = 20_000
    spot, strike = 100.0, 100.0 * np.exp(rng.normal(0, 0.25, n))
    tte, rate = rng.uniform(0.02, 3.0, n), 0.03
    kinds = np.where(rng.random(n) < 0.5, "c", "p")
    quoted = kf.prices(spot, strike, tte, rate, rng.uniform(0.05, 1.5, n), kinds)
    vols = kf.implied_vols(spot, strike, tte, rate, quoted, kinds)
    solved = np.isfinite(vols)
    assert solved.mean() > 0.9
    back = kf.prices(spot, strike, tte, rate, vols, kinds)
    # kestra accepts a volatility whose price is within this of the quote.
    tolerance = 1e-13 * np.maximum(np.maximum(quoted, spot), strike) + 1e-7 * np.abs(quoted)
    assert (np.abs(back - quoted)[solved] <= tolerance[solved]).all()


def test_black_76_reproduces_a_textbook_futures_option():
    # A European put on a future: F = K = 20, r = 9 %, four months, 25 %
    # volatility; the textbook's price is 1.12 (Hull, Options, Futures, and
    # Other Derivatives).
    put = float(kf.prices(strike=20.0, tte=4 / 12, rate=0.09, vol=0.25, kinds="p", forward=20.0))
    assert round(put, 2) == 1.12
    assert put == pytest.approx(1.1166, abs=5e-5)
    # Its volatility comes back from the price, with forward= and without
    # (the spot F·e^(−rT) given by hand).
    assert float(kf.implied_vols(strike=20.0, tte=4 / 12, rate=0.09, price=put, kinds="p",
                                 forward=20.0)) == pytest.approx(0.25, rel=1e-12)
    by_hand = kf.implied_vols(20.0 * math.exp(-(0.09 * (4 / 12))), 20.0, 4 / 12, 0.09, put, "p")
    assert float(by_hand) == pytest.approx(0.25, rel=1e-12)


@pytest.mark.parametrize("column, value", [
    ("spot", 0.0), ("spot", -1.0), ("spot", math.nan), ("spot", math.inf),
    ("strike", 0.0), ("strike", math.inf), ("tte", 0.0), ("tte", -0.5), ("tte", math.nan),
    ("vol", 0.0), ("vol", -0.2), ("vol", math.inf), ("vol", math.nan), ("rate", math.nan),
    ("rate", math.inf),
])
def test_an_option_that_cannot_be_priced_is_nan_in_its_own_slot(column, value):
    args = {"spot": [100.0, 100.0], "strike": 100.0, "tte": 1.0, "rate": 0.05, "vol": 0.2}
    args[column] = [value, args[column][0] if isinstance(args[column], list) else args[column]]
    price = kf.prices(**args, kinds="c")
    found = kf.greeks(**args, kinds="c")
    assert math.isnan(price[0]) and price[1] == pytest.approx(10.450583572185565)
    assert all(math.isnan(v[0]) and math.isfinite(v[1]) for v in found.values())


@pytest.mark.parametrize("vol, tte", [(1e-30, 1.0), (1e-60, 1.0), (0.2, 1e-110), (1e-200, 1e-100)])
def test_a_vanishing_sigma_sqrt_t_prices_at_intrinsic_value(vol, tte):
    # d1 and d2 far beyond what the normal's polynomials hold (from about
    # 1e51): the in-the-money call is worth S - K, its put nothing.
    spot, strike = [110.0, 90.0], 100.0
    call = kf.prices(spot, strike, tte, 0.0, vol, "c")
    put = kf.prices(spot, strike, tte, 0.0, vol, "p")
    assert call.tolist() == [10.0, 0.0] and put.tolist() == [0.0, 10.0]
    found = kf.greeks(spot, strike, tte, 0.0, vol, "c")
    assert found["delta"].tolist() == [1.0, 0.0] and found["vega"].tolist() == [0.0, 0.0]
    assert kf.greeks(spot, strike, tte, 0.0, vol, "p")["delta"].tolist() == [0.0, -1.0]


@pytest.mark.parametrize("spot, strike, tte, rate, vol, form", [
    (100.0, 60.0, 0.1, 0.1, 0.2, "spot"),
    (100.0, 88.0, 0.1, 0.01, 0.05, "spot"),
    (100.0, 46.0, 0.25, 0.0, 0.2, "spot"),
    (9281.744266958049, 2547.9529460681542, 0.006660928397964101, 0.051425028048191615,
     1.9501590213507916, "spot"),
    (1206.9578882126848, 164.33800318648224, 0.013505413984810354, 0.04015413350980389,
     0.8621056312712171, "forward"),
])
def test_a_put_worth_less_than_rounding_is_not_negative(spot, strike, tte, rate, vol, form):
    # Parity's (call - S) + K·e^(-rT) cancels to a few ulps of the spot, as
    # often below zero as above, for puts worth 1e-14 or less.
    assert 0.0 <= price_of((spot, strike, tte, rate, vol, "p", form)) < 1e-12 * spot


@pytest.mark.parametrize("call, error, message", [
    (lambda: kf.prices([100.0, 100.0], [1.0, 2.0, 3.0], 1.0, 0.0, 0.2, "c"), ValueError,
     "do not broadcast together"),
    (lambda: kf.greeks(100.0, 100.0, 1.0, 0.0, 0.2, "c", forward=100.0), TypeError,
     "give spot or forward, not both"),
    (lambda: kf.prices(strike=100.0, tte=1.0, rate=0.0, vol=0.2, kinds="c", forward=100.0,
                       dividend_yield=0.01), TypeError, "forward and dividend_yield exclude"),
    (lambda: kf.greeks(strike=100.0, tte=1.0, rate=0.0, vol=0.2, kinds="c"), TypeError,
     "missing required argument: 'spot' (or forward=)"),
    (lambda: kf.prices(100.0, 100.0, 1.0, 0.0, None, "c"), TypeError,
     "missing required argument: 'vol'"),
    (lambda: kf.greeks(100.0, 100.0, 1.0, 0.0, 0.2, "calls"), ValueError, "not a kind"),
])
def test_mistakes_raise(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_results_follow_the_inputs_containers():
    index = pd.Index(["x", "y"], name="quote")
    spot = pd.Series([100.0, 105.0], index=index)
    price = kf.prices(spot, 100.0, 1.0, 0.05, 0.2, "c")
    assert isinstance(price, pd.Series) and price.name == "price" and price.index.equals(index)
    table = kf.greeks(spot, 100.0, 1.0, 0.05, 0.2, "c")
    assert isinstance(table, pd.DataFrame) and list(table.columns) == list(kf._pricing.GREEKS)
    assert table.index.equals(index)
    polars_table = kf.greeks(pl.Series([100.0, 105.0]), 100.0, 1.0, 0.05, 0.2, "c")
    assert isinstance(polars_table, pl.DataFrame) and polars_table.columns == table.columns.tolist()
    assert kf.prices(pl.Series([100.0, 105.0]), 100.0, 1.0, 0.05, 0.2, "c").name == "price"
    grid = kf.greeks(100.0, [[90.0], [110.0]], [0.5, 1.0, 2.0], 0.05, 0.2, "p")
    assert isinstance(grid, dict) and all(v.shape == (2, 3) for v in grid.values())
    frame = pd.DataFrame({"spot": [100.0, 100.0], "strike": [90.0, 110.0], "tte": 1.0,
                          "rate": 0.05, "vol": 0.2, "kind": ["c", "p"]}, index=[7, 9])
    by_frame = kf.frame_greeks(frame)
    assert by_frame.index.tolist() == [7, 9]
    assert np.array_equal(by_frame.to_numpy(), table_of(kf.greeks(
        frame["spot"], frame["strike"], 1.0, 0.05, 0.2, frame["kind"])).to_numpy())
    assert kf.frame_prices(frame).name == "price"
    only_scalars = kf.frame_greeks(pl.DataFrame({"x": [1, 2, 3]}), spot=100.0, strike=100.0,
                                   tte=1.0, rate=0.0, vol=0.2, kinds=True)
    assert only_scalars.shape == (3, 5)


def table_of(greeks):
    return greeks if isinstance(greeks, pd.DataFrame) else pd.DataFrame(greeks)


@pytest.mark.parametrize("form", ["yield", "forward"])
def test_a_formed_spot_is_priced_as_that_spot_bit_for_bit(form):
    # The core forms S·e^(−qT), or F·e^(−rT), with the C library's exp (math.exp)
    # and prices that spot; a last bit of its own would show here.
    rng = np.random.default_rng(1)
    n = 500
    first, tte = 100.0 * np.exp(rng.normal(0.0, 0.3, n)), rng.uniform(0.01, 5.0, n)
    rate, q = rng.uniform(-0.02, 0.08, n), rng.uniform(-0.05, 0.1, n)
    carry = q if form == "yield" else rate
    spot = np.array([f * math.exp(-(c * t)) for f, c, t in zip(first.tolist(), carry.tolist(),
                                                                 tte.tolist())])
    kwargs = {"spot": first, "dividend_yield": q} if form == "yield" else {"forward": first}
    found = kf.prices(strike=100.0, tte=tte, rate=rate, vol=0.2, kinds="c", **kwargs)
    assert np.array_equal(bits(found), bits(kf.prices(spot, 100.0, tte, rate, 0.2, "c")))


@pytest.mark.parametrize("function", [kf.prices, kf.greeks])
def test_unknown_kinds_call_prices_other_text_as_calls(function):
    found = function(100.0, 100.0, 1.0, 0.05, 0.2, ["c", "calls"], unknown_kinds="call")
    expected = function(100.0, 100.0, 1.0, 0.05, 0.2, ["c", "c"])
    assert np.array_equal(bits(table_of(found)), bits(table_of(expected)))


@pytest.mark.parametrize("form", ["spot", "yield", "forward"])
def test_the_same_bits_at_every_thread_count(form):
    from kestra_frame import _core

    rng = np.random.default_rng(11)
    n = 3 * _core.CHUNK_OPTIONS + 5
    first, strike = 100.0 * np.exp(rng.normal(0, 0.3, (2, n)))
    tte, vol = rng.uniform(0.01, 5, n), rng.uniform(0.05, 2.0, n)
    kinds = rng.random(n) < 0.5
    kwargs = ({"forward": first} if form == "forward" else
              {"spot": first, "dividend_yield": 0.02 if form == "yield" else 0.0})
    runs = [(kf.prices(strike=strike, tte=tte, rate=0.03, vol=vol, kinds=kinds, threads=t, **kwargs),
             kf.greeks(strike=strike, tte=tte, rate=0.03, vol=vol, kinds=kinds, threads=t, **kwargs))
            for t in (1, 2, 3, 8)]
    for price, greeks in runs[1:]:
        assert np.array_equal(price.view(np.uint64), runs[0][0].view(np.uint64))
        for name in greeks:
            assert np.array_equal(greeks[name].view(np.uint64), runs[0][1][name].view(np.uint64))
