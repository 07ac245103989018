"""The scale-out sweep: examples/scale_out.py for each engine and number of
workers, its figures gathered into one table and a plot.

    python bench/scale_out.py --options 8000000 --workers 1 2 4 8 12
    python bench/scale_out.py --small    # where scaling out stops paying

Each point is one run of the command (itself the median of --repeats timed
runs). The command's full output goes to bench/results/NAME/, the table to
bench/results/NAME.md and the plot to docs/img/scale-out.png; NAME is
--results, by default scale-out-threads (scale-out-small with --small).
bench/results/scale-out/ holds the earlier sweep, from when each partition
was solved by kestra.implied_vol.
"""

import argparse
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
RESULTS = ROOT / "bench" / "results"
ENGINES = ("threads", "dask-threads", "processes", "dask", "spark", "spark-files")
ROW = r"{} +(\d+\.\d\d)s +(\d+\.\d\d)x"


def run_point(engine, workers, options, repeats, log_dir, extra=()) -> None:
    """Runs the command once; its output goes to the point's log file."""
    command = [sys.executable, "examples/scale_out.py", "--engine", engine, "--workers",
               str(workers), "--options", str(options), "--repeats", str(repeats), *extra]
    shown = "python " + " ".join(command[1:])
    print(f"== {shown}", flush=True)
    done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
    if done.returncode != 0:
        # Reported and left out of the table; the sweep goes on.
        print(f"failed with status {done.returncode}:\n{done.stderr[-3000:]}", flush=True)
        return
    out = done.stdout
    (log_dir / f"{engine}-w{workers}-n{options}.txt").write_text(f"$ {shown}\n{out}")
    print(out.strip().splitlines()[-1], flush=True)


def parse_point(text: str) -> dict:
    """A point's figures from its log file: the command line, then its output."""
    shown, out = text.split("\n", 1)
    engine = re.search(r"--engine (\S+)", shown)[1]
    workers = int(re.search(r"--workers (\d+)", shown)[1])
    t1 = re.search(ROW.format(re.escape("one process, partitions in turn (T1)")), out)
    tw = re.search(ROW.format(re.escape(f"{engine}, {workers} workers (TW)")) + r" +(\d\.\d\d)", out)
    frame = re.search(ROW.format(re.escape(f"{engine}, {workers} workers")), out)
    load = re.search(r"load average (\S+) \S+ \S+ before, (\S+) \S+ \S+ after", out)
    profile = out[out.index("time per partition"):out.index("results equal")].rstrip()
    return {"engine": engine, "workers": workers,
            "options": int(re.search(r"--options (\d+)", shown)[1]), "command": shown[2:],
            "t1": float(t1[1]), "tw": float(tw[1]), "speed_up": float(tw[2]),
            "efficiency": float(tw[3]), "frame_speed_up": float(frame[2]) if frame else None,
            "load": f"{load[1]}–{load[2]}", "profile": profile}


def table(points) -> str:
    lines = ["| engine | workers | T1 | TW | speed-up | efficiency | speed-up, table in the "
             "client's frame | load average (1 min, before–after) |",
             "|---|---|---|---|---|---|---|---|"]
    for p in points:
        lines.append(f"| {p['engine']} | {p['workers']} | {p['t1']:.2f} s | {p['tw']:.2f} s | "
                     f"{p['speed_up']:.2f}× | {p['efficiency']:.2f} | "
                     f"{'—' if p['frame_speed_up'] is None else format(p['frame_speed_up'], '.2f') + '×'} | "
                     f"{p['load']} |")
    return "\n".join(lines)


def plot(points, path, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4), dpi=110)
    workers = sorted({p["workers"] for p in points})
    left.plot(workers, workers, color="0.7", linestyle="--", label="ideal")
    for engine in ENGINES:
        mine = [p for p in points if p["engine"] == engine]
        if not mine:
            continue
        w = [p["workers"] for p in mine]
        left.plot(w, [p["speed_up"] for p in mine], marker="o", label=engine)
        right.plot(w, [p["efficiency"] for p in mine], marker="o", label=engine)
    left.set(xlabel="workers (W)", ylabel="speed-up T1 / TW", title="Parquet in, Parquet out")
    right.set(xlabel="workers (W)", ylabel="efficiency T1 / (W × TW)", ylim=(0, 1.1),
              title="efficiency")
    for ax in (left, right):
        ax.set_xticks(workers)
        ax.grid(alpha=0.3)
        ax.legend()
    fig.suptitle(title, fontsize=9)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engines", nargs="+", choices=ENGINES, default=list(ENGINES))
    parser.add_argument("--workers", nargs="+", type=int, default=[1, 2, 4, 8, 12])
    parser.add_argument("--options", nargs="+", type=int, default=[8_000_000])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--frame-repeats", type=int, default=None,
                        help="passed to the command: timed runs of the table in a frame")
    parser.add_argument("--small", action="store_true",
                        help="small tables on 8 workers: 10,000 to 1,000,000 options")
    parser.add_argument("--report", action="store_true",
                        help="measure nothing: rebuild the table and plot from the logs")
    parser.add_argument("--plot", type=pathlib.Path, default=ROOT / "docs" / "img" / "scale-out.png")
    parser.add_argument("--results", default=None,
                        help="the folder of bench/results/ for the logs (default: "
                        "scale-out-threads, or scale-out-small with --small)")
    args = parser.parse_args(argv)
    if args.small:
        args.workers, args.options = [8], [10_000, 30_000, 100_000, 300_000, 1_000_000]
    name = args.results or ("scale-out-small" if args.small else "scale-out-threads")
    log_dir = RESULTS / name
    log_dir.mkdir(parents=True, exist_ok=True)

    for options in [] if args.report else args.options:
        for engine in args.engines:
            for workers in args.workers:
                extra = () if args.frame_repeats is None else ("--frame-repeats", str(args.frame_repeats))
                run_point(engine, workers, options, args.repeats, log_dir, extra)
    # The report covers every point measured so far, so that a point can be
    # measured again on its own (when the machine is quieter, say).
    points = sorted((parse_point(f.read_text()) for f in log_dir.glob("*.txt")),
                    key=lambda p: (p["options"], ENGINES.index(p["engine"]), p["workers"]))
    args.options = sorted({p["options"] for p in points})
    machine = subprocess.run([sys.executable, "-c", "import scale_out; print(scale_out.machine())"],
                             cwd=ROOT / "examples", capture_output=True, text=True).stdout.strip()
    report = [f"# Scale-out{' on small tables' if args.small else ''}", "",
              f"Machine: {machine}, shared with other work.",
              "Each row is one run of its command, `python examples/scale_out.py --engine E "
              "--workers W --options N --repeats R`: medians of its R timed runs. The commands' "
              f"outputs are in `bench/results/{name}/`.", ""]
    for options in args.options:
        mine = [p for p in points if p["options"] == options]
        report += [f"## {options:,} options", "", table(mine), ""]
        widest = max(p["workers"] for p in mine)
        for p in mine:
            if p["workers"] in (8, widest) and p["workers"] > 1:
                report += [f"Profile, {p['engine']} on {p['workers']} workers (`{p['command']}`):",
                           "", "```", p["profile"], "```", ""]
    (RESULTS / f"{name}.md").write_text("\n".join(report))
    print("\n".join(report))
    if not args.small:
        largest = args.options[-1]
        mine = [p for p in points if p["options"] == largest]
        loads = [float(x) for p in mine for x in p["load"].split("–")]
        plot(mine, args.plot, f"{largest:,} options; {machine}; shared with other work, "
             f"load average {min(loads):.0f}–{max(loads):.0f}\n"
             "python examples/scale_out.py --engine E --workers W --options N")
        print(f"plot: {args.plot}")


if __name__ == "__main__":
    main()
