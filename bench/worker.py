"""Times solvers on one saved data set, in whatever environment runs it.

    python bench/worker.py DATA.bin OUT_DIR SOLVER... [--repeats R] [--subsample M]
        [--floor LIBRARY PREFIX]

For each solver: the inputs are built untimed, one warm-up call gives the
answers (saved as OUT_DIR/SOLVER.npz with the rows they belong to), then the
call is timed at least R times and for at least MIN_SECONDS; the median is
reported. With --floor, each timed call is followed by a replay of the data
set's libm floor (see yardstick.py) and the median of the per-call quotients is
reported too. One JSON line per solver on standard output.
"""

import argparse
import gc
import json
import pathlib
import sys
import time

import numpy as np

import datasets
import peers
from yardstick import Yardstick

MIN_SECONDS = 0.5
MAX_RUNS = 200


def time_calls(solve, inputs, options, repeats, yardstick):
    """ns per option of each timed call, and of the floor replay after it."""
    times, floors = [], []
    started = time.perf_counter()
    while len(times) < MAX_RUNS and (len(times) < repeats
                                     or time.perf_counter() - started < MIN_SECONDS):
        gc.collect()
        t0 = time.perf_counter_ns()
        solve(inputs)
        times.append((time.perf_counter_ns() - t0) / options)
        if yardstick is not None:
            floors.append(yardstick.ns_per_option())
    return np.array(times), np.array(floors)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("out_dir")
    parser.add_argument("solvers", nargs="+")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--subsample", type=int, default=10_000)
    parser.add_argument("--floor", nargs=2, metavar=("LIBRARY", "PREFIX"))
    args = parser.parse_args()

    full = datasets.load(args.data)
    yardstick = Yardstick(args.floor[0], args.floor[1], len(full)) if args.floor else None
    out_dir = pathlib.Path(args.out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    for name in args.solvers:
        solver = peers.BY_NAME[name]
        rows = (datasets.subsample_rows(len(full), args.subsample) if solver.per_option
                else np.arange(len(full)))
        data = full.subset(rows)
        inputs = solver.prepare(data)
        try:
            sigma = np.asarray(solver.solve(inputs), dtype=np.float64)
        except ImportError as e:
            print(json.dumps({"solver": name, "missing": str(e)}), flush=True)
            continue
        times, floors = time_calls(solver.solve, inputs, len(rows), args.repeats, yardstick)
        np.savez(out_dir / f"{name}.npz", rows=rows, sigma=sigma)
        report = {"solver": name, "rows": len(rows), "runs": len(times),
                  "ns_per_option": float(np.median(times))}
        if yardstick is not None:
            report["floor_ns_per_option"] = float(np.median(floors))
            report["over_floor"] = float(np.median(times / floors))
        print(json.dumps(report), flush=True)


if __name__ == "__main__":
    sys.exit(main())
