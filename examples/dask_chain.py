"""Implied volatilities of an option table split over worker processes, with Dask.

kestra solves one partition per task inside the Dask workers:
dask.dataframe.map_partitions on a distributed.LocalCluster of worker
processes, one thread each, since a kestra call holds the GIL. Each option's
volatility depends on its own inputs only, so the partitioned answer equals one
direct call bit for bit; the script checks this and prints a summary. On a
real cluster the workers would read their partitions themselves (from Parquet,
say) instead of receiving them from this process.

Needs: kestra, pandas, dask[dataframe] and distributed
(pip install -r requirements/examples.txt).

    python examples/dask_chain.py [--options N] [--workers W] [--partitions P]
"""

import argparse
import sys

try:
    import dask.dataframe as dd
    import numpy as np
    import pandas as pd
    from distributed import Client, LocalCluster
except ImportError as missing:
    sys.exit(f"dask_chain.py needs Dask and pandas ({missing}): "
             "pip install -r requirements/examples.txt")

from option_table import sample_table, solve_frame

VOL_META = pd.Series(dtype="float64", name="vol")


def implied_vols(options: dd.DataFrame) -> dd.Series:
    """The implied vols of a partitioned option table, as a lazy Dask series:
    one kestra call per partition, in the workers."""
    return options.map_partitions(solve_frame, meta=VOL_META)


def local_cluster(workers: int) -> LocalCluster:
    """Worker processes (one thread each: kestra holds the GIL) on this machine."""
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        host="127.0.0.1", dashboard_address="127.0.0.1:0")


def same_bits(a, b) -> bool:
    """Equal as doubles bit for bit, NaN included."""
    a, b = np.asarray(a, dtype="float64"), np.asarray(b, dtype="float64")
    return a.shape == b.shape and bool(np.array_equal(a.view("uint64"), b.view("uint64")))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--options", type=int, default=100_000,
                        help="options in the table (the sample chain tiled)")
    parser.add_argument("--workers", type=int, default=2, help="Dask worker processes")
    parser.add_argument("--partitions", type=int, default=8, help="partitions of the table")
    args = parser.parse_args(argv)

    table = sample_table(args.options)
    with local_cluster(args.workers) as cluster, Client(cluster) as client:
        client.wait_for_workers(args.workers)
        vols = implied_vols(dd.from_pandas(table, npartitions=args.partitions)).compute()
    if not same_bits(vols, solve_frame(table)):
        raise SystemExit("the partitioned result differs from one direct call")
    print(f"{len(vols):,} options in {args.partitions} partitions on {args.workers} worker "
          f"processes: {vols.notna().sum():,} solved, {vols.isna().sum():,} NaN; "
          "equal to one direct call bit for bit")
    print(table.assign(vol=vols).head().to_string())


if __name__ == "__main__":
    main()
