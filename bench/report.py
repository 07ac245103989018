"""Turns the benchmark's figures into its reports and bar charts.

- the full report, bench/results/report.md, with the engine, the libm floor
  and the project's targets: for the benchmark's developers;
- the user-facing report, the generated part of docs/performance.md, and the
  summary in README.md, with their charts in docs/assets/ (bench/run --docs).

    python bench/report.py [--docs] [RESULTS_JSON]

re-renders bench/results/report.md (and with --docs the pages) from a run's
report.json, without running the benchmark again.
"""

import argparse
import datetime
import json
import os
import pathlib
import platform
import subprocess

TARGETS = "Targets of the 1,000,000-option chain, single thread"


def machine():
    model = "unknown CPU"
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except OSError:
        pass
    return {"cpu": model, "cpus": os.cpu_count(), "python": platform.python_version(),
            "system": f"{platform.system()} {platform.release()}",
            "date": datetime.date.today().isoformat()}


def _num(v, digits=3):
    if v is None:
        return "—"
    if v == 0 or 1e-3 <= abs(v) < 1e5:
        return f"{v:.{digits}g}" if abs(v) < 1 else f"{v:,.{max(digits - 2, 0)}f}".rstrip(".")
    return f"{v:.1e}"


def _ns(v):
    return f"{v:,.0f}" if v >= 100 else f"{v:.1f}"


def solver_table(section, subsample):
    rows = ["| solver | ns/option | × kestra | max \\|σ − σ_true\\| | max, well-posed | NaN or error"
            " | NaN, well-posed | answered inadmissible |",
            "|---|--:|--:|--:|--:|--:|--:|--:|"]
    for s in section["solvers"]:
        if s.get("missing"):
            rows.append(f"| {s['label']} | {s['missing']} | | | | | | |")
            continue
        label = s["label"]
        if s["rows"] < section["n"]:
            label += f" (subsample of {s['rows']:,})"
        rows.append(f"| {label} | {_ns(s['ns_per_option'])} | {s['ratio_to_kestra']:.2f} | "
                    f"{_num(s['max_error'])} | {_num(s['max_error_well_posed'])} | "
                    f"{s['nan']:,} | {s['nan_well_posed']:,} | {s['answered_inadmissible']:,} |")
    return "\n".join(rows)


def floor_table(sections):
    rows = ["| data set | exp calls/option | log calls/option | libm floor ns/option | "
            "engine ns/option | engine ÷ floor | lists ÷ engine | NumPy ÷ engine |",
            "|---|--:|--:|--:|--:|--:|--:|--:|"]
    for s in sections:
        e, n = s["engine"], s["n"]
        rows.append(f"| {s['name']} | {e['exp_calls'] / n:.2f} | {e['log_calls'] / n:.2f} | "
                    f"{_ns(e['floor_ns_per_option'])} | {_ns(e['engine_ns_per_option'])} | "
                    f"{e['engine_over_floor']:.2f} | {s['lists_over_engine']:.2f} | "
                    f"{s['numpy_over_engine']:.2f} |")
    return "\n".join(rows)


def targets(results):
    """Each target of the largest chain: (what, measured, limit, met)."""
    chain = largest_chain(results)
    by = {s["solver"]: s for s in chain["solvers"] if not s.get("missing")}
    speedup = lambda name: by[name]["ratio_to_kestra"] if name in by else None  # noqa: E731
    # kestra's own calls; kestra_frame's have their own target.
    memory = max(m["transient_bytes_per_option"] for m in results["memory"]
                 if not m["input"].startswith("frame"))
    out = [("engine ÷ libm floor", chain["engine"]["engine_over_floor"], "≤ 1.25", None, 1.25),
           ("from lists ÷ engine", chain["lists_over_engine"], "≤ 1.4", None, 1.4),
           ("from NumPy ÷ engine", chain["numpy_over_engine"], "≤ 1.25", None, 1.25),
           ("speed-up over the NumPy/SciPy Newton", speedup("numpy-newton"), "≥ 4", 4.0, None),
           ("speed-up over py_vollib_vectorized", speedup("py_vollib_vectorized"), "≥ 5", 5.0,
            None)]
    loops = [speedup(n) for n, s in by.items() if s["per_option"]]
    out.append(("smallest speed-up over a per-option loop", min(loops) if loops else None,
                "≥ 100", 100.0, None))
    others = [speedup(n) for n in by if n not in ("kestra-lists", "kestra-numpy")]
    out.append(("speed-up over the fastest other peer", min(others) if others else None, "> 1",
                1.0 + 1e-9, None))
    out.append(("transient memory, bytes/option (worst case)", memory, "≤ 64", None, 64.0))
    out += frame_targets(results)
    return [(what, value, limit, value is not None and (lo is None or value >= lo)
             and (hi is None or value <= hi)) for what, value, limit, lo, hi in out]


def frame_targets(results):
    """kestra_frame's targets: (what, measured, limit, lower bound, upper bound)."""
    out = [(f"kestra_frame: {c['case']} ÷ {c['against']}", c["ratio"], f"≤ {c['target']}", None,
            c["target"]) for c in results.get("frame", []) if c.get("target")]
    t = results.get("threads")
    if t:
        out.append((f"kestra_frame: threads={t['threads']} on {t['options']:,} options, speed-up "
                    f"(the machine's ceiling {t['ceiling']:.2f})", t["speedup"], "≥ 6.5", 6.5, None))
    for g in results.get("greeks", []):
        if g["against"] == "threads":
            out.append((f"greeks: {g['threads']} threads, speed-up over one (the machine's ceiling "
                        f"{g['ceiling']:.2f})", 1 / g["ratio"], "≥ 6", 6.0, None))
        else:
            limit = 3.0 if g["against"] == "py_vollib_vectorized" else 1.5
            out.append((f"greeks: speed-up over {GREEK_PEERS[g['against']]}", g["ratio"],
                        f"≥ {limit}", limit, None))
    for m in results["memory"]:
        if m["input"].startswith("frame") and m["malloc"] == "fixed thresholds":
            limit = 2.0 if m["input"] == "frame-reasons" else 1.0
            out.append((f"{m['input']}: transient bytes/option beyond inputs and result",
                        m["transient_bytes_per_option"], f"≤ {limit:g} (+ rounding)", None,
                        limit + 0.25))
    return out


GREEK_PEERS = {"numpy": "the NumPy/SciPy formulas (scipy.special.ndtr)",
               "py_vollib_vectorized": "py_vollib_vectorized's get_all_greeks"}


def provenance(results):
    """The line that names the run's command and machine."""
    m = results["machine"]
    command = "bench/run --smoke" if results["smoke"] else "bench/run"
    line = (f"`{command}` on {m['date']}: {m['cpu']}, {m['cpus']} CPUs, {m['system']}; "
            f"Python {m['python']}.")
    if any(s.get("per_option") for sec in results["sections"] for s in sec["solvers"]):
        line += (f" Per-option loops run on a fixed random subsample of {results['subsample']:,}"
                 " options where a data set is larger.")
    return line


def section_title(s):
    title = f"{s['name']}: {s['n']:,} options"
    if s["inadmissible"]:
        title += f", {s['inadmissible']:,} of them inadmissible"
    return title


def frame_table(results):
    rows = ["| case | against | its ns/option | kestra_frame ns/option | ratio (median of pairs) |",
            "|---|---|--:|--:|--:|"]
    for c in results.get("frame", []):
        rows.append(f"| {c['case']} | {c['against']} | {_ns(c['baseline_ns_per_option'])} | "
                    f"{_ns(c['ns_per_option'])} | {c['ratio']:.3f} |")
    return "\n".join(rows)


def threads_line(results):
    t = results.get("threads")
    if not t:
        return ""
    return (f"`implied_vols` on {t['options']:,} options: {t['threads']} threads "
            f"{t['speedup']:.2f}× as fast as one ({_ns(t['one_thread_ns_per_option'])} and "
            f"{_ns(t['threads_ns_per_option'])} ns/option). The machine's ceiling beside it: "
            f"{t['threads']} processes, each running the one-thread call on data of its own "
            f"(`bench/core_scaling.py`), solved {t['ceiling']:.2f}× as many options a second as "
            f"one such process alone (the median call among them {t['ceiling_slowdown']:.2f}× "
            "the one alone); on a shared virtual machine both figures move with the host's load "
            "from one minute to the next.")


def greeks_table(results):
    rows = ["| against | its ns/option | kestra_frame.greeks ns/option | speed-up |",
            "|---|--:|--:|--:|"]
    for g in results.get("greeks", []):
        # A row measured again apart from the run says when.
        date = g.get("date", results["machine"]["date"])
        when = "" if date == results["machine"]["date"] else f", run on {date}"
        if g["against"] == "threads":
            rows.append(f"| kestra_frame.greeks on {g['threads']} threads{when} | "
                        f"{_ns(g['other_ns_per_option'])} | {_ns(g['kestra_ns_per_option'])} | "
                        f"{1 / g['ratio']:.2f}× (of {g['threads']} threads over one; the "
                        f"machine's ceiling {g['ceiling']:.2f}×) |")
        else:
            rows.append(f"| {GREEK_PEERS[g['against']]}{when} | {_ns(g['other_ns_per_option'])} | "
                        f"{_ns(g['kestra_ns_per_option'])} | {g['ratio']:.2f}× |")
    return "\n".join(rows)


def memory_table(results):
    rows = ["| input | malloc | n | peak RSS growth | returned (list and floats, or array) | "
            "transient bytes/option |",
            "|---|---|--:|--:|--:|--:|"]
    for mem in results["memory"]:
        rows.append(f"| {mem['input']} | {mem['malloc']} | {mem['n']:,} | "
                    f"{mem['peak_growth_bytes']:,} | "
                    f"{mem['result_bytes']:,} | {mem['transient_bytes_per_option']:.1f} |")
    return "\n".join(rows)


def markdown(results):
    """The full report, for the benchmark's developers."""
    parts = [provenance(results), ""]
    for s in results["sections"]:
        parts += [f"### {section_title(s)}", "", solver_table(s, results["subsample"]), ""]
    parts += ["### Engine and libm floor", "", floor_table(results["sections"]), ""]
    parts += ["### Transient memory of one call", "", memory_table(results), ""]
    if results.get("frame"):
        parts += [f"### kestra_frame ({results['frame'][0]['n']:,} options, NumPy arrays, one "
                  "thread unless said)", "", frame_table(results), "", threads_line(results), ""]
    if results.get("greeks"):
        parts += [f"### kestra_frame.greeks ({results['greeks'][0]['n']:,} options, one thread "
                  "unless said)", "", greeks_table(results)]
    if not results["smoke"]:
        parts += ["", f"### {TARGETS}", "", "| target | measured | limit | met |",
                  "|---|--:|--:|---|"]
        for what, value, limit, met in targets(results):
            shown = "—" if value is None else f"{value:,.2f}"
            parts.append(f"| {what} | {shown} | {limit} | {'yes' if met else 'no'} |")
    return "\n".join(parts) + "\n"


def largest_chain(results):
    return max((s for s in results["sections"] if s["name"].startswith("chain")),
               key=lambda s: s["n"])


def chart(results, path, sections=None, fastest_first=False):
    """Horizontal bars of each solver's time relative to kestra, one panel per data set
    (all of them, or those given), solvers in the report's order or fastest first."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    sections = sections or results["sections"]
    fig, axes = plt.subplots(len(sections), 1, figsize=(8, 2.2 + 0.45 * 9 * len(sections) / 2),
                             squeeze=False)
    for ax, s in zip(axes[:, 0], sections):
        shown = [x for x in s["solvers"] if not x.get("missing")]
        if fastest_first:
            shown.sort(key=lambda x: x["ratio_to_kestra"])
        labels = [x["label"] for x in shown]
        ratios = [x["ratio_to_kestra"] for x in shown]
        bars = ax.barh(range(len(shown)), ratios,
                       color=["#1f77b4" if x["solver"].startswith("kestra") else "#999999"
                              for x in shown])
        ax.set_yticks(range(len(shown)), labels, fontsize=8)
        ax.invert_yaxis()
        ax.set_xscale("log")
        ax.set_xlim(right=max(ratios) * 2.5)  # room for the largest bar's label
        ax.axvline(1.0, color="black", linewidth=0.8)
        ax.bar_label(bars, [f"{r:.3g}×" for r in ratios], fontsize=7, padding=2)
        ax.set_title(f"{s['name']} ({s['n']:,} options): time per option ÷ kestra from lists",
                     fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


# The pages that bench/run --docs rewrites, each between its two markers.
ROOT = pathlib.Path(__file__).resolve().parents[1]
PERFORMANCE_PAGE = ROOT / "docs" / "performance.md"
README = ROOT / "README.md"
ASSETS = ROOT / "docs" / "assets"
FULL_CHART, SUMMARY_CHART = "benchmark.png", "benchmark-chain.png"
PAGE_MARKERS = ("<!-- benchmark report: begin (bench/run --docs rewrites this part) -->",
                "<!-- benchmark report: end -->")
README_MARKERS = ("<!-- benchmark summary: begin (bench/run --docs rewrites this part) -->",
                  "<!-- benchmark summary: end -->")


def docs_report(results):
    """The performance page's generated part: the chart, every data set's table of
    solvers and the memory of one call."""
    parts = [provenance(results), "",
             f"![Time per option of each solver, relative to kestra from lists, per data set]"
             f"(assets/{FULL_CHART})", ""]
    for s in results["sections"]:
        parts += [f"### {section_title(s)}", "", solver_table(s, results["subsample"]), ""]
    parts += ["### Memory of one call", "",
              "The peak growth of the resident set during one call on the largest chain, in a "
              "fresh process, less the returned list and its floats: what the call holds while "
              "it runs. \"fixed thresholds\" sets glibc's mmap and trim thresholds, so that "
              "every large block is returned to the system when freed.", "",
              memory_table(results)]
    if results.get("frame"):
        parts += ["", "### kestra_frame", "", frame_figures(results)]
    return "\n".join(parts) + "\n"


def frame_figures(results):
    """kestra_frame's figures, as its own page and the performance page show them."""
    n = results["frame"][0]["n"]
    parts = [f"Calls on {n:,} options of the benchmark's chains from NumPy `float64` arrays, "
             f"each against the call named beside it, the two taking turns; the ratio is the "
             f"median over neighbouring pairs, and the two times are those of that pair. "
             f"One thread (`threads=1`) unless said. "
             f"{provenance(results)}", "", frame_table(results), ""]
    line = threads_line(results)
    if line:
        parts += [line, ""]
    if results.get("greeks"):
        parts += [f"`greeks` on {results['greeks'][0]['n']:,} options, one thread unless said:",
                  "", greeks_table(results), ""]
    return "\n".join(parts)


def readme_summary(results):
    """The README's part: the largest chain's chart and a short table of ratios.

    Only the ratios: each is a median of quotients of neighbouring calls, so it
    cannot be worked out from the medians of the absolute times, which the full
    report gives beside it."""
    chain = largest_chain(results)
    m = results["machine"]
    rows = [f"![Time per option on {chain['n']:,} options, relative to kestra]"
            f"(docs/assets/{SUMMARY_CHART})", "",
            f"One call on a chain of {chain['n']:,} options ({m['cpu']}, one thread; "
            f"`bench/run` on {m['date']}). Time ÷ kestra's is the median, over a solver's timed "
            "calls, of each call's time over the mean of the two calls of kestra from lists made "
            "just before and after it in the same process, which keeps the machine's drift out "
            "of it. The [full report](docs/performance.md) has the times per option, the other "
            "data sets, every solver's accuracy and the method.", "",
            "| solver | time ÷ kestra's | largest error, well-posed options |",
            "|---|--:|--:|"]
    shown = [s for s in chain["solvers"] if not s.get("missing") and s["solver"] != "kestra-numpy"]
    for s in sorted(shown, key=lambda s: s["ratio_to_kestra"]):
        rows.append(f"| {s['label']} | {s['ratio_to_kestra']:.2f} | "
                    f"{_num(s['max_error_well_posed'])} |")
    return "\n".join(rows) + "\n"


def replace_between(path, markers, text):
    """Replaces the part of a page between its two markers with text."""
    page = path.read_text()
    begin, end = page.find(markers[0]), page.find(markers[1])
    if begin < 0 or end < begin:
        raise RuntimeError(f"{path}: the benchmark report markers are missing")
    path.write_text(page[:begin + len(markers[0])] + "\n\n" + text + "\n" + page[end:])


FRAME_PAGE = ROOT / "docs" / "inputs.md"
FRAME_MARKERS = ("<!-- frame figures: begin -->", "<!-- frame figures: end -->")


def update_docs(results):
    """Writes the user-facing report into the performance page, kestra_frame's page
    and the README, and their charts into docs/assets/."""
    ASSETS.mkdir(exist_ok=True)
    chart(results, ASSETS / FULL_CHART)
    chart(results, ASSETS / SUMMARY_CHART, [largest_chain(results)], fastest_first=True)
    replace_between(PERFORMANCE_PAGE, PAGE_MARKERS, docs_report(results))
    replace_between(README, README_MARKERS, readme_summary(results))
    if results.get("frame"):
        replace_between(FRAME_PAGE, FRAME_MARKERS, frame_figures(results))


def main():
    parser = argparse.ArgumentParser(description="Re-renders the benchmark's reports from its "
                                                 "report.json.")
    parser.add_argument("results", nargs="?", default=ROOT / "bench" / "results" / "report.json",
                        type=pathlib.Path)
    parser.add_argument("--docs", action="store_true",
                        help="also rewrite docs/performance.md, README.md and their charts")
    args = parser.parse_args()
    results = json.loads(args.results.read_text())
    (args.results.parent / "report.md").write_text(markdown(results))
    if not results["smoke"]:
        chart(results, args.results.parent / "ratios.png")
    if args.docs:
        if results["smoke"]:
            raise SystemExit("a smoke run is not published")
        update_docs(results)


if __name__ == "__main__":
    main()
