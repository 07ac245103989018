"""kestra_frame's native core against the direct call and against itself.

    python bench/frame_overhead.py DATA.bin [--repeats R]

On NumPy float64 arrays, each case times two calls taking turns (the two
orders alternate) and reports the median of the ratios of neighbouring
calls, so that the machine's drift cancels, with the two times of that
pair; the answers of each pair must agree bit for bit. Every kestra_frame
call here runs on one thread (threads=1), except the last two cases, which
compare the default thread count with one, and the reasons' cost there.
The cases:

- implied_vols against the direct call a NumPy user would write,
  np.asarray(kestra.implied_vol(...)) on the same arrays, kinds as a string
  array for both, and with is_put booleans for kestra_frame;
- implied_vols(..., with_reasons=True), and nan_reasons, against
  implied_vols alone, from NumPy arrays (the codes come back as a string
  array) and from pandas Series (a categorical Series, a byte an option);
- a dividend yield (S·e^(−qT) formed in the core) against no yield on the
  same problem: the spots S·e^(−qT) formed beforehand, with the C library's
  exp as the core forms them, so that both sides screen and solve the same
  options to the same bits (the chain's prices, made without a yield, put
  8 % of the options below intrinsic once there is one, which a comparison
  with the undiscounted spots would leave unsolved on one side only); with
  the options in the chain's order (sorted by expiry) and shuffled.

The reasons are checked against the baseline's vols: "ok" exactly where a
vol is finite. The default thread count is printed with its cases.

Prints one JSON object per case.
"""

import argparse
import json
import math
import sys

import numpy as np

import datasets
import kestra
import kestra_frame
import turns

DIVIDEND_YIELD = 0.013


def measure(baseline, candidate, repeats):
    return turns.median_pair(*turns.taking_turns(baseline, candidate, repeats))


def vols_of(result):
    return np.asarray(result[0] if isinstance(result, tuple) else result, dtype=np.float64)


def discounted(spot, tte, q):
    """S·e^(−qT) with the C library's exp (math.exp), as the core forms it."""
    return np.array([s * math.exp(-(q * t)) for s, t in zip(spot.tolist(), tte.tolist())])


def answers_agree(compare, baseline, candidate):
    if compare == "vols":
        return np.array_equal(vols_of(baseline).view(np.uint64),
                              vols_of(candidate).view(np.uint64))
    # Reasons: "ok" exactly where the baseline's vol is finite.
    return np.array_equal(np.asarray(candidate, dtype=str) == "ok",
                          np.isfinite(vols_of(baseline)))


def cases(d):
    """(case, baseline's name, baseline, candidate, how the answers are compared, target)."""
    numbers = [np.ascontiguousarray(x) for x in (d.spot, d.strike, d.tte, d.rate, d.price)]
    kinds = np.where(d.is_put, "put", "call")
    shuffled = d.subset(np.random.default_rng(datasets.SEED).permutation(len(d)))
    shuffled_numbers = [np.ascontiguousarray(x) for x in (shuffled.spot, shuffled.strike,
                                                          shuffled.tte, shuffled.rate,
                                                          shuffled.price)]
    frame = lambda *a, **k: (lambda: kestra_frame.implied_vols(*a, threads=1, **k))  # noqa: E731
    spot_less_yield = [discounted(d.spot, d.tte, DIVIDEND_YIELD), *numbers[1:]]
    shuffled_less_yield = [discounted(shuffled.spot, shuffled.tte, DIVIDEND_YIELD),
                           *shuffled_numbers[1:]]
    # The same columns as pandas Series, whose reasons come back categorical:
    # a byte an option, where NumPy's come back as strings.
    import pandas as pd

    series = [pd.Series(x, copy=False) for x in numbers]
    direct = lambda: np.asarray(kestra.implied_vol(*numbers, kinds))  # noqa: E731
    alone = frame(*numbers, kinds)
    on_every_core = lambda: kestra_frame.implied_vols(*numbers, kinds)  # noqa: E731
    return [
        ("implied_vols, threads=1", "direct call + np.asarray", direct, alone, "vols", 0.90),
        ("implied_vols, is_put booleans", "direct call + np.asarray", direct,
         frame(*numbers, d.is_put), "vols", None),
        ("implied_vols(..., with_reasons=True)", "implied_vols", alone,
         frame(*numbers, kinds, with_reasons=True), "vols", 1.05),
        ("nan_reasons", "implied_vols", alone,
         lambda: kestra_frame.nan_reasons(*numbers, kinds, threads=1), "reasons", 1.05),
        ("with_reasons=True, pandas Series in", "implied_vols, pandas Series in",
         frame(*series, kinds), frame(*series, kinds, with_reasons=True), "vols", None),
        ("nan_reasons, pandas Series in", "implied_vols, pandas Series in",
         frame(*series, kinds), lambda: kestra_frame.nan_reasons(*series, kinds, threads=1),
         "reasons", None),
        (f"dividend yield {DIVIDEND_YIELD}, chain order", "no yield, spots S·e^(−qT)",
         frame(*spot_less_yield, kinds), frame(*numbers, kinds, dividend_yield=DIVIDEND_YIELD),
         "vols", None),
        (f"dividend yield {DIVIDEND_YIELD}, rows shuffled", "no yield, spots S·e^(−qT)",
         frame(*shuffled_less_yield, shuffled.is_put),
         frame(*shuffled_numbers, shuffled.is_put, dividend_yield=DIVIDEND_YIELD), "vols", 1.03),
        ("implied_vols, default threads", "threads=1", alone, on_every_core, "vols", None),
        ("with_reasons=True, default threads", "implied_vols, default threads", on_every_core,
         lambda: kestra_frame.implied_vols(*numbers, kinds, with_reasons=True), "vols", None),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("--repeats", type=int, default=11)
    args = parser.parse_args()
    d = datasets.load(args.data)
    n = len(d)
    default_threads = kestra_frame._threads.default_threads()
    for name, base_name, baseline, candidate, compare, target in cases(d):
        # Checking the answers is also each form's first, warming call.
        if not answers_agree(compare, baseline(), candidate()):
            print(f"{name}: the answers differ from {base_name}'s", file=sys.stderr)
            return 1
        ratio, base_ns, cand_ns = measure(baseline, candidate, args.repeats)
        threads = {"threads": default_threads} if "default threads" in name else {}
        print(json.dumps({"case": name, "against": base_name, "n": n, "repeats": args.repeats,
                          "ratio": ratio, "target": target, "baseline_ns_per_option": base_ns / n,
                          "ns_per_option": cand_ns / n, **threads}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
