"""kestra_frame's prices and Greeks against QuantLib's analytic European engine.

    python bench/greeks_quantlib.py [--json]

A grid of options: moneyness K/S from 0.5 to 2, expiries from a day to 30
years, volatilities from 0.01 to 5, rates from −2 % to 10 %, calls and puts,
on a spot, on a spot with a dividend yield (Black–Scholes–Merton) and on a
forward (Black-76). For each price and Greek it prints the largest relative
difference from QuantLib, and from the same formulas evaluated with 34
significant digits (mpmath), over the options where the value is not tiny
beside its scale (at least SIGNIFICANT times the scale below), and how many
those are. QuantLib is a peer: it is installed only in the benchmark's
environment.

The scales: the price, max(S', K) (S' = the spot less its carry); delta, the
carry's discount D; gamma, D / (X·σ·√T); vega, S'·√T; theta,
S'·σ / √T + |r|·K + |c|·S'; rho, T·max(S', K).
"""

import argparse
import itertools
import json
import math
import sys

import mpmath
import numpy as np
import QuantLib as ql  # type: ignore[import-untyped]

import kestra_frame

NAMES = ("price", "delta", "gamma", "vega", "theta", "rho")
SIGNIFICANT = 1e-4
MONEYNESS = (0.5, 0.8, 0.95, 1.0, 1.05, 1.25, 2.0)
DAYS = (1, 7, 91, 365, 5 * 365, 30 * 365)
VOLS = (0.01, 0.05, 0.2, 0.5, 1.0, 2.5, 5.0)
RATES = (-0.02, 0.0, 0.03, 0.1)
# (form, dividend yield): a spot, spots with a yield, a forward.
FORMS = (("spot", 0.0), ("yield", 0.02), ("yield", -0.01), ("forward", 0.0))
SPOT = 100.0


def grid():
    for m, days, vol, rate, (form, q), kind in itertools.product(
            MONEYNESS, DAYS, VOLS, RATES, FORMS, ("c", "p")):
        yield {"strike": SPOT * m, "days": days, "vol": vol, "rate": rate, "form": form, "q": q,
               "kind": kind}


def quantlib_values(options):
    """Each option's price and Greeks by QuantLib, in kestra_frame's units."""
    today = ql.Date(2, 1, 2026)
    ql.Settings.instance().evaluationDate = today
    day_count = ql.Actual365Fixed()
    spot, rate, q, vol = (ql.SimpleQuote(0.0) for _ in range(4))
    curve = lambda quote: ql.YieldTermStructureHandle(  # noqa: E731
        ql.FlatForward(today, ql.QuoteHandle(quote), day_count, ql.Continuous))
    volatility = ql.BlackVolTermStructureHandle(
        ql.BlackConstantVol(today, ql.TARGET(), ql.QuoteHandle(vol), day_count))
    processes = {
        "spot": ql.BlackScholesMertonProcess(ql.QuoteHandle(spot), curve(q), curve(rate), volatility),
        "forward": ql.BlackProcess(ql.QuoteHandle(spot), curve(rate), volatility),
    }
    engines = {name: ql.AnalyticEuropeanEngine(p) for name, p in processes.items()}
    out = []
    for o in options:
        spot.setValue(SPOT)
        rate.setValue(o["rate"])
        q.setValue(o["q"])
        vol.setValue(o["vol"])
        kind = ql.Option.Call if o["kind"] == "c" else ql.Option.Put
        option = ql.VanillaOption(ql.PlainVanillaPayoff(kind, o["strike"]),
                                  ql.EuropeanExercise(today + o["days"]))
        option.setPricingEngine(engines["forward" if o["form"] == "forward" else "spot"])
        rho = option.rho()
        if o["form"] == "forward":
            # Black-76's rho holds F fixed: the carry moves with the rate.
            rho += option.dividendRho()
        out.append((option.NPV(), option.delta(), option.gamma(), option.vega(), option.theta(), rho))
    return np.array(out)


def kestra_values(options):
    columns = {k: np.array([o[k] for o in options]) for k in ("strike", "vol", "rate", "q")}
    tte = np.array([o["days"] / 365.0 for o in options])
    kinds = np.array([o["kind"] for o in options])
    forward = np.array([o["form"] == "forward" for o in options])
    found = np.empty((len(options), len(NAMES)))
    for is_forward in (False, True):
        rows = np.flatnonzero(forward == is_forward)
        common = dict(strike=columns["strike"][rows], tte=tte[rows], rate=columns["rate"][rows],
                      vol=columns["vol"][rows], kinds=kinds[rows])
        first = {"forward": SPOT} if is_forward else {"spot": SPOT,
                                                      "dividend_yield": columns["q"][rows]}
        found[rows, 0] = kestra_frame.prices(**common, **first)
        found[rows, 1:] = np.column_stack(list(kestra_frame.greeks(**common, **first).values()))
    return found


def exact_values(options):
    """The price and Greeks of each option by the closed forms, in 34 digits."""
    mp = mpmath.mp
    mp.dps = 34
    out = []
    for o in options:
        x, k, t, r, vol = (mp.mpf(v) for v in (SPOT, o["strike"], o["days"], o["rate"], o["vol"]))
        t /= 365
        carry, moves = (r, 1) if o["form"] == "forward" else (mp.mpf(o["q"]), 0)
        factor = mp.exp(-carry * t)
        s, kd, root = x * factor, k * mp.exp(-r * t), mp.sqrt(t)
        d1 = (mp.log(s / k) + (r + vol * vol / 2) * t) / (vol * root)
        d2 = d1 - vol * root
        density = mp.npdf(d1)
        gamma, vega = factor * density / (x * vol * root), s * density * root
        decay = -s * density * vol / (2 * root)
        if o["kind"] == "c":
            n1, n2 = mp.ncdf(d1), mp.ncdf(d2)
            out.append((s * n1 - kd * n2, factor * n1, gamma, vega, decay - r * kd * n2 + carry * s * n1,
                        t * kd * n2 - moves * t * s * n1))
        else:
            m1, m2 = mp.ncdf(-d1), mp.ncdf(-d2)
            out.append((kd * m2 - s * m1, -factor * m1, gamma, vega, decay + r * kd * m2 - carry * s * m1,
                        moves * t * s * m1 - t * kd * m2))
    return np.array([[float(v) for v in row] for row in out])


def scales(options):
    out = []
    for o in options:
        tte = o["days"] / 365.0
        carry = o["rate"] if o["form"] == "forward" else o["q"]
        factor = math.exp(-(carry * tte))
        s = SPOT * factor
        out.append((max(s, o["strike"]), factor, factor / (SPOT * o["vol"] * math.sqrt(tte)),
                    s * math.sqrt(tte),
                    s * o["vol"] / math.sqrt(tte) + abs(o["rate"]) * o["strike"] + abs(carry) * s,
                    tte * max(s, o["strike"])))
    return np.array(out)


def compare():
    """Per value: how many options are compared, and the largest relative
    difference of kestra_frame from QuantLib and from the exact value, and of
    QuantLib from the exact value."""
    options = list(grid())
    theirs, ours = quantlib_values(options), kestra_values(options)
    exact, scale = exact_values(options), scales(options)
    rows = []
    with np.errstate(divide="ignore", invalid="ignore"):
        for j, name in enumerate(NAMES):
            compared = np.abs(exact[:, j]) >= SIGNIFICANT * scale[:, j]
            relative = lambda a, b: np.abs(a - b) / np.abs(b)  # noqa: E731
            from_quantlib = relative(ours[:, j], theirs[:, j])[compared]
            from_exact = relative(ours[:, j], exact[:, j])[compared]
            quantlib_from_exact = relative(theirs[:, j], exact[:, j])[compared]
            rows.append({"value": name, "compared": int(compared.sum()), "options": len(options),
                         "from_quantlib": float(from_quantlib.max()),
                         "from_exact": float(from_exact.max()),
                         "quantlib_from_exact": float(quantlib_from_exact.max()),
                         # Where kestra and QuantLib differ by more than 1e-12, which
                         # is nearer the exact value.
                         "apart": int((from_quantlib > 1e-12).sum()),
                         "apart_kestra_nearer": int(((from_quantlib > 1e-12)
                                                     & (from_exact < quantlib_from_exact)).sum())})
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--json", action="store_true", help="one JSON object per value")
    args = parser.parse_args()
    rows = compare()
    if args.json:
        for r in rows:
            print(json.dumps(r))
        return 0
    print(f"QuantLib {ql.__version__}, {rows[0]['options']:,} options; compared where the value "
          f"is at least {SIGNIFICANT:g} of its scale")
    print("| value | compared | kestra_frame from QuantLib | kestra_frame from exact | "
          "QuantLib from exact |")
    print("|---|--:|--:|--:|--:|")
    for r in rows:
        print(f"| {r['value']} | {r['compared']:,} | {r['from_quantlib']:.1e} | "
              f"{r['from_exact']:.1e} | {r['quantlib_from_exact']:.1e} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
