"""Times solvers on one saved data set, in whatever environment runs it.

    python bench/worker.py DATA.bin OUT_DIR SOLVER... [--repeats R] [--subsample M]
        [--engine LIBRARY]

For each solver: the inputs are built untimed, one warm-up call gives the
answers (saved as OUT_DIR/SOLVER.npz with the rows they belong to), then the
call is timed at least R times and for at least MIN_SECONDS. The timed calls
are interleaved with a yardstick (see yardstick.py): kestra's own calls with
runs of the engine alone on the same data (with --engine), every peer with
kestra from lists on the whole data set. One JSON line per solver on standard
output, with every call's figures; the caller takes the medians.
"""

import argparse
import json
import pathlib
import sys
import time

import numpy as np

import datasets
import peers
from yardstick import EngineAlone, KestraPace, timed_ns_per_option

MIN_SECONDS = 0.5
MAX_RUNS = 200


def time_calls(solve, inputs, options, repeats, yardstick):
    """ns per option of each timed call and, with a yardstick, the call's time
    over the mean of the yardstick's times just before and just after it."""
    times, quotients = [], []
    before = yardstick.ns_per_option() if yardstick else None
    started = time.perf_counter()
    while len(times) < MAX_RUNS and (len(times) < repeats
                                     or time.perf_counter() - started < MIN_SECONDS):
        times.append(timed_ns_per_option(solve, inputs, options))
        if yardstick:
            after = yardstick.ns_per_option()
            quotients.append(times[-1] / (0.5 * (before + after)))
            before = after
    return times, quotients


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("out_dir")
    parser.add_argument("solvers", nargs="+")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--subsample", type=int, default=10_000)
    parser.add_argument("--engine", metavar="LIBRARY",
                        help="the engine alone (libkestra_bench_engine.so), to time kestra against")
    args = parser.parse_args()

    full = datasets.load(args.data)
    engine = EngineAlone(args.engine, args.data, len(full)) if args.engine else None
    pace = None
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
            print(json.dumps({"solver": name, "missing": f"not installed ({e})"}), flush=True)
            continue
        except Exception as e:  # noqa: BLE001 - a peer that fails on the whole batch
            print(json.dumps({"solver": name, "missing": f"failed: {type(e).__name__}: {e}"}),
                  flush=True)
            continue
        if name.startswith("kestra"):
            yardstick, against = engine, "over_engine"
        else:
            pace = pace or KestraPace(peers.BY_NAME["kestra-lists"], full)
            yardstick, against = pace, "over_kestra"
        times, quotients = time_calls(solver.solve, inputs, len(rows), args.repeats, yardstick)
        np.savez(out_dir / f"{name}.npz", rows=rows, sigma=sigma)
        print(json.dumps({"solver": name, "rows": len(rows), "ns_per_option": times,
                          against: quotients}), flush=True)


if __name__ == "__main__":
    sys.exit(main())
