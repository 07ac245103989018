"""The examples: the demo end to end (with and without matplotlib), its NaN
explanations, its dividend yield and plotted points, the accuracy check against the exact formula,
the sample chain's generator, and the benchmark's input-speed script."""

import importlib.util
import math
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

# Runs the demo as a script; a None entry in sys.modules makes that import fail.
RUNNER = """
import runpy, sys
examples, blocked, *argv = sys.argv[1:]
if blocked:
    sys.modules[blocked] = None
sys.path.insert(0, examples)
sys.argv = [examples + "/demo.py", *argv]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def run_demo(png, *argv, blocked=""):
    result = subprocess.run(
        [sys.executable, "-c", RUNNER, str(EXAMPLES), blocked, "--plot", str(png), *argv],
        capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    return result.stdout


def check_tables(out):
    assert "strike       7d     30d     91d    182d      1y      2y" in out
    for strike in range(60, 145, 5):
        assert f"\n{strike:6.1f} " in out
    assert ("164 of 204 options solved, 40 NaN:\n"
            "      40  below_intrinsic    price at or below the intrinsic value\n") in out
    assert "  for 164 of 164 the smile's volatility lies within" in out
    assert ("4198 of 4209 options solved, 11 NaN:\n"
            "      10  unsettled          volatility inside the band, but the solver did not "
            "settle on it\n"
            "       1  above_band         volatility above the accepted band (0.010000001, "
            "4.9999995)\n") in out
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
    assert struct.unpack(">II", header[16:24]) == (1320, 495)


def test_demo_help_writes_nothing(tmp_path):
    png = tmp_path / "smile.png"
    out = run_demo(png, "--help")
    assert "--throughput N" in out and "--spx-dividend-yield" in out
    assert not png.exists()


def test_smiles_are_out_of_the_money_against_the_plotted_forward():
    _, columns, vols, _ = demo.sample_chain()
    _, spx_columns, spx_vols, _ = demo.spx_chain(rate=0.04, dividend_yield=0.013)
    sample, spx = demo.smile_points(columns, vols), demo.smile_points(spx_columns, spx_vols)
    # SPX has calls only: every point lies at or above the forward.
    assert min(k for points in spx.values() for k, _ in points) >= 0
    # The sample chain has both kinds at every strike: one option per strike and
    # expiry, puts to the left of the forward and calls to the right.
    for tte, points in sample.items():
        ks = [k for k, _ in points]
        assert len(ks) == len(set(ks))
        assert any(k < 0 for k in ks) and any(k >= 0 for k in ks)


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
    accuracy.main()
    assert "largest absolute error" in capsys.readouterr().out


def test_input_speed_script_runs_every_way_and_checks_their_answers(capsys):
    spec = importlib.util.spec_from_file_location("input_speed", ROOT / "bench" / "input_speed.py")
    input_speed = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(input_speed)
    input_speed.main(["--options", "500", "--repeats", "1"])
    out = capsys.readouterr().out
    assert len(re.findall(r"x the lists' time$", out, re.MULTILINE)) == 7


def test_make_sample_chain_rebuilds_the_shipped_file_and_help_writes_nothing(tmp_path):
    script = EXAMPLES / "make_sample_chain.py"
    shipped = (EXAMPLES / "data" / "sample_chain.csv").read_bytes()
    help_run = subprocess.run([sys.executable, str(script), "--help"], capture_output=True,
                              text=True, cwd=tmp_path, timeout=60)
    assert help_run.returncode == 0 and "--out" in help_run.stdout
    assert list(tmp_path.iterdir()) == []
    assert (EXAMPLES / "data" / "sample_chain.csv").read_bytes() == shipped
    out = tmp_path / "chain.csv"
    subprocess.run([sys.executable, str(script), "--out", str(out)], check=True,
                   capture_output=True, timeout=60)
    assert out.read_bytes() == shipped
