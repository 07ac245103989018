"""What ships: one `python -m build` gives an sdist and, built from that sdist
alone, a wheel that installs into a fresh environment with nothing else."""

import email.parser
import io
import pathlib
import re
import subprocess
import sys
import tarfile
import tomllib
import venv
import zipfile

import pytest

pytest.importorskip("build")
pytestmark = pytest.mark.build

ROOT = pathlib.Path(__file__).resolve().parents[2]
PROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
# The distribution is kestra-iv (the name kestra on PyPI is another project's);
# the module it installs is kestra. Built files carry the normalised name.
DISTRIBUTION = "kestra-iv"
NAME_VERSION = f"kestra_iv-{PROJECT['version']}"
# The companion's Python files and stubs, shipped as they are in the source
# tree, beside its native core; the core's C++ sources are in the sdist only.
COMPANION = sorted(p.name for p in (ROOT / "src" / "kestra_frame").iterdir()
                   if p.suffix in (".py", ".pyi", ".typed"))
CORE_SOURCES = sorted(p.name for p in (ROOT / "src" / "kestra_frame" / "core").iterdir())


@pytest.fixture(scope="module")
def dist(tmp_path_factory):
    """The sdist and the wheel that `python -m build` makes from it."""
    out = tmp_path_factory.mktemp("dist")
    # Without isolation the build uses this environment's pinned build tools
    # and needs no network; the wheel is still built from the unpacked sdist.
    result = subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--outdir", str(out),
                             str(ROOT)], capture_output=True, text=True, timeout=900)
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    (sdist,) = out.glob("*.tar.gz")
    (wheel,) = out.glob("*.whl")
    return sdist, wheel


def test_sdist_holds_what_a_build_needs(dist):
    sdist, _ = dist
    assert sdist.name == f"{NAME_VERSION}.tar.gz"
    with tarfile.open(sdist) as tar:
        names = {n.removeprefix(f"{NAME_VERSION}/") for n in tar.getnames()}
    assert {"PKG-INFO", "pyproject.toml", "CMakeLists.txt", "LICENSE", "README.md",
            "src/lib/kestra.pyi", "src/lib/CMakeLists.txt", "src/engine/CMakeLists.txt",
            *(f"src/kestra_frame/{name}" for name in COMPANION),
            *(f"src/kestra_frame/core/{name}" for name in CORE_SOURCES)} <= names
    assert not any(n.startswith((".venv", "build/")) or n.endswith(".so") for n in names)


def test_wheel_holds_the_module_its_stub_the_companion_and_licence(dist):
    _, wheel = dist
    with zipfile.ZipFile(wheel) as whl:
        names = set(whl.namelist())
        metadata = email.parser.Parser().parsestr(
            whl.read(f"{NAME_VERSION}.dist-info/METADATA").decode())
    (module,) = [n for n in names if n.startswith("kestra.cpython-") and n.endswith(".so")]
    assert "/" not in module
    assert {"kestra.pyi", "kestra-stubs/__init__.pyi",
            f"{NAME_VERSION}.dist-info/licenses/LICENSE",
            f"{NAME_VERSION}.dist-info/licenses/third_party/nanobind/LICENSE",
            f"{NAME_VERSION}.dist-info/licenses/third_party/robin_map/LICENSE"} <= names
    assert {"py.typed", "__init__.py", "_core.pyi"} <= set(COMPANION)
    (core,) = [n for n in names if n.startswith("kestra_frame/_core.cpython-") and n.endswith(".so")]
    assert {f"kestra_frame/{name}" for name in COMPANION} | {core} == {
        n for n in names if n.startswith("kestra_frame/")}
    assert metadata["Name"] == DISTRIBUTION
    assert metadata["Version"] == PROJECT["version"]
    assert metadata["Requires-Python"] == ">=3.12"
    assert metadata["License-Expression"] == "MIT"
    assert "Programming Language :: Python :: 3.12" in metadata.get_all("Classifier")
    # kestra itself depends on nothing; only its extras do: NumPy is the
    # companion's, through the frame extra.
    requires = metadata.get_all("Requires-Dist")
    assert all("extra ==" in r for r in requires)
    assert any(r.startswith("numpy") and 'extra == "frame"' in r for r in requires)
    assert {"plot", "frame"} <= set(metadata.get_all("Provides-Extra"))


def test_wheel_installs_and_imports_in_a_fresh_environment(dist, tmp_path):
    _, wheel = dist
    env = tmp_path / "env"
    venv.create(env, with_pip=False)
    python = env / "bin" / "python"
    # This environment's pip installs into the new one; no index, no dependencies.
    subprocess.run([sys.executable, "-m", "pip", "--python", str(python), "install", "-q",
                    "--disable-pip-version-check", "--no-index", "--no-deps", str(wheel)],
                   check=True, timeout=300)
    code = (
        "import importlib.metadata, pathlib, kestra\n"
        f"print(importlib.metadata.version({DISTRIBUTION!r}))\n"
        "print(pathlib.Path(kestra.__file__).parent)\n"
        "print(kestra.implied_vol([100.0], [100.0], [1.0], [0.05], [10.450583572185565], ['c'])[0])\n"
        # The companion is there too, and without NumPy says how to get it.
        "try:\n"
        "    import kestra_frame\n"
        "except ModuleNotFoundError as e:\n"
        "    print(e.name, '|', e)\n"
    )
    result = subprocess.run([str(python), "-I", "-c", code], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    version, where, vol, missing = result.stdout.splitlines()
    assert version == PROJECT["version"]
    assert pathlib.Path(where).is_relative_to(env)
    assert abs(float(vol) - 0.2) < 1e-14
    assert missing.startswith("numpy | kestra_frame needs NumPy")
    assert "kestra-iv[frame]" in missing


@pytest.mark.parametrize("tests_option, succeeds", [("AUTO", True), ("ON", False)])
def test_cmake_without_googletest_skips_the_cpp_tests_unless_they_were_asked_for(
        tests_option, succeeds, tmp_path):
    cmake = pathlib.Path(sys.executable).parent / "cmake"
    if not cmake.exists():
        pytest.skip("this environment has no cmake")
    result = subprocess.run([str(cmake), "-S", str(ROOT), "-B", str(tmp_path), "-G", "Ninja",
                             f"-DCMAKE_MAKE_PROGRAM={cmake.parent / 'ninja'}",
                             f"-DKESTRA_BUILD_TESTS={tests_option}",
                             "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                             f"-DPython_EXECUTABLE={sys.executable}"],
                            capture_output=True, text=True, timeout=300)
    if succeeds:
        assert result.returncode == 0, result.stderr
        assert "GoogleTest not found; the C++ tests are skipped" in result.stdout
        # The engine and the module are still built.
        targets = subprocess.run([str(cmake), "--build", str(tmp_path), "--target", "help"],
                                 capture_output=True, text=True, check=True).stdout
        assert "kestra_engine" in targets and "engine_tests" not in targets
        assert re.search(r"^kestra\b", targets, re.MULTILINE)
    else:
        assert result.returncode != 0
        assert "GTest" in result.stderr


def archive_of(path, files):
    """A wheel (.whl) or an sdist (.tar.gz) holding files {name: text}."""
    if path.suffix == ".whl":
        with zipfile.ZipFile(path, "w") as z:
            for name, text in files.items():
                z.writestr(name.removeprefix("src/"), text)
        return
    with tarfile.open(path, "w:gz") as t:
        for name, text in {"PKG-INFO": "", **files}.items():
            data = text.encode()
            member = tarfile.TarInfo(f"kestra_iv-0/{name}")
            member.size = len(data)
            t.addfile(member, io.BytesIO(data))


@pytest.mark.parametrize("archive", ["kestra_iv-0-cp313-cp313-linux_x86_64.whl",
                                     "kestra_iv-0.tar.gz"])
def test_a_release_ships_the_committed_sources_only(tmp_path, archive):
    # A checkout with one committed module, and an archive built from its
    # working tree: with a scratch file left beside it, then with the module
    # changed since the commit; the native core's module is a build product.
    root = tmp_path / "checkout"
    module, scratch = "src/kestra_frame/__init__.py", "src/kestra_frame/scratch.py"
    (root / "src" / "kestra_frame").mkdir(parents=True)
    (root / module).write_text("x = 1\n")
    git = ["git", "-C", str(root), "-c", "user.name=k", "-c", "user.email=k@k"]
    subprocess.run(["git", "init", "-q", str(root)], check=True)
    subprocess.run([*git, "add", module], check=True)
    subprocess.run([*git, "commit", "-q", "-m", "m"], check=True)
    path = tmp_path / archive
    check = [sys.executable, str(ROOT / "scripts" / "check_release_sources.py"), str(path), str(root)]
    core = {"src/kestra_frame/_core.cpython-313.so": ""} if archive.endswith(".whl") else {}
    for files, fault in [({module: "x = 1\n", scratch: "", **core}, scratch),
                         ({module: "x = 2\n", **core}, module)]:
        archive_of(path, files)
        refused = subprocess.run(check, capture_output=True, text=True)
        assert refused.returncode != 0 and fault in refused.stderr, refused
        assert "_core" not in refused.stderr and "PKG-INFO" not in refused.stderr
    archive_of(path, {module: "x = 1\n", **core})
    assert subprocess.run(check, capture_output=True).returncode == 0
