"""Properties of the built extension file itself."""

import re
import shutil
import subprocess
import sys

import pytest

import kestra

# binutils' nm and objdump read the ELF file of a Linux build.
elf_only = pytest.mark.skipif(not sys.platform.startswith("linux"),
                              reason="reads the extension's ELF file with binutils")

# x86 FMA3/FMA4 (vfmadd231sd, vfnmsub213pd, vfmaddsd, ...) and AArch64
# (fmadd, fnmsub, fmla, fmls).
FUSED_MULTIPLY_ADD = re.compile(r"\b(v?fn?m(add|sub)\w*|fml[as](\.\w+)?)\b")


def tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} is not installed")
    return path


@elf_only
def test_only_the_init_function_is_exported():
    out = subprocess.run([tool("nm"), "-D", "--defined-only", kestra.__file__],
                         capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in out.splitlines()] == ["PyInit_kestra"]


@elf_only
def test_no_fused_multiply_add_instruction():
    out = subprocess.run([tool("objdump"), "-d", "--no-show-raw-insn", kestra.__file__],
                         capture_output=True, text=True, check=True).stdout
    instructions = [line.split("\t")[1].split()[0] for line in out.splitlines()
                    if line.count("\t") >= 1 and ":" in line.split("\t")[0]]
    assert len(instructions) > 1000
    fused = sorted({i for i in instructions if FUSED_MULTIPLY_ADD.fullmatch(i)})
    assert fused == []


def test_fused_multiply_add_pattern_recognises_the_instructions():
    for mnemonic in ["vfmadd231sd", "vfnmsub213pd", "vfmaddsd", "fmadd", "fmla", "fnmsub"]:
        assert FUSED_MULTIPLY_ADD.fullmatch(mnemonic), mnemonic
    for mnemonic in ["mulsd", "addpd", "vfixupimmpd", "fmul", "fadd"]:
        assert not FUSED_MULTIPLY_ADD.fullmatch(mnemonic), mnemonic
