"""Every extension module in a Linux wheel is built for its target and named
for the target's interpreter: a module that the build left to this machine's
compiler or suffix would fail to import there, or never be found.

    python scripts/check_extensions.py WHEEL TARGET SUFFIX

TARGET is x86_64 or aarch64, SUFFIX the target's extension suffix
(.cpython-313-aarch64-linux-gnu.so).
"""

import struct
import sys
import zipfile

MACHINES = {"x86_64": 62, "aarch64": 183}  # ELF e_machine


def main():
    wheel, target, suffix = sys.argv[1:]
    with zipfile.ZipFile(wheel) as z:
        modules = [n for n in z.namelist() if n.endswith(".so") and ".dist-info/" not in n]
        for name in modules:
            header = z.read(name)[:20]
            machine = struct.unpack("<H", header[18:20])[0] if header[:4] == b"\x7fELF" else None
            if machine != MACHINES[target] or not name.endswith(suffix):
                sys.exit(f"{wheel}: {name} is not a {target} module named *{suffix} (ELF machine {machine})")
    if not any(n.startswith("kestra.") for n in modules):
        sys.exit(f"{wheel}: no kestra extension module")
    print(f"== {target} modules, named *{suffix}: {', '.join(modules)}")


if __name__ == "__main__":
    main()
