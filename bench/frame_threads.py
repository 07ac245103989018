"""kestra_frame.implied_vols on T threads against one thread, beside the
machine's ceiling for T cores.

    python bench/frame_threads.py [--options N] [--threads T] [--repeats R]

N options (default 8,000,000) of the benchmark's option chains, as NumPy
float64 arrays: implied_vols(threads=T) and implied_vols(threads=1) take
turns, and the speed-up is the median of the ratios of neighbouring calls.
The ceiling is bench/core_scaling.py's for kestra_frame's core: T processes
that share nothing each run the one-thread call on a chain of their own, and
no T threads that share the work can solve more options a second than those
processes did together: the ceiling is that rate over the one-thread call's
(ceiling_slowdown is the median call's among them over one process alone;
on a virtual machine some cores can be much slower than others, which the
median does not show).
Prints one JSON object.
"""

import argparse
import json
import statistics
import sys

import numpy as np

import core_scaling
import datasets
import kestra_frame
import turns


def speedups_of(options, threads, repeats):
    """(speed-ups, one thread's times, T threads' times) of neighbouring pairs,
    or None if the answers differ; the arrays go when it returns."""
    d = datasets.option_chains(options, datasets.SEED)
    columns = [np.ascontiguousarray(c) for c in (d.spot, d.strike, d.tte, d.rate, d.price)]
    is_put = np.ascontiguousarray(d.is_put)

    def one():
        return kestra_frame.implied_vols(*columns, is_put, threads=1)

    def many():
        return kestra_frame.implied_vols(*columns, is_put, threads=threads)

    if not np.array_equal(one().view(np.uint64), many().view(np.uint64)):
        return None
    one_ns, many_ns = turns.taking_turns(one, many, repeats)
    speedups = [o / m for o, m in zip(one_ns, many_ns)]
    return speedups, one_ns, many_ns


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--options", type=int, default=8_000_000)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--repeats", type=int, default=9)
    parser.add_argument("--ceiling-options", type=int, default=1_000_000,
                        help="options of each process of the ceiling's measurement")
    args = parser.parse_args()
    timing = speedups_of(args.options, args.threads, args.repeats)
    if timing is None:
        print("the answers depend on the thread count", file=sys.stderr)
        return 1
    speedups, one_ns, many_ns = timing
    works = ("kestra_frame",)
    alone = core_scaling.measure(1, args.ceiling_options, 5, works)
    together = core_scaling.measure(args.threads, args.ceiling_options, 5, works)
    slowdown = together["kestra_frame"] / alone["kestra_frame"]
    # Options a second the T processes solved together, over those of the
    # one-thread call timed above: the most T threads sharing the work could
    # give over it, whichever cores each ran on.
    one_thread = statistics.median(one_ns) / args.options
    ceiling = together["speed"]["kestra_frame"] * args.ceiling_options * one_thread * 1e-9
    print(json.dumps({"options": args.options, "threads": args.threads, "repeats": args.repeats,
                      "speedup": statistics.median(speedups),
                      "one_thread_ns_per_option": one_thread,
                      "threads_ns_per_option": statistics.median(many_ns) / args.options,
                      "ceiling_slowdown": slowdown, "ceiling": ceiling,
                      "steal": together["steal"]}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
