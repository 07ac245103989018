"""How much one core slows when others work beside it: the ceiling of any
scale-out on this machine.

    python bench/core_scaling.py --workers 1 2 4 8 12

W processes start together and each times the same work on data of its own,
with nothing shared and no engine: one kestra call on a partition of
--options options held in memory; the whole task of a scale-out worker on
a partition file of its own (read it from the page cache, solve it, write the
results); and, as a control that touches almost no memory, a loop of Python
arithmetic. kestra_frame's native core on one thread
(kestra_frame.implied_vols(..., threads=1) on a chain of --options options)
is the ceiling of its own threads, and kestra_frame.greeks(..., threads=1)
(asked for by --works "kestra_frame greeks") that of greeks'. The slowdown
is the median time of a call with W processes running over that with the
first --workers (1). No engine can scale better than 1 / slowdown, and work
shared out over W cores no better than the sum of the W processes' speeds
(measure()'s "speed"; ceiling() puts it over one process's alone). On a
virtual machine, the steal column is the share of the time its busy cores
wanted that the host gave to others while the processes ran (/proc/stat).
"""

import argparse
import multiprocessing
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(ROOT / "bench"))


WORKS = ("kestra", "kestra_frame", "pipeline", "python loop")
# The ceiling of kestra_frame.greeks' threads, measured only when asked for.
GREEKS_WORK = "kestra_frame greeks"
# Works that need the examples' environment (pandas, pyarrow).
TABLE_WORKS = ("kestra", "pipeline")


def python_loop(n: int) -> float:
    x = 0.0
    for i in range(n):
        x += i * 0.5
    return x


def _frame_call(options: int, greeks: bool = False):
    """kestra_frame's native core on one thread, on a chain of its own: its
    implied_vols, or its greeks at the chain's true volatilities."""
    import numpy as np

    import datasets
    import kestra_frame

    d = datasets.option_chains(options, datasets.SEED)
    last = d.sigma_true if greeks else d.price
    columns = [np.ascontiguousarray(c) for c in (d.spot, d.strike, d.tte, d.rate, last)]
    call = kestra_frame.greeks if greeks else kestra_frame.implied_vols
    return lambda: call(*columns, d.is_put, threads=1)


def _time_calls(task):
    options, calls, start, works = task
    runs = {}
    with tempfile.TemporaryDirectory(prefix="kestra-core-scaling-") as scratch:
        if any(w in TABLE_WORKS for w in works):
            import kestra
            from option_partitions import (kestra_arguments, solve_partition, varied_table,
                                           write_partitions)
            table = varied_table(options)
            arguments = kestra_arguments(table)
            source, = write_partitions(table, pathlib.Path(scratch) / "options", [options])
            target = pathlib.Path(scratch) / "vols.parquet"
            solve_partition(source, target)
            runs["kestra"] = lambda: kestra.implied_vol(*arguments)
            runs["pipeline"] = lambda: solve_partition(source, target)
        if "kestra_frame" in works:
            runs["kestra_frame"] = _frame_call(options)
        if GREEKS_WORK in works:
            runs[GREEKS_WORK] = _frame_call(options, greeks=True)
        runs["python loop"] = lambda: python_loop(1_000_000)
        while time.time() < start:
            time.sleep(0.001)
        times = {work: [] for work in works}
        for _ in range(calls):
            for work in works:
                t = time.perf_counter()
                runs[work]()
                times[work].append(time.perf_counter() - t)
    return times


def cpu_times() -> list[int] | None:
    """The machine's CPU time by kind, in ticks (Linux), or None."""
    try:
        with open("/proc/stat") as f:
            return [int(x) for x in f.readline().split()[1:]]
    except (OSError, ValueError):
        return None


def steal_share(before, after) -> float | None:
    """Of the time the cores were busy or wanted to be between two
    cpu_times(), the share the host gave to others (idle and iowait left out)."""
    if before is None or after is None or len(after) < 8:
        return None
    user, nice, system, _idle, _iowait, irq, softirq, steal = (
        b - a for a, b in zip(before[:8], after[:8]))
    return steal / max(1, user + nice + system + irq + softirq + steal)


def measure(workers: int, options: int, calls: int, works=WORKS) -> dict:
    context = multiprocessing.get_context("forkserver")
    initializer = None
    if any(w in TABLE_WORKS for w in works):
        # Set up as a scale-out worker is: one Arrow thread, freed memory kept.
        from scale_out_engines import start_worker as initializer
    with context.Pool(workers, initializer=initializer) as pool:
        # Every process loads its data first; then all start at once.
        start = time.time() + 5.0 + 0.5 * workers
        pending = pool.map_async(_time_calls, [(options, calls, start, works)] * workers,
                                 chunksize=1)
        time.sleep(max(0.0, start - time.time()))
        before = cpu_times()
        results = pending.get()
        after = cpu_times()
    median = {work: statistics.median(t for r in results for t in r[work]) for work in results[0]}
    # Work shared out over the processes' cores, as kestra_frame's threads share
    # theirs, goes at the sum of their speeds: each the inverse of its median
    # call. On a virtual machine some cores can be much slower than the others,
    # which the median of all calls does not show.
    speed = {work: sum(1 / statistics.median(r[work]) for r in results) for work in results[0]}
    return median | {"speed": speed, "steal": steal_share(before, after)}


def ceiling(work: str, workers: int, options: int, calls: int = 5, rounds: int = 3) -> dict:
    """The most `workers` threads sharing `work` could give over one: the
    options a second that as many processes sharing nothing, each on
    `options` of its own, solved together, over those of one such process
    alone, whichever cores each ran on. With the median call's slowdown
    among them over the one alone, and the steal share.

    The machine's speed drifts from one second to the next, so the two are
    measured next to each other in each of `rounds` rounds, the order
    alternating, and the round at the median ratio is reported."""
    pairs = []
    for i in range(rounds):
        order = [1, workers] if i % 2 == 0 else [workers, 1]
        measured = {count: measure(count, options, calls, (work,)) for count in order}
        alone, together = measured[1], measured[workers]
        pairs.append((together["speed"][work] / alone["speed"][work], together[work] / alone[work],
                      together["steal"]))
    ratio, slowdown, steal = sorted(pairs, key=lambda p: p[0])[len(pairs) // 2]
    return {"ceiling": ratio, "ceiling_slowdown": slowdown, "steal": steal,
            "ceiling_rounds": [p[0] for p in pairs]}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", nargs="+", type=int, default=[1, 2, 4, 8, 12])
    parser.add_argument("--options", type=int, default=125_000)
    parser.add_argument("--calls", type=int, default=20, help="timed calls in each process")
    parser.add_argument("--works", nargs="+", choices=(*WORKS, GREEKS_WORK),
                        default=list(WORKS))
    args = parser.parse_args(argv)
    from scale_out import load, machine
    print(f"machine: {machine()}; load average {load()} before")
    base = None
    works = tuple(args.works)
    print(f"{'workers':>8}" + "".join(f" {work:>12} {'slowdown':>9}" for work in works)
          + f" {'steal':>6}")
    for workers in args.workers:
        median = measure(workers, args.options, args.calls, works)
        base = base or median
        print(f"{workers:>8}" + "".join(f" {median[w] * 1e3:>10.1f}ms {median[w] / base[w]:>8.2f}x"
                                       for w in works)
              + f" {'-' if median['steal'] is None else format(median['steal'], '.0%'):>6}",
              flush=True)
    print(f"load average {load()} after")


if __name__ == "__main__":
    main()
