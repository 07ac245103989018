"""The types: kestra's stub and kestra_frame's inline types are installed,
accepted by mypy and pyright, and true to the code."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import kestra

pytest.importorskip("mypy")
SOURCE = pathlib.Path(__file__).resolve().parents[2] / "src"
SOURCE_STUB = SOURCE / "lib" / "kestra.pyi"
USAGES = {"kestra": pathlib.Path(__file__).with_name("stub_usage.py"),
          "kestra_frame": pathlib.Path(__file__).with_name("frame_usage.py")}
STUBTEST_OPTIONS = {"kestra": [], "kestra_frame": [
    "--allowlist", str(pathlib.Path(__file__).with_name("frame_stubtest_allowlist.txt"))]}


def run(*args, cwd):
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True,
                          timeout=300)


def test_stub_is_installed_beside_the_extension_and_as_a_stub_package():
    beside = pathlib.Path(kestra.__file__).with_name("kestra.pyi")
    package = pathlib.Path(kestra.__file__).with_name("kestra-stubs") / "__init__.pyi"
    assert beside.read_bytes() == SOURCE_STUB.read_bytes()
    assert package.read_bytes() == SOURCE_STUB.read_bytes()


def test_the_companion_is_installed_typed_and_as_its_source():
    import kestra_frame

    installed = pathlib.Path(kestra_frame.__file__).parent
    assert not installed.is_relative_to(SOURCE)
    source = SOURCE / "kestra_frame"
    names = sorted(p.name for p in source.iterdir() if p.suffix in (".py", ".pyi", ".typed"))
    assert "py.typed" in names
    for name in names:
        assert (installed / name).read_bytes() == (source / name).read_bytes(), name


@pytest.mark.parametrize("module", USAGES)
def test_mypy_accepts_the_good_calls_and_rejects_the_mistakes(tmp_path, module):
    # Checked outside the source tree, so mypy reads what is installed.
    usage = USAGES[module]
    shutil.copy(usage, tmp_path)
    result = run("mypy", "--strict", "--warn-unused-ignores", "--no-incremental",
                 "--cache-dir", str(tmp_path / "cache"), usage.name, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("module", USAGES)
def test_pyright_accepts_the_good_calls_and_rejects_the_mistakes(tmp_path, module):
    # pyright types some calls otherwise than mypy (an array of Any, for one);
    # each mistake's ignore comment must be needed here too.
    pytest.importorskip("pyright")
    usage = USAGES[module]
    shutil.copy(usage, tmp_path)
    (tmp_path / "pyrightconfig.json").write_text(json.dumps({
        "typeCheckingMode": "strict", "reportUnnecessaryTypeIgnoreComment": "error"}))
    # Without the check of PyPI for a newer pyright, which needs the network.
    result = subprocess.run([sys.executable, "-m", "pyright", "--outputjson", "--pythonpath",
                             sys.executable, usage.name], cwd=tmp_path, capture_output=True,
                            text=True, timeout=300,
                            env={**os.environ, "PYRIGHT_PYTHON_IGNORE_WARNINGS": "1"})
    report = json.loads(result.stdout)
    errors = [f"{d['range']['start']['line'] + 1}: {d['message']}"
              for d in report["generalDiagnostics"] if d["severity"] == "error"]
    assert report["summary"]["filesAnalyzed"] == 1 and errors == [], errors


def test_the_companion_passes_mypy_strict(tmp_path):
    result = run("mypy", "--strict", "--warn-unused-ignores", "--no-incremental",
                 "--cache-dir", str(tmp_path / "cache"), "-p", "kestra_frame", cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("module", USAGES)
def test_stubtest_finds_the_types_true_to_the_code(tmp_path, module):
    result = run("mypy.stubtest", module, *STUBTEST_OPTIONS[module], cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
