"""kestra on many cores: a table in Parquet partitions solved by threads of
this process, worker processes, Dask or Spark, timed against the same work in
one process, one partition after another.

Every engine runs the same task on each partition, on W workers at once: read
the partition file, solve it with kestra_frame on one thread, write the results
file (option_partitions.solve_partition). kestra_frame releases the GIL while
it solves, so the workers may be threads of one process (--engine threads, or
Dask's threaded scheduler, dask-threads) or processes (processes, dask, spark,
spark-files). Each option's volatility depends on its own inputs only, so the
results equal one kestra.implied_vol call on the whole table bit for bit; the
script checks that.

    python examples/scale_out.py --engine threads --workers 8 --options 8000000

The same partitions are solved in turns by this one process, one after another
(T1), and by the engine's W workers (TW). The script prints the medians of the
runs, the time of each step per partition, the speed-up when the table starts
as one pandas frame in this process (against one direct kestra.implied_vol call
on it), and as its last line the efficiency T1 / (W x TW).

Needs: kestra, NumPy, pandas and pyarrow; --engine dask-threads also
dask[dataframe], --engine dask distributed, --engine spark and spark-files
pyspark and a Java runtime, 17 or later. From
the clone's root, pip install -r requirements/examples.txt installs the
packages, and scripts/install-java (as root) installs Java.
"""

import argparse
import os
import pathlib
import platform
import shutil
import statistics
import sys
import tempfile
import time

from command_line import EXAMPLES, needs

with needs(EXAMPLES):
    import numpy as np

    import kestra

    import option_partitions
    from option_partitions import (STEPS, even_sizes, solve_partition, varied_table,
                                   write_partitions)
    from scale_out_engines import ENGINES, target_paths

PARTITION_ROWS = 250_000


def partition_count(options: int, workers: int, per_worker: int = 4,
                    rows: int = PARTITION_ROWS) -> int:
    """Partitions of at most about rows options, at least per_worker for each
    worker and a multiple of the workers, so that none waits for the others
    at the end; never more than the options. The last partitions to finish
    leave the other workers idle for about half a partition's time, so more
    partitions a worker cost less waiting, while every partition costs the
    engine's overhead for one task."""
    count = max(-(-options // rows), per_worker * workers)
    return max(1, min(options, -(-count // workers) * workers))


def one_process(sources, target) -> dict:
    """The partitions solved one after another in this process."""
    total = {}
    for source, result in zip(sources, target_paths(sources, target)):
        for step, seconds in solve_partition(source, result).items():
            total[step] = total.get(step, 0.0) + seconds
    return total


def same_bits(a, b) -> bool:
    """Equal as doubles bit for bit, NaN included."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and bool(np.array_equal(a.view(np.uint64), b.view(np.uint64)))


def timed(run):
    start = time.perf_counter()
    value = run()
    return time.perf_counter() - start, value


def machine() -> str:
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            model = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return (f"{os.cpu_count()} cores ({model}), {platform.system()}, "
            f"Python {platform.python_version()}")


def load() -> str:
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def step_row(label, steps: dict, seconds: float, workers: int, partitions: int) -> str:
    """One line of the per-partition profile: each step's mean time, and the
    rest of the workers' time (scheduling, transfer, idle) as other."""
    cells = [f"{steps[s] / partitions * 1e3:10.1f}" if s in steps else f"{'-':>10}" for s in STEPS]
    other = (workers * seconds - sum(steps.values())) / partitions
    return f"  {label:<28}{''.join(cells)}{other * 1e3:10.1f}"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--engine", choices=sorted(ENGINES), default="threads")
    parser.add_argument("--workers", type=int, default=2,
                        help="workers (W): threads for threads and dask-threads, else processes")
    parser.add_argument("--options", type=int, default=2_000_000, help="options in the table")
    parser.add_argument("--partitions", type=int,
                        help=f"partition files (default: at most about {PARTITION_ROWS:,} options "
                        "each, a multiple of W and at least, per worker, "
                        + ", ".join(f"{engine.partitions_per_worker} for {name}"
                                    for name, engine in ENGINES.items()) + ")")
    parser.add_argument("--repeats", type=int, default=5, help="timed runs of each way")
    parser.add_argument("--frame-repeats", type=int, default=None,
                        help="timed runs of the table in a frame (default: --repeats; 0 skips)")
    parser.add_argument("--scratch", type=pathlib.Path, default=None,
                        help="where the Parquet files go (default: a temporary directory)")
    args = parser.parse_args(argv)
    if args.workers < 1 or args.options < 1 or args.repeats < 1:
        parser.error("--workers, --options and --repeats must be at least 1")
    ENGINES[args.engine].check()
    workers = args.workers
    partitions = args.partitions or partition_count(args.options, workers,
                                                    ENGINES[args.engine].partitions_per_worker)
    # T1 with the same malloc settings as the workers have.
    option_partitions.keep_freed_memory()
    load_before = load()

    table = varied_table(args.options)
    direct = np.array(kestra.implied_vol(*option_partitions.kestra_arguments(table)),
                      dtype=np.float64)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="kestra-scale-out-", dir=args.scratch))
    try:
        sources = write_partitions(table, scratch / "options", even_sizes(len(table), partitions))
        start_time, engine = timed(lambda: ENGINES[args.engine](workers, partitions))
        try:
            frame = table.to_pandas()
            # Kinds as a categorical column: their codes go to kestra without
            # hashing a string per option.
            frame["kind"] = frame["kind"].astype("category")
            frame_repeats = args.repeats if args.frame_repeats is None else args.frame_repeats
            times = measure(engine, sources, scratch, frame, direct, args.repeats, frame_repeats)
        finally:
            engine.close()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    t1, tw = times["T1"], times["TW"]
    efficiency = statistics.median(a / (workers * b) for a, b in zip(t1, tw))
    speed_up = statistics.median(a / b for a, b in zip(t1, tw))
    sizes = even_sizes(args.options, partitions)
    print(f"{args.options:,} options in {partitions} Parquet partitions of "
          f"{min(sizes):,}-{max(sizes):,}; engine {args.engine}, {workers} workers "
          f"(started in {start_time:.1f} s)")
    print(f"machine: {machine()}; load average {load_before} before, {load()} after")
    print(f"medians of {args.repeats} runs, the ways taking turns; speed-up and efficiency "
          "are medians of each run's ratios")
    print(f"{'':44}{'time':>8}{'speed-up':>10}{'efficiency':>12}")
    print("Parquet partitions in, Parquet results out:")
    print(f"  {'one process, partitions in turn (T1)':<42}{statistics.median(t1):7.2f}s"
          f"{1:9.2f}x{1:12.2f}")
    print(f"  {f'{args.engine}, {workers} workers (TW)':<42}{statistics.median(tw):7.2f}s"
          f"{speed_up:9.2f}x{efficiency:12.2f}")
    if times["frame"]:
        frame_speed_up = statistics.median(a / b for a, b in zip(times["direct"], times["frame"]))
        print(f"the table as one pandas frame in this process, vols back as an array "
              f"({len(times['frame'])} runs):")
        print(f"  {'one direct call':<42}{statistics.median(times['direct']):7.2f}s{1:9.2f}x")
        print(f"  {f'{args.engine}, {workers} workers':<42}"
              f"{statistics.median(times['frame']):7.2f}s{frame_speed_up:9.2f}x")
    print("time per partition, ms (mean over the partitions, median run; other is the rest of "
          "the workers' time:")
    print("scheduling, transfer, waiting; for spark also reading and writing, done by its JVM)")
    print(f"  {'':<28}{''.join(f'{s:>10}' for s in STEPS)}{'other':>10}")
    middle = lambda runs: sorted(range(len(runs)), key=runs.__getitem__)[len(runs) // 2]  # noqa: E731
    i, j = middle(t1), middle(tw)
    print(step_row("one process", times["T1 steps"][i], t1[i], 1, partitions))
    print(step_row(f"{workers} workers", times["TW steps"][j], tw[j], workers, partitions))
    print("results equal one direct call bit for bit, in the table's order")
    print(f"efficiency {efficiency:.2f}")


def measure(engine, sources, scratch, frame, direct, repeats, frame_repeats) -> dict:
    """The timed runs. Each run writes to a directory of its own, removed after."""
    times = {key: [] for key in ("T1", "TW", "T1 steps", "TW steps", "direct", "frame")}

    def check(vols, what):
        if not same_bits(vols, direct):
            raise SystemExit(f"{what}: the results differ from one direct call")

    # A first run unmeasured: the workers import kestra and Arrow, Spark's JVM warms up.
    target = _run(engine.run, sources, scratch / "warm-up")[1]
    check(engine.results(target).column("vol"), engine.name)
    shutil.rmtree(target)
    for run in range(repeats):
        (t1, steps), target = _run(one_process, sources, scratch / "one-process")
        if run == 0:
            check(engine.results(target).column("vol"), "one process")
        shutil.rmtree(target)
        times["T1"].append(t1)
        times["T1 steps"].append(steps)
        (tw, steps), target = _run(engine.run, sources, scratch / "engine")
        if run == 0:
            check(engine.results(target).column("vol"), engine.name)
        shutil.rmtree(target)
        times["TW"].append(tw)
        times["TW steps"].append(steps)
    for run in range(frame_repeats):
        seconds, vols = timed(lambda: np.array(kestra.implied_vol(
            *option_partitions.frame_arguments(frame)), dtype=np.float64))
        times["direct"].append(seconds)
        seconds, vols = timed(lambda: engine.solve_frame(frame))
        if run == 0:
            check(vols, f"{engine.name}, table in a frame")
        times["frame"].append(seconds)
    return times


def _run(run, sources, target):
    return timed(lambda: run(sources, target)), target


if __name__ == "__main__":
    sys.exit(main())
