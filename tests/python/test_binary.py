"""Properties of the built extension file itself."""

import importlib.machinery
import importlib.util
import os
import pathlib
import platform
import re
import shutil
import subprocess
import sys

import pytest

import kestra

# The bit-exact set: every wheel and build variant runs it (pytest -m bitexact).
pytestmark = pytest.mark.bitexact

# binutils' nm and objdump read the ELF file of a Linux build.
elf_only = pytest.mark.skipif(not sys.platform.startswith("linux"),
                              reason="reads the extension's ELF file with binutils")

# x86 FMA3/FMA4 (vfmadd231sd, vfnmsub213pd, vfmaddsd, ...) and AArch64
# (fmadd, fnmsub, fmla, fmls; SVE's fmad, fnmsb).
FUSED_MULTIPLY_ADD = re.compile(r"\b(v?fn?m(add|sub)\w*|fn?m(ad|sb)|fml[as](\.\w+)?)\b")


def tool(name):
    """The binutils program for the running machine's architecture: under
    emulation, the host's plain objdump cannot read the extension, the cross
    binutils' aarch64-linux-gnu-objdump can."""
    for candidate in (f"{platform.machine()}-linux-gnu-{name}", name):
        path = shutil.which(candidate)
        if path is not None:
            return path
    pytest.skip(f"{name} is not installed")


def extension_files():
    """kestra and every extension module of the kestra_frame package."""
    files = [kestra.__file__]
    package = importlib.util.find_spec("kestra_frame")
    for directory in (package.submodule_search_locations or []) if package else []:
        files += sorted(str(p) for p in pathlib.Path(directory).iterdir()
                        if p.name.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)))
    return files


@elf_only
@pytest.mark.parametrize("path", extension_files(), ids=os.path.basename)
def test_only_the_init_function_is_exported(path):
    # Anything else exported, a statically linked C++ runtime's operator new
    # among them, could bind to another runtime loaded in the process.
    out = subprocess.run([tool("nm"), "-D", "--defined-only", path],
                         capture_output=True, text=True, check=True).stdout
    init = "PyInit_" + os.path.basename(path).split(".")[0]
    assert [line.split()[-1] for line in out.splitlines()] == [init]


@elf_only
@pytest.mark.parametrize("path", extension_files(), ids=os.path.basename)
def test_no_fused_multiply_add_instruction(path):
    out = subprocess.run([tool("objdump"), "-d", "--no-show-raw-insn", path],
                         capture_output=True, text=True, check=True).stdout
    instructions = [line.split("\t")[1].split()[0] for line in out.splitlines()
                    if line.count("\t") >= 1 and ":" in line.split("\t")[0]]
    assert len(instructions) > 1000
    fused = sorted({i for i in instructions if FUSED_MULTIPLY_ADD.fullmatch(i)})
    assert fused == []


def test_fused_multiply_add_pattern_recognises_the_instructions():
    for mnemonic in ["vfmadd231sd", "vfnmsub213pd", "vfmaddsd", "fmadd", "fmla", "fnmsub", "fmad",
                     "fnmsb"]:
        assert FUSED_MULTIPLY_ADD.fullmatch(mnemonic), mnemonic
    for mnemonic in ["mulsd", "addpd", "vfixupimmpd", "fmul", "fadd", "fnmul", "fmaxnm", "fminnm"]:
        assert not FUSED_MULTIPLY_ADD.fullmatch(mnemonic), mnemonic
