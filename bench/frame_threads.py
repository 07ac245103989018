"""kestra_frame.implied_vols on T threads against one thread, beside the
machine's ceiling for T cores.

    python bench/frame_threads.py [--options N] [--threads T] [--repeats R]

N options (default 8,000,000) of the benchmark's option chains, as NumPy
float64 arrays: implied_vols(threads=T) and implied_vols(threads=1) take
turns, and the speed-up is the median of the ratios of neighbouring calls
(the times printed are that pair's).
The ceiling is bench/core_scaling.py's for kestra_frame's core: T processes
that share nothing each run the one-thread call on a chain of their own, and
no T threads that share the work can solve more options a second than those
processes did together: the ceiling is that rate over one such process's
alone, measured right after it (ceiling_slowdown is the median call's among
them over the one alone; on a virtual machine some cores can be much slower
than others, which the median does not show).
Prints one JSON object.
"""

import argparse
import json
import sys

import numpy as np

import core_scaling
import datasets
import kestra_frame
import turns


def timed_pair(options, threads, repeats):
    """(speed-up, one thread's time, T threads' time) of the pair of calls at
    the median speed-up, or None if the answers differ; the arrays go when
    it returns."""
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
    speedup, many_time, one_time = turns.median_pair(many_ns, one_ns)
    return speedup, one_time, many_time


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--options", type=int, default=8_000_000)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--repeats", type=int, default=9)
    parser.add_argument("--ceiling-options", type=int, default=1_000_000,
                        help="options of each process of the ceiling's measurement")
    args = parser.parse_args()
    timing = timed_pair(args.options, args.threads, args.repeats)
    if timing is None:
        print("the answers depend on the thread count", file=sys.stderr)
        return 1
    speedup, one_ns, many_ns = timing
    one_thread = one_ns / args.options
    print(json.dumps({"options": args.options, "threads": args.threads, "repeats": args.repeats,
                      "speedup": speedup, "one_thread_ns_per_option": one_thread,
                      "threads_ns_per_option": many_ns / args.options,
                      **core_scaling.ceiling("kestra_frame", args.threads, args.ceiling_options)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
