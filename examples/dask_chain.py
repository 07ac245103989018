"""Implied volatilities of an option table too big for one process, with Dask.

kestra solves one partition per task inside the Dask workers, with
dask.dataframe.map_partitions. Each option's volatility depends on its own
inputs only, so the partitioned answer equals one direct call bit for bit.
Run it to measure the speed-up over one direct call:

    python examples/dask_chain.py --options 1000000 --workers 2
"""

import argparse
import statistics
import time

import dask.dataframe as dd
import numpy as np
import pandas as pd
from distributed import Client, LocalCluster

from option_table import sample_table, solve_frame

VOL_META = pd.Series(dtype="float64", name="vol")


def implied_vols(options: dd.DataFrame) -> dd.Series:
    """The implied vols of a partitioned option table, as a lazy Dask series:
    one kestra call per partition, in the workers."""
    return options.map_partitions(solve_frame, meta=VOL_META)


def _solve_run(options: pd.DataFrame, run: int) -> pd.Series:
    # The run number only makes each timed graph distinct.
    return solve_frame(options)


def local_cluster(workers: int) -> LocalCluster:
    """Worker processes (one thread each: kestra holds the GIL) on this machine."""
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        host="127.0.0.1", dashboard_address="127.0.0.1:0")


def same_bits(a, b) -> bool:
    """Equal as doubles bit for bit, NaN included."""
    a, b = np.asarray(a, dtype="float64"), np.asarray(b, dtype="float64")
    return a.shape == b.shape and bool(np.array_equal(a.view("uint64"), b.view("uint64")))


def seconds(run) -> float:
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--options", type=int, default=1_000_000, help="options in the table")
    parser.add_argument("--workers", type=int, default=2, help="Dask worker processes")
    parser.add_argument("--partitions", type=int, default=8, help="partitions of the table")
    parser.add_argument("--repeats", type=int, default=7, help="timed runs of each way")
    args = parser.parse_args(argv)

    table = sample_table(args.options)
    direct = solve_frame(table)

    with local_cluster(args.workers) as cluster, Client(cluster) as client:
        client.wait_for_workers(args.workers)
        # As a real table would be: already partitioned and held by the workers.
        held = dd.from_pandas(table, npartitions=args.partitions).persist()
        if not same_bits(implied_vols(held).compute(), direct):
            raise SystemExit("the partitioned result differs from the direct call")
        # The three ways take turns, so that a busy machine slows them alike.
        # Each Dask run is a graph of its own: the same graph again could be
        # answered from results that the workers still hold.
        times = {"direct": [], "held": [], "shipped": []}
        for run in range(args.repeats):
            times["direct"].append(seconds(lambda: solve_frame(table)))
            times["held"].append(seconds(
                lambda: held.map_partitions(_solve_run, run, meta=VOL_META).compute()))
            times["shipped"].append(seconds(lambda: dd.from_pandas(
                table, npartitions=args.partitions).map_partitions(_solve_run, run, meta=VOL_META).compute()))

    def report(label, way):
        ratios = [d / t for d, t in zip(times["direct"], times[way])]
        print(f"  {label}{statistics.median(times[way]) * 1e3:6.0f} ms, "
              f"speed-up {statistics.median(ratios):.2f}x")

    print(f"{args.options:,} options; medians of {args.repeats} runs, the speed-up being the median "
          "of each run's ratio")
    print(f"  one direct call in this process: {statistics.median(times['direct']) * 1e3:6.0f} ms")
    print(f"Dask, {args.workers} worker processes, {args.partitions} partitions "
          "(result equal to the direct call bit for bit):")
    report("table held by the workers:     ", "held")
    report("table shipped to them each run:", "shipped")


if __name__ == "__main__":
    main()
