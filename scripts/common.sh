# Shared by the project's scripts: find a CPython >= 3.12 with its headers and
# prepare a virtual environment for it with kestra built and installed.
# Sourced, not run.

kestra_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Prints the path of a usable interpreter: $PYTHON if set, else the newest
# python3.1x on PATH or in pyenv's versions.
find_python() {
  local candidates=() c
  if [ -n "${PYTHON:-}" ]; then
    candidates=("$PYTHON")
  else
    for c in python3.14 python3.13 python3.12 python3; do
      command -v "$c" >/dev/null 2>&1 && candidates+=("$(command -v "$c")")
    done
    local root
    root=$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")
    for c in $(ls -d "$root"/versions/3.1[2-9]* 2>/dev/null | sort -rV); do
      candidates+=("$c/bin/python3")
    done
  fi
  for c in "${candidates[@]}"; do
    if "$c" - >/dev/null 2>&1 <<'PY'
import os, sys, sysconfig
ok = sys.version_info >= (3, 12) and sys.implementation.name == "cpython"
sys.exit(0 if ok and os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")) else 1)
PY
    then
      echo "$c"
      return 0
    fi
  done
  echo "kestra needs CPython 3.12 or later with its headers; none found." >&2
  echo "Install one (for example 'pyenv install 3.12') or point PYTHON at it." >&2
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
