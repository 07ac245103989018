"""The benchmark's orchestrator; `bench/run` sets up its environments and calls it.

    python bench/run.py --cpp-dir DIR [--pvv-python PYTHON] [--smoke] [--out DIR]

For each data set: saves it, records and replays its libm floor and times the
engine alone (C++), times every solver in the environment that has it (one
worker process per environment), then checks and scores the answers. Writes
report.md, report.json and (full run) ratios.png to the output directory.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys

import numpy as np

import datasets
import peers
import report

HERE = pathlib.Path(__file__).resolve().parent
SEED = datasets.SEED
# One thread everywhere: the targets are single-thread figures.
THREAD_VARIABLES = ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS",
                    "NUMBA_NUM_THREADS")


def data_sets(smoke):
    if smoke:
        return [datasets.option_chains(1_000, SEED), datasets.option_chains(100_000, SEED + 1),
                datasets.hard_mix(5_000, SEED + 2)]
    return [datasets.option_chains(1_000, SEED), datasets.option_chains(100_000, SEED + 1),
            datasets.option_chains(1_000_000, SEED + 2), datasets.hard_mix(100_000, SEED + 3)]


# The memory of one call is measured twice: with glibc's default malloc, as a
# user's process runs it (freed blocks may stay in the heap, so what the call
# frees early can still count at its peak), and with fixed thresholds, where
# every large block is mapped when allocated and unmapped when released, so the
# peak shows what the call itself holds at once.
MALLOC_SETTINGS = [
    ("default", {}),
    ("fixed thresholds", {"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=131072:"
                                            "glibc.malloc.trim_threshold=131072"}),
]


def run_json(command, extra_env=None):
    """Runs a benchmark program; returns the JSON objects it printed, one a line."""
    env = dict(os.environ, **{v: "1" for v in THREAD_VARIABLES}, **(extra_env or {}))
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, env=env)
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({done.returncode}):\n{done.stderr}")
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def score(data, rows, sigma):
    """Accuracy of one solver's answers against the true volatilities."""
    truth = data.sigma_true[rows]
    answered = np.isfinite(sigma)
    has_truth = np.isfinite(truth)
    well_posed = data.subset(rows).well_posed()
    error = np.abs(sigma - truth)
    solved = answered & has_truth
    return {
        "max_error": float(error[solved].max()) if solved.any() else None,
        "max_error_well_posed": (float(error[solved & well_posed].max())
                                 if (solved & well_posed).any() else None),
        "nan": int((~answered).sum()),
        "nan_well_posed": int((~answered & well_posed).sum()),
        "answered_inadmissible": int((answered & ~has_truth).sum()),
        "well_posed": int(well_posed.sum()),
    }


def pooled(records, fields):
    """One record from several rounds' records: each field's lists joined and
    replaced by their median."""
    merged = dict(records[0])
    for f in fields:
        merged[f] = float(np.median([v for r in records for v in r[f]]))
    return merged


def bench_data_set(data, args, out):
    """All measurements of one data set; returns its section of the report."""
    path = out / "data" / f"{data.name}.bin"
    datasets.save(data, path)
    prefix = out / "data" / data.name
    answers = out / "answers" / data.name
    answers.mkdir(parents=True, exist_ok=True)
    cpp = pathlib.Path(args.cpp_dir)
    run_json([cpp / "bench_libm_record", path, prefix])

    environments = {"main": sys.executable, "pvv": args.pvv_python}
    names = peers.SMOKE_SOLVERS if args.smoke else [s.name for s in peers.SOLVERS]
    engine_rounds, rounds = [], {}
    # Rounds spread each solver's calls over the run, so that no solver is
    # measured only in one slow or fast spell of the machine.
    for _ in range(args.rounds):
        engine_rounds += run_json([cpp / "bench_engine", path, args.engine_runs, prefix,
                                   answers / "engine.f64"])
        for env, python in environments.items():
            wanted = [n for n in names if peers.BY_NAME[n].env == env]
            if not wanted or not python:
                continue
            for t in run_json([python, HERE / "worker.py", path, answers, *wanted, "--repeats",
                               args.repeats, "--subsample", args.subsample, "--engine",
                               cpp / "libkestra_bench_engine.so"]):
                rounds.setdefault(t["solver"], []).append(t)
    engine = pooled(engine_rounds, ["engine_ns_per_option", "floor_ns_per_option",
                                    "engine_over_floor"])

    solvers = []
    for name in names:
        records = rounds.get(name, [{"missing": "no environment for it"}])
        if any("missing" in r for r in records):
            why = next(r["missing"] for r in records if "missing" in r)
            solvers.append({"solver": name, "label": peers.BY_NAME[name].label, "missing": why})
            continue
        result = np.load(answers / f"{name}.npz")
        against = "over_engine" if name.startswith("kestra") else "over_kestra"
        solvers.append({**pooled(records, ["ns_per_option", against]),
                        "label": peers.BY_NAME[name].label,
                        "per_option": peers.BY_NAME[name].per_option,
                        **score(data, result["rows"], result["sigma"])})

    # A peer was timed against kestra from lists directly, kestra's own calls
    # against the engine alone.
    by = {s["solver"]: s for s in solvers}
    for s in solvers:
        if not s.get("missing"):
            s["ratio_to_kestra"] = (s["over_kestra"] if "over_kestra" in s else
                                    s["over_engine"] / by["kestra-lists"]["over_engine"])
    return {
        "name": data.name, "n": len(data), "solvers": solvers, "engine": engine,
        "lists_over_engine": by["kestra-lists"]["over_engine"],
        "numpy_over_engine": by["kestra-numpy"]["over_engine"],
        "mismatches": bit_mismatches(data, out, answers / "engine.f64"),
        "inadmissible": int(np.isnan(data.sigma_true).sum()),
    }


def bit_mismatches(data, out, engine_results):
    """kestra from lists, kestra from NumPy and the engine alone must give the same
    doubles; returns the names of those that differ from kestra from lists."""
    answers = out / "answers" / data.name
    reference = np.load(answers / "kestra-lists.npz")["sigma"].view(np.uint64)
    others = {"kestra-numpy": np.load(answers / "kestra-numpy.npz")["sigma"],
              "engine": np.fromfile(engine_results, dtype=np.float64)}
    return [name for name, values in others.items()
            if not np.array_equal(values.view(np.uint64), reference)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpp-dir", required=True, help="where bench/cpp was built")
    parser.add_argument("--pvv-python", help="the interpreter of the py_vollib_vectorized environment")
    parser.add_argument("--smoke", action="store_true", help="small sizes, kestra and NumPy only")
    parser.add_argument("--out", help="output directory (default bench/results[/smoke])")
    parser.add_argument("--repeats", type=int, default=5, help="timed calls per round, at least")
    parser.add_argument("--engine-runs", type=int, default=7)
    parser.add_argument("--rounds", type=int, help="default 3, smoke 1")
    parser.add_argument("--subsample", type=int, default=10_000)
    parser.add_argument("--frame-repeats", type=int, help="kestra_frame's timed pairs per case "
                                                          "(default 21, smoke 5)")
    parser.add_argument("--docs", action="store_true",
                        help="also write the user-facing report into docs/performance.md and "
                             "README.md, with their charts (full run only)")
    args = parser.parse_args()
    args.rounds = args.rounds or (1 if args.smoke else 3)
    args.frame_repeats = args.frame_repeats or (5 if args.smoke else 21)
    out = pathlib.Path(args.out or HERE / "results" / ("smoke" if args.smoke else ""))
    out.mkdir(parents=True, exist_ok=True)

    sections = []
    for data in data_sets(args.smoke):
        print(f"== {data.name}", file=sys.stderr, flush=True)
        sections.append(bench_data_set(data, args, out))
    largest_chain = max((s for s in sections if s["name"].startswith("chain")),
                        key=lambda s: s["n"])["name"]
    largest = out / "data" / f"{largest_chain}.bin"
    memory = [{**run_json([sys.executable, HERE / "memory.py", largest, form], env)[0],
               "malloc": label}
              for label, env in MALLOC_SETTINGS
              for form in ("lists", "numpy", "frame", "frame-reasons")]
    print("== kestra_frame against the direct call", file=sys.stderr, flush=True)
    frame = run_json([sys.executable, HERE / "frame_overhead.py", largest,
                      "--repeats", args.frame_repeats])
    print("== kestra_frame's threads", file=sys.stderr, flush=True)
    threads = run_json([sys.executable, HERE / "frame_threads.py", "--threads", "8",
                        *(["--options", "200000", "--repeats", "3", "--ceiling-options", "100000"]
                          if args.smoke else ["--repeats", str(args.frame_repeats)])],
                       {"KESTRA_FRAME_THREADS": "8"})[0]
    print("== kestra_frame's Greeks", file=sys.stderr, flush=True)
    greeks = [run_json([python, HERE / "greeks_speed.py", largest, "--against", against,
                        "--repeats", args.frame_repeats,
                        *(["--ceiling-options", "100000"] if args.smoke else [])])[0]
              for python, against in ((sys.executable, "numpy"), (sys.executable, "threads"),
                                      (args.pvv_python, "py_vollib_vectorized"))
              if python]

    results = {"machine": report.machine(), "smoke": args.smoke, "subsample": args.subsample,
               "sections": sections, "memory": memory, "frame": frame, "threads": threads,
               "greeks": greeks}
    (out / "report.json").write_text(json.dumps(results, indent=1))
    text = report.markdown(results)
    (out / "report.md").write_text(text)
    # What --docs would publish, so that a smoke run keeps it working too.
    (out / "docs-report.md").write_text(report.docs_report(results) + "\n"
                                        + report.readme_summary(results))
    print(text)
    if not args.smoke:
        report.chart(results, out / "ratios.png")

    # A run whose solvers disagree is reported, for the diagnosis, but never
    # published in the docs.
    bad = [(s["name"], s["mismatches"]) for s in sections if s["mismatches"]]
    if bad:
        print(f"results differ from kestra from lists, bit for bit: {bad}", file=sys.stderr)
        return 1
    if args.docs and not args.smoke:
        report.update_docs(results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
