"""Where Spark's time goes in the mapInArrow pipeline: the same partition
files run through a growing part of it, each stage's time divided among the
partitions.

    python bench/spark_profile.py --workers 1 --options 2000000 --partitions 8

Stages, each a Spark job over every partition file:

- read: the files read by Spark's JVM, the rows dropped (the noop sink);
- read, write: the id and price columns read and written back to Parquet;
- mapInArrow, no solve: the rows sent to the Python workers as Arrow batches,
  id and price sent back as id and vol, dropped;
- mapInArrow, solve: the same with the partition solved by kestra;
- mapInArrow, solve, write: the whole pipeline of `--engine spark`.

The time per partition is the job's time times the workers over the
partitions: a worker's time for one partition, so on one worker the stages'
differences are the cost of each step.
"""

import argparse
import functools
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))

import pyarrow as pa  # noqa: E402

import option_partitions  # noqa: E402
from scale_out_engines import SparkLocal  # noqa: E402


def unsolved(batches):
    option_partitions.spare_the_collector()
    for batch in batches:
        yield pa.RecordBatch.from_arrays([batch.column("id"), batch.column("price")],
                                         names=["id", "vol"])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--options", type=int, default=2_000_000)
    parser.add_argument("--partitions", type=int, default=8)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args(argv)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="kestra-spark-profile-"))
    try:
        table = option_partitions.varied_table(args.options)
        sources = option_partitions.write_partitions(
            table, scratch / "options", option_partitions.even_sizes(len(table), args.partitions))
        with SparkLocal(args.workers, args.partitions) as engine:
            spark = engine.spark
            # One task per file, as the example runs it.
            largest = str(max(os.path.getsize(s) for s in sources))
            spark.conf.set("spark.sql.files.maxPartitionBytes", largest)
            spark.conf.set("spark.sql.files.openCostInBytes", largest)

            def options():
                return spark.read.parquet(*map(str, sources))

            def parquet(frame, name):
                (frame.write.mode("overwrite").option("parquet.enable.dictionary", "false")
                 .parquet(str(scratch / name)))

            def noop(frame):
                frame.write.format("noop").mode("overwrite").save()

            solve = functools.partial(option_partitions.solve_batches, keep=("id",))
            schema = "id long, vol double"
            stages = {
                "read": lambda: noop(options()),
                "read, write": lambda: parquet(options().select("id", "price"), "copy"),
                "mapInArrow, no solve": lambda: noop(options().mapInArrow(unsolved, schema)),
                "mapInArrow, solve": lambda: noop(options().mapInArrow(solve, schema)),
                "mapInArrow, solve, write": lambda: parquet(options().mapInArrow(solve, schema),
                                                            "vols"),
            }
            print(f"{args.options:,} options in {args.partitions} partitions, "
                  f"local[{args.workers}]; medians of {args.repeats} runs after one unmeasured\n")
            print("| stage | job | per partition, one worker's time |\n|---|---|---|")
            for name, stage in stages.items():
                stage()
                seconds = []
                for _ in range(args.repeats):
                    start = time.perf_counter()
                    stage()
                    seconds.append(time.perf_counter() - start)
                job = statistics.median(seconds)
                print(f"| {name} | {job:.2f} s | "
                      f"{job * args.workers / args.partitions * 1e3:.0f} ms |", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
