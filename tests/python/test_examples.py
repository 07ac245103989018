"""The examples: each answers --help without doing its work and says what it
needs, and a missing package is a one-line hint; the demo end to end (with and
without matplotlib), its NaN explanations, its dividend yield and plotted
points, the accuracy check against the exact formula, the sample chain's
generator, and the benchmark's input-speed script."""

import collections
import importlib.util
import math
import os
import pathlib
import re
import shlex
import struct
import subprocess
import sys

import pytest

import kestra
import kestra_frame

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
sys.path.insert(0, str(EXAMPLES))
import accuracy  # noqa: E402
import demo  # noqa: E402

# Runs an example as a script; a None entry in sys.modules makes the import of
# each blocked module fail, as if it were not installed.
RUNNER = """
import pathlib, runpy, sys
script, blocked, *argv = sys.argv[1:]
for name in filter(None, blocked.split(",")):
    sys.modules[name] = None
sys.path.insert(0, str(pathlib.Path(script).parent))
sys.argv = [script, *argv]
runpy.run_path(script, run_name="__main__")
"""


def run_example(script, *argv, blocked="", **kwargs):
    return subprocess.run([sys.executable, "-c", RUNNER, str(EXAMPLES / script), blocked, *argv],
                          capture_output=True, text=True, timeout=300, **kwargs)


def example_files():
    """The examples' files and when each last changed."""
    return {p: p.stat().st_mtime_ns for p in EXAMPLES.rglob("*")
            if p.is_file() and not {"__pycache__", "output"} & set(p.relative_to(EXAMPLES).parts)}


@pytest.mark.parametrize("script", sorted(p.name for p in EXAMPLES.glob("*.py")))
def test_every_example_answers_help_at_once_and_says_what_it_needs(script, tmp_path):
    before = example_files()
    done = subprocess.run([sys.executable, str(EXAMPLES / script), "--help"], capture_output=True,
                          text=True, cwd=tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    # The help and nothing before it: no work was done.
    assert done.stdout.startswith(f"usage: {script} "), done.stdout[:500]
    assert "\nNeeds: " in done.stdout and done.stderr == ""
    assert list(tmp_path.iterdir()) == [] and example_files() == before


EXAMPLES_TXT = str(ROOT / "requirements" / "examples.txt")


@pytest.mark.parametrize("argv, blocked, hint, install", [
    # A small table: were the hint late, the run would still be short.
    (["scale_out.py", "--engine", "dask", "--options", "100"], "distributed",
     "scale_out.py --engine dask needs distributed", EXAMPLES_TXT),
    (["scale_out.py", "--engine", "spark-files", "--options", "100"], "pyspark",
     "scale_out.py --engine spark-files needs pyspark", EXAMPLES_TXT),
    (["scale_out.py", "--options", "100"], "pyarrow", "scale_out.py needs pyarrow", EXAMPLES_TXT),
    # kestra from the clone, never by its name: PyPI's kestra is another project.
    (["accuracy.py"], "kestra", "accuracy.py needs kestra", f"-m pip install {shlex.quote(str(ROOT))}\n"),
    (["demo.py"], "numpy", "demo.py needs numpy", shlex.quote(f"{ROOT}[frame]")),
], ids=["dask", "spark", "pyarrow", "kestra", "numpy"])
def test_a_missing_package_is_a_one_line_hint_that_names_what_installs_it(argv, blocked, hint,
                                                                          install):
    done = run_example(*argv, blocked=blocked)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.count("\n") == 1 and done.stderr.startswith(hint), done.stderr
    assert install in done.stderr


def test_spark_without_java_is_a_one_line_hint():
    pytest.importorskip("pyspark")
    env = {k: v for k, v in os.environ.items() if k != "JAVA_HOME"}
    env["PATH"] = str(pathlib.Path(sys.executable).parent)
    done = run_example("scale_out.py", "--engine", "spark", "--options", "100", env=env)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.count("\n") == 1, done.stderr
    assert done.stderr.startswith("scale_out.py --engine spark needs a Java runtime, 17 or later")
    assert "scripts/install-java" in done.stderr


def run_demo(png, *argv, blocked=""):
    result = run_example("demo.py", "--plot", str(png), *argv, blocked=blocked)
    assert result.returncode == 0, result.stderr
    return result.stdout


def number(text):
    return int(text.replace(",", ""))


SUMMARY = re.compile(r"^([\d,]+) of ([\d,]+) options solved, ([\d,]+) NaN:\n((?: +[\d,]+  \w+ .*\n)*)",
                     re.MULTILINE)


def printed_summaries(out):
    """Each chain's summary as the demo printed it: (solved, options, {reason: count})."""
    found = []
    for solved, total, nans, lines in SUMMARY.findall(out):
        counts = {code: number(count) for count, code, *_ in map(str.split, lines.splitlines())}
        assert number(nans) == sum(counts.values()) == number(total) - number(solved)
        found.append((number(solved), number(total), counts))
    return found


def summary(columns):
    """The same summary from kestra and kestra_frame in this process: on another
    C library the counts may move, but the demo must print what they give."""
    vols = kestra.implied_vol(*columns)
    reasons = collections.Counter(str(code) for code in kestra_frame.nan_reasons(*columns))
    solved = reasons.pop(kestra_frame.NanReason.OK)
    assert solved == sum(v == v for v in vols)
    return solved, len(vols), dict(reasons)


def check_tables(out):
    assert "strike       7d     30d     91d    182d      1y      2y" in out
    for strike in range(60, 145, 5):
        assert f"\n{strike:6.1f} " in out
    sample = demo.sample_chain()[1]
    spx = demo.spx_chain(rate=0.04, dividend_yield=0.013)[1]
    assert printed_summaries(out) == [summary(sample), summary(spx)]
    # Every solved option of the sample lies within what its tick allows.
    solved = summary(sample)[0]
    assert f"  for {solved} of {solved} the smile's volatility lies within" in out
    # The file's quotes, as the README counts them, less those without a bid.
    assert "4,277 quotes, of which 68 have a zero bid and are left out" in out
    assert len(spx[0]) == 4277 - 68
    assert "2123 days  strike    8000" in out
def test_demo_without_matplotlib_prints_everything_and_says_how_to_plot(tmp_path):
    png = tmp_path / "smile.png"
    out = run_demo(png, blocked="matplotlib")
    check_tables(out)
    assert "throughput" not in out
    assert "no plot: matplotlib is not installed" in out
    assert "-m pip install 'matplotlib>=3.8,<4'" in out
    assert f"-m pip install {shlex.quote(f'{ROOT}[plot]')}\n" in out
    assert not png.exists()


def test_demo_draws_the_smiles(tmp_path):
    pytest.importorskip("matplotlib")
    png = tmp_path / "out" / "smile.png"
    out = run_demo(png, "--throughput", "20000")
    check_tables(out)
    assert "\nthroughput: 20,000 options in" in out
    assert f"smiles drawn to {png}" in out
    header = png.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n"
    assert struct.unpack(">II", header[16:24]) == (1320, 550)


def test_demo_help_writes_nothing(tmp_path):
    png = tmp_path / "smile.png"
    out = run_demo(png, "--help")
    assert "--throughput N" in out and "--spx-dividend-yield" in out
    assert not png.exists()


def test_smiles_are_out_of_the_money_against_the_plotted_forward():
    _, columns, vols, _ = demo.sample_chain()
    _, spx_columns, _, _ = demo.spx_chain(rate=0.04, dividend_yield=0.013)
    wings = demo.out_of_the_money_by_parity(spx_columns)
    # Both chains give one option per strike and expiry, puts to the left of the
    # forward and calls to the right: the sample has both kinds at every
    # strike, SPX's puts come from its calls.
    for smile in (demo.smile_points(columns, vols),
                  demo.smile_points(wings, kestra.implied_vol(*wings))):
        for points in smile.values():
            ks = [k for k, _ in points]
            assert len(ks) == len(set(ks))
            assert any(k < 0 for k in ks) and any(k >= 0 for k in ks)


def test_the_puts_from_parity_have_the_volatility_of_their_calls():
    _, columns, vols, _ = demo.spx_chain(rate=0.04, dividend_yield=0.013)
    wings = demo.out_of_the_money_by_parity(columns)
    put_vols = kestra.implied_vol(*wings)
    puts = [i for i, kind in enumerate(wings[5]) if kind == "put"]
    both = [i for i in puts if vols[i] == vols[i] and put_vols[i] == put_vols[i]]
    assert len(puts) > 1000 and len(both) > 0.99 * len(puts)
    assert max(abs(put_vols[i] - vols[i]) for i in both) < 1e-12
    # The calls at and above the forward are plotted as they are.
    calls = [i for i, kind in enumerate(wings[5]) if kind == "call"]
    assert len(calls) + len(puts) == len(vols)
    assert struct.pack(f"{len(calls)}d", *(put_vols[i] for i in calls)) == \
        struct.pack(f"{len(calls)}d", *(vols[i] for i in calls))


def test_the_spx_yield_is_the_spot_the_demo_plots_with():
    # kestra_frame applies the yield itself; kestra on the spot less the
    # dividends, as the demo's columns hold it, gives the same doubles.
    _, columns, vols, _ = demo.spx_chain(rate=0.04, dividend_yield=0.013)
    direct = kestra.implied_vol(*columns)
    assert struct.pack(f"{len(vols)}d", *vols) == struct.pack(f"{len(direct)}d", *direct)


CALL, PUT = False, True


@pytest.mark.parametrize("option, code", [
    ((100.0, 100.0, 0.0, 0.0, 5.0, CALL), "bad_input"),
    ((100.0, 100.0, 1.0, math.nan, 5.0, PUT), "bad_input"),
    ((100.0, 80.0, 1.0, 0.0, 19.99, CALL), "below_intrinsic"),
    ((80.0, 100.0, 1.0, 0.0, 20.0, PUT), "below_intrinsic"),
    ((100.0, 80.0, 1.0, 0.0, 100.0, CALL), "above_upper_bound"),
    ((100.0, 100.0, 1.0, 0.0, 0.2, CALL), "below_band"),
    ((100.0, 100.0, 1.0, 0.0, 99.7, PUT), "above_band"),
    # Deep in the money: Newton's steps bounce off the upper clamp.
    ((6832.868128386362, 200.0, 0.5616438356164384, 0.04, 6654.65, CALL), "unsettled"),
])
def test_the_demo_explains_each_kind_of_nan(option, code):
    *numbers, put = option
    arguments = (*([v] for v in numbers), ["put" if put else "call"])
    (vol,) = kestra.implied_vol(*arguments)
    assert math.isnan(vol)
    assert demo.count_reasons(kestra_frame.nan_reasons(*arguments)) == {code: 1}


def test_vols_of_exactly_priced_options_are_close_to_the_truth():
    columns, true_vols, deviations = accuracy.grid()
    vols = kestra.implied_vol(*columns)
    total_vols = [t * math.sqrt(e) for t, e in zip(true_vols, columns[2])]
    for vol, true_vol, z, total in zip(vols, true_vols, deviations, total_vols):
        if math.isnan(vol):
            # Only where Newton's steps do not settle: a large total volatility.
            assert total > 1.7 and z >= 0.5
        else:
            assert abs(vol - true_vol) <= (1e-13 if z <= 2 else 2e-12)
    assert sum(math.isnan(v) for v in vols) < len(vols) // 10


def test_accuracy_script_runs(capsys):
    accuracy.main([])
    assert "largest absolute error" in capsys.readouterr().out


def test_input_speed_script_runs_every_way_and_checks_their_answers(capsys):
    spec = importlib.util.spec_from_file_location("input_speed", ROOT / "bench" / "input_speed.py")
    input_speed = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(input_speed)
    input_speed.main(["--options", "500", "--repeats", "1"])
    out = capsys.readouterr().out
    assert len(re.findall(r"x the lists' time$", out, re.MULTILINE)) == 7


def test_make_sample_chain_writes_the_shipped_file_to_standard_output_or_out(tmp_path):
    script = EXAMPLES / "make_sample_chain.py"
    before = example_files()
    shipped = (EXAMPLES / "data" / "sample_chain.csv").read_bytes()
    plain = subprocess.run([sys.executable, str(script)], capture_output=True, cwd=tmp_path,
                           timeout=60, check=True)
    assert plain.stdout == shipped
    assert list(tmp_path.iterdir()) == [] and example_files() == before
    out = tmp_path / "chain.csv"
    subprocess.run([sys.executable, str(script), "--out", str(out)], check=True,
                   capture_output=True, timeout=60)
    assert out.read_bytes() == shipped and example_files() == before
