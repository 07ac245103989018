# Shared by the project's scripts: find a CPython >= 3.12 with its headers and
# prepare a virtual environment for it with kestra built and installed.
# Sourced, not run.

kestra_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Prints the path of a usable interpreter: a CPython >= 3.12 with its headers.
# With a minor version (find_python 3.13), the newest of exactly that one on
# PATH or in pyenv's versions. Without, $PYTHON if set, else the newest
# python3.1x on PATH or in pyenv's versions.
find_python() {
  local minor=${1:-} candidates=() c root
  root=$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")
  if [ -n "$minor" ]; then
    command -v "python$minor" >/dev/null 2>&1 && candidates+=("$(command -v "python$minor")")
    for c in $(ls -d "$root/versions/$minor".* 2>/dev/null | sort -rV); do
      candidates+=("$c/bin/python3")
    done
  elif [ -n "${PYTHON:-}" ]; then
    candidates=("$PYTHON")
  else
    for c in python3.14 python3.13 python3.12 python3; do
      command -v "$c" >/dev/null 2>&1 && candidates+=("$(command -v "$c")")
    done
    for c in $(ls -d "$root"/versions/3.1[2-9]* 2>/dev/null | sort -rV); do
      candidates+=("$c/bin/python3")
    done
  fi
  for c in "${candidates[@]}"; do
    if "$c" - "$minor" >/dev/null 2>&1 <<'PY'
import os, sys, sysconfig
ok = sys.version_info >= (3, 12) and sys.implementation.name == "cpython"
if sys.argv[1]:
    ok = ok and "%d.%d" % sys.version_info[:2] == sys.argv[1]
sys.exit(0 if ok and os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")) else 1)
PY
    then
      echo "$c"
      return 0
    fi
  done
  echo "kestra needs CPython ${minor:-3.12 or later} with its headers; none found." >&2
  echo "Install one (for example 'pyenv install ${minor:-3.12}') or point PYTHON at it." >&2
  return 1
}

# A digest of everything a build of the module reads: the sources, every CMake
# file and pyproject.toml, and the arguments given (the install's options).
build_digest() {
  (
    printf '%s\n' "$@"
    cd "$kestra_root" && find . \( -name .git -o -name build -o -name '.venv*' \) -prune -o -type f \
      \( -path './src/*' -o -path ./pyproject.toml -o -name CMakeLists.txt -o -name '*.cmake' \) -print |
      LC_ALL=C sort | xargs -d '\n' sha256sum
  ) | sha256sum | cut -d' ' -f1
}

# Creates (or reuses) .venv/<version>, or .venv/<$3>-<version> when a name $3
# is given, for the interpreter $1; installs the requirements file $2 into it
# and builds and installs kestra from this tree, with the extras $4 ("[plot]").
# Requirements and build are redone only when their inputs changed since the
# last time. Prints the environment's python.
prepare_venv() {
  local python=$1 requirements=$2 name=${3:-} extras=${4:-} version venv stamp digest
  version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  venv="$kestra_root/.venv/${name:+$name-}$version"
  [ -x "$venv/bin/python" ] || "$python" -m venv "$venv" >&2
  local pip=("$venv/bin/python" -m pip install -q --disable-pip-version-check)
  stamp="$venv/.kestra-requirements"
  digest=$( (echo "$requirements"; cat "$kestra_root"/requirements/*.txt) | sha256sum | cut -d' ' -f1)
  if [ "$(cat "$stamp" 2>/dev/null)" != "$digest" ]; then
    "${pip[@]}" -r "$requirements" >&2
    echo "$digest" >"$stamp"
  fi
  # Warnings are errors in the project's own builds.
  local options=(--no-build-isolation --config-settings=cmake.define.KESTRA_WERROR=ON)
  stamp="$venv/.kestra-build"
  digest=$(build_digest "${options[@]}" "$extras")
  if [ "$(cat "$stamp" 2>/dev/null)" != "$digest" ] ||
     ! "$venv/bin/python" -c 'import kestra' 2>/dev/null; then
    # An environment made before the distribution was renamed holds it as
    # "kestra", which would own the same files.
    if "$venv/bin/python" -c 'import importlib.metadata as m; m.distribution("kestra")' 2>/dev/null; then
      "$venv/bin/python" -m pip uninstall -q -y kestra >&2
    fi
    "${pip[@]}" "${options[@]}" "$kestra_root$extras" >&2
    echo "$digest" >"$stamp"
  fi
  echo "$venv/bin/python"
}

# Creates (or reuses) the tools environment .venv/$1 for the interpreter $2
# and installs the requirements file $3 into it. Prints its directory.
tools_venv() {
  local venv=$kestra_root/.venv/$1
  [ -x "$venv/bin/python" ] || "$2" -m venv "$venv" >&2
  "$venv/bin/python" -m pip install -q --disable-pip-version-check -r "$3" >&2
  echo "$venv"
}

# pytest's options that spread the suite over processes: $KESTRA_TEST_JOBS
# of them if set (0 runs it in this one), else one for each core, up to 8.
# Each test file stays in one process (loadfile), so that its module-wide
# fixtures (a Spark session, a Dask cluster) start once.
pytest_jobs() {
  local jobs=${KESTRA_TEST_JOBS:-$(nproc 2>/dev/null || echo 1)}
  [ "$jobs" -gt 8 ] && jobs=8
  printf '%s\n' -n "$jobs" --dist loadfile
}

# The zig executable of the ziglang package installed for the python $1.
zig_of() {
  "$1" -c 'import ziglang, os; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))'
}

# Configures the build directory $1 with the C++ tests, with the cmake of the
# environment whose bin directory is $2 and the further cmake arguments after
# them. CMake looks for GoogleTest; where it finds none, Debian's libgtest-dev
# is installed (as root) and the configuration repeated, now requiring it.
configure_cpp_tests() {
  local build=$1 bin=$2
  shift 2
  local cmake=("$bin/cmake" -S "$kestra_root" -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$bin/ninja" "$@")
  "${cmake[@]}" -DKESTRA_BUILD_TESTS=AUTO >/dev/null
  grep -q '^KESTRA_CPP_TESTS:INTERNAL=\(1\|ON\|TRUE\)$' "$build/CMakeCache.txt" && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "== installing GoogleTest (libgtest-dev)" >&2
    (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgtest-dev) >/dev/null
  else
    echo "GoogleTest is missing: install it (libgtest-dev on Debian/Ubuntu) and run again." >&2
    return 1
  fi
  "${cmake[@]}" -DKESTRA_BUILD_TESTS=ON >/dev/null
}

# The bit-exact set of test files, relative to the root: those marked
# bitexact as a whole (pytestmark), which pytest -m bitexact selects too.
bitexact_files() {
  (cd "$kestra_root" && grep -l '^pytestmark = pytest.mark.bitexact$' tests/python/test_*.py)
}
