"""The type stub: installed with the module, accepted by mypy, true to the module."""

import pathlib
import shutil
import subprocess
import sys

import pytest

import kestra

pytest.importorskip("mypy")
SOURCE_STUB = pathlib.Path(__file__).resolve().parents[2] / "src" / "lib" / "kestra.pyi"
USAGE = pathlib.Path(__file__).with_name("stub_usage.py")


def run(*args, cwd):
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True,
                          timeout=300)


def test_stub_is_installed_beside_the_extension_and_as_a_stub_package():
    beside = pathlib.Path(kestra.__file__).with_name("kestra.pyi")
    package = pathlib.Path(kestra.__file__).with_name("kestra-stubs") / "__init__.pyi"
    assert beside.read_bytes() == SOURCE_STUB.read_bytes()
    assert package.read_bytes() == SOURCE_STUB.read_bytes()


def test_mypy_accepts_the_good_calls_and_rejects_the_mistakes(tmp_path):
    # Checked outside the source tree, so mypy reads the installed stub.
    shutil.copy(USAGE, tmp_path)
    result = run("mypy", "--strict", "--warn-unused-ignores", "--no-incremental",
                 "--cache-dir", str(tmp_path / "cache"), USAGE.name, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubtest_finds_the_stub_true_to_the_built_module(tmp_path):
    result = run("mypy.stubtest", "kestra", cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
