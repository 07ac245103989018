"""kestra_frame.greeks against other ways to the same five Greeks, and against
itself on more threads.

    python bench/greeks_speed.py DATA.bin --against numpy|py_vollib_vectorized|threads
                                 [--repeats R] [--threads T]

On NumPy float64 arrays of the data set's options (at their true
volatilities), kestra_frame.greeks on one thread takes turns with the other
call (the two orders alternate), and the median of the ratios of
neighbouring calls is reported:

- numpy: the vectorised Black–Scholes formulas as a user writes them, with
  scipy.special.ndtr for N;
- py_vollib_vectorized: its get_all_greeks (in its own environment), with
  the flags as Python strings, as a DataFrame column holds them; its Greeks
  are per 1 % and per day, and its vega and theta finite differences, so its
  deltas alone are checked against kestra_frame's;
- threads: kestra_frame.greeks on T threads (default 8), whose answers must
  be those of one thread bit for bit, beside the
  machine's ceiling for T cores as bench/frame_threads.py measures it for
  implied_vols: the options a second T processes sharing nothing, each
  running greeks on one thread on a chain of its own, got through together,
  over one such process's alone.

The times printed are those of the pair at the median. Prints one JSON
object.
"""

import argparse
import json
import sys

import numpy as np

import core_scaling
import datasets
import kestra_frame
import turns


def numpy_greeks(S, K, T, r, sigma, is_put):
    """The five Greeks, per unit, from NumPy and SciPy."""
    from scipy.special import ndtr

    sqrt_t = np.sqrt(T)
    d1 = (np.log(S / K) + (r + 0.5 * sigma**2) * T) / (sigma * sqrt_t)
    d2 = d1 - sigma * sqrt_t
    pdf = np.exp(-0.5 * d1**2) / np.sqrt(2 * np.pi)
    discounted = K * np.exp(-r * T)
    n_d1, n_d2, n_minus_d2 = ndtr(d1), ndtr(d2), ndtr(-d2)
    decay = -S * pdf * sigma / (2 * sqrt_t)
    return {
        "delta": np.where(is_put, n_d1 - 1, n_d1),
        "gamma": pdf / (S * sigma * sqrt_t),
        "vega": S * pdf * sqrt_t,
        "theta": np.where(is_put, decay + r * discounted * n_minus_d2, decay - r * discounted * n_d2),
        "rho": np.where(is_put, -T * discounted * n_minus_d2, T * discounted * n_d2),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("data")
    parser.add_argument("--against", required=True,
                        choices=("numpy", "py_vollib_vectorized", "threads"))
    parser.add_argument("--repeats", type=int, default=11)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--ceiling-options", type=int, default=1_000_000,
                        help="options of each process of the ceiling's measurement (threads)")
    args = parser.parse_args()
    d = datasets.load(args.data)
    n = len(d)
    columns = [np.ascontiguousarray(x) for x in (d.spot, d.strike, d.tte, d.rate, d.sigma_true)]
    is_put = np.ascontiguousarray(d.is_put)
    ours = lambda: kestra_frame.greeks(*columns, is_put, threads=1)  # noqa: E731
    if args.against == "numpy":
        other = lambda: numpy_greeks(*columns, is_put)  # noqa: E731
        expected = ours()
        found = other()
        for name, values in expected.items():
            ok = np.isfinite(values)
            if not np.allclose(found[name][ok], values[ok], rtol=1e-8, atol=1e-10):
                print(f"the NumPy formulas' {name} differs from kestra_frame's", file=sys.stderr)
                return 1
    elif args.against == "py_vollib_vectorized":
        import py_vollib_vectorized  # type: ignore[import-untyped]

        flags = np.where(is_put, "p", "c").astype(object)
        other = lambda: py_vollib_vectorized.get_all_greeks(  # noqa: E731
            flags, *columns, model="black_scholes", return_as="dict")
        delta, found = ours()["delta"], np.asarray(other()["delta"], dtype=np.float64)
        ok = np.isfinite(delta) & np.isfinite(found)
        if ok.mean() < 0.99 or np.median(np.abs(found[ok] - delta[ok])) > 1e-9:
            print("py_vollib_vectorized's deltas differ from kestra_frame's", file=sys.stderr)
            return 1
    else:
        other = lambda: kestra_frame.greeks(*columns, is_put, threads=args.threads)  # noqa: E731
        one, many = ours(), other()
        if any(not np.array_equal(one[k].view(np.uint64), many[k].view(np.uint64)) for k in one):
            print(f"greeks on {args.threads} threads differ from one thread's", file=sys.stderr)
            return 1
    ratio, ours_ns, other_ns = turns.median_pair(*turns.taking_turns(ours, other, args.repeats))
    result = {"against": args.against, "n": n, "repeats": args.repeats,
              "threads": args.threads if args.against == "threads" else 1, "ratio": ratio,
              "kestra_ns_per_option": ours_ns / n, "other_ns_per_option": other_ns / n}
    if args.against == "threads":
        result |= core_scaling.ceiling(core_scaling.GREEKS_WORK, args.threads,
                                       args.ceiling_options)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
