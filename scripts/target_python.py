"""The headers and extension suffix of an aarch64 CPython, for a cross build.

    python scripts/target_python.py ROOT PYTHON OUT

ROOT is the Debian arm64 root of scripts/debian-root, PYTHON this machine's
interpreter of the wanted minor version. Writes OUT/pythonX.Y (the directory
to build against) and prints the target's extension suffix.

CPython's headers are the same on every platform but pyconfig.h, which
configure writes for its platform. For the root's own version (3.13) both
come from Debian's libpython3.13-dev for arm64, and the suffix from the
root's sysconfig data. Debian 13 has no CPython 3.12; for it the headers are
this machine's 3.12 (those its x86-64 wheel is built with), and its pyconfig.h
is made aarch64's by the four settings in which Debian's amd64 and arm64
builds of one version differ (the same four in 3.11 and 3.13): no x87 or
x86-64 inline assembly, an unsigned wchar_t, support tier 2. None of the four
changes a type or a structure that an extension sees; the type sizes, which
would, are checked to be this machine's too. The suffix takes the root's
multiarch triplet.
"""

import ast
import pathlib
import re
import shutil
import subprocess
import sys

ARCH_SETTINGS = [  # (x86-64 line, aarch64 line)
    ("#define HAVE_GCC_ASM_FOR_X64 1", "/* #undef HAVE_GCC_ASM_FOR_X64 */"),
    ("#define HAVE_GCC_ASM_FOR_X87 1", "/* #undef HAVE_GCC_ASM_FOR_X87 */"),
    ("/* #undef HAVE_USABLE_WCHAR_T */", "#define HAVE_USABLE_WCHAR_T 1"),
    ("#define PY_SUPPORT_TIER 1", "#define PY_SUPPORT_TIER 2"),
]


def sizes(pyconfig):
    return dict(re.findall(r"^#define ((?:SIZEOF|ALIGNOF)_\w+) (\d+)$", pyconfig, re.M))


def root_sysconfig(root, minor):
    """The build-time variables of the root's CPython, read without running it."""
    [path] = (root / "usr" / "lib" / f"python{minor}").glob("_sysconfigdata_*_linux_*.py")
    tree = ast.parse(path.read_text())
    for node in tree.body:
        if isinstance(node, ast.Assign) and node.targets[0].id == "build_time_vars":
            return ast.literal_eval(node.value)
    raise SystemExit(f"{path}: no build_time_vars")


def main():
    root, python, out = map(pathlib.Path, sys.argv[1:])
    minor, include = subprocess.run(
        [python, "-c", "import sys, sysconfig; print('%d.%d' % sys.version_info[:2]); "
                       "print(sysconfig.get_paths()['include'])"],
        capture_output=True, text=True, check=True).stdout.split()
    native = sorted((root / "usr" / "lib").glob("python3.*/_sysconfigdata_*_linux_*.py"))
    root_minor = native[0].parent.name.removeprefix("python")
    config = root_sysconfig(root, root_minor)
    triplet = config["MULTIARCH"]
    root_pyconfig = (root / "usr" / "include" / triplet / f"python{root_minor}" / "pyconfig.h").read_text()
    for _, aarch64 in ARCH_SETTINGS:
        if aarch64 not in root_pyconfig.splitlines():
            raise SystemExit(f"the root's pyconfig.h lacks {aarch64!r}")

    target = out / f"python{minor}"
    shutil.rmtree(target, ignore_errors=True)
    if minor == root_minor:
        shutil.copytree(root / "usr" / "include" / f"python{minor}", target)
        # Debian's pyconfig.h picks its platform's from the multiarch tree.
        (target / "pyconfig.h").write_text(root_pyconfig)
        suffix = config["EXT_SUFFIX"]
    else:
        shutil.copytree(include, target)
        lines = (target / "pyconfig.h").read_text().splitlines()
        for x86_64, aarch64 in ARCH_SETTINGS:
            if lines.count(x86_64) != 1:
                raise SystemExit(f"{include}/pyconfig.h: not one {x86_64!r}")
            lines[lines.index(x86_64)] = aarch64
        pyconfig = "\n".join(lines) + "\n"
        here, there = sizes(pyconfig), sizes(root_pyconfig)
        unequal = {k: (here[k], there[k]) for k in here.keys() & there.keys() if here[k] != there[k]}
        if unequal or "SIZEOF_VOID_P" not in here.keys() & there.keys():
            raise SystemExit(f"type sizes differ from aarch64's: {unequal}")
        (target / "pyconfig.h").write_text(pyconfig)
        suffix = f".cpython-{minor.replace('.', '')}-{triplet}.so"
    if not suffix.endswith(f"-{triplet}.so"):
        raise SystemExit(f"unexpected extension suffix {suffix}")
    print(suffix)


if __name__ == "__main__":
    main()
