"""The scripts rebuild kestra only when the digest of its build inputs changes:
it must change with every source, CMake file and pyproject.toml, and not with
what a build never reads."""

import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def digest(tree):
    return subprocess.run(["bash", "-c", 'source "$1/scripts/common.sh"; build_digest --an-option',
                           "_", str(tree)], capture_output=True, text=True, check=True,
                          timeout=60).stdout.strip()


@pytest.fixture
def tree(tmp_path):
    """A copy of what a build reads, the scripts, and a few files it does not read."""
    for name in ("src", "scripts", "examples", "docs"):
        shutil.copytree(ROOT / name, tmp_path / name)
    for name in ("CMakeLists.txt", "pyproject.toml", "README.md"):
        shutil.copy(ROOT / name, tmp_path / name)
    return tmp_path


@pytest.mark.parametrize("path, changes", [
    ("src/engine/implied_vol.cpp", True),
    ("src/engine/pricing.h", True),
    ("src/lib/kestra.pyi", True),
    ("src/lib/CMakeLists.txt", True),
    ("CMakeLists.txt", True),
    ("pyproject.toml", True),
    ("cmake/new_module.cmake", True),  # a CMake file that did not exist yet
    ("README.md", False),
    ("examples/demo.py", False),
    ("docs/index.md", False),
    ("build/cp312/CMakeCache.txt", False),  # build output
])
def test_digest_follows_the_build_inputs(tree, path, changes):
    before = digest(tree)
    assert digest(tree) == before
    target = tree / path
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("a") as f:
        f.write("\n# touched\n")
    assert (digest(tree) != before) == changes
