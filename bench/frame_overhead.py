"""What kestra_frame.implied_vols costs on top of kestra itself.

    python bench/frame_overhead.py DATA.bin [--repeats R]

On NumPy float64 arrays, each case times kestra_frame.implied_vols against
the direct call a NumPy user would write, kestra.implied_vol on the same
arrays and np.asarray of its list, taking turns (the two orders alternate),
and reports the median of the ratios of neighbouring calls, so that the
machine's drift cancels. The answers must agree bit for bit. Cases:

- kinds as a NumPy string array (dtype 'U'), which both calls pass as it is;
- kinds as is_put booleans, which kestra_frame turns into one-letter kinds
  (the direct call gets the string array made beforehand);
- a dividend yield, which kestra_frame applies as S·e^(−qT) with the C
  library's exp (the direct call gets that spot made beforehand): once for
  each run of equal q·T, which a chain sorted by expiry has, and once per
  option when the same options come in random order.

Prints one JSON object per case.
"""

import argparse
import gc
import json
import math
import statistics
import sys
import time

import numpy as np

import datasets
import kestra
import kestra_frame

DIVIDEND_YIELD = 0.013


def calls(d):
    """The direct calls and kestra_frame's on one data set: {case: (direct, frame)}."""
    numbers = [np.ascontiguousarray(x) for x in (d.spot, d.strike, d.tte, d.rate, d.price)]
    kinds = np.where(d.is_put, "put", "call")
    spot, rest = numbers[0], numbers[1:]
    # The spot less the dividends, made beforehand for the direct call.
    adjusted = spot * np.fromiter(map(math.exp, (-(DIVIDEND_YIELD * d.tte)).tolist()),
                                  dtype=np.float64, count=len(d))
    direct = lambda s, k: (lambda: np.asarray(kestra.implied_vol(s, *rest, k)))
    return {
        "kinds as a string array": (direct(spot, kinds),
                                    lambda: kestra_frame.implied_vols(*numbers, kinds)),
        "kinds as is_put booleans": (direct(spot, kinds),
                                     lambda: kestra_frame.implied_vols(*numbers, d.is_put)),
        f"dividend yield {DIVIDEND_YIELD}": (
            direct(adjusted, kinds),
            lambda: kestra_frame.implied_vols(*numbers, kinds, dividend_yield=DIVIDEND_YIELD)),
    }


def cases(d):
    """Each case: (name, the direct call, kestra_frame's call)."""
    chain = calls(d)
    # The same options shuffled: no two neighbours share an expiry.
    shuffled = d.subset(np.random.default_rng(datasets.SEED).permutation(len(d)))
    name = f"dividend yield {DIVIDEND_YIELD}"
    return [*((case, *pair) for case, pair in chain.items()),
            (f"{name}, options in random order", *calls(shuffled)[name])]


def timed(call):
    gc.collect()
    start = time.perf_counter_ns()
    call()
    return time.perf_counter_ns() - start


def measure(direct, frame, repeats):
    ratios, direct_ns, frame_ns = [], [], []
    for i in range(repeats):
        # Alternate which goes first, so that neither always follows the other.
        if i % 2:
            f, t = timed(frame), timed(direct)
        else:
            t, f = timed(direct), timed(frame)
        direct_ns.append(t)
        frame_ns.append(f)
        ratios.append(f / t)
    return statistics.median(ratios), statistics.median(direct_ns), statistics.median(frame_ns)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("--repeats", type=int, default=11)
    args = parser.parse_args()
    d = datasets.load(args.data)
    n = len(d)
    for name, direct, frame in cases(d):
        if not np.array_equal(direct().view(np.uint64), frame().view(np.uint64)):
            print(f"{name}: kestra_frame's answers differ from the direct call's", file=sys.stderr)
            return 1
        ratio, direct_ns, frame_ns = measure(direct, frame, args.repeats)
        print(json.dumps({"case": name, "n": n, "repeats": args.repeats, "ratio": ratio,
                          "direct_ns_per_option": direct_ns / n,
                          "frame_ns_per_option": frame_ns / n}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
