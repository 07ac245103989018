"""The companion's files in a wheel are the repository's own. The wheel takes
src/kestra_frame as it finds it, so a file left there untracked (a scratch
script, notes) would ship in a wheel built from the working tree.

    python scripts/check_wheel_sources.py WHEEL ROOT

Checked against `git ls-files` of ROOT; where ROOT is no git checkout (an
unpacked sdist), there is nothing to check against. The native core's
modules (.so) are build products, which check_extensions.py checks.
"""

import subprocess
import sys
import zipfile

PACKAGE = "kestra_frame/"


def main():
    wheel, root = sys.argv[1:]
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "src/kestra_frame"],
                                check=True, capture_output=True).stdout
    except (OSError, subprocess.CalledProcessError):
        print(f"== {root} is no git checkout: the wheel's {PACKAGE} files are not checked")
        return
    tracked = {name.removeprefix("src/") for name in listed.decode().split("\0") if name}
    with zipfile.ZipFile(wheel) as z:
        shipped = [n for n in z.namelist() if n.startswith(PACKAGE) and not n.endswith(".so")]
    stray = sorted(set(shipped) - tracked)
    if stray:
        sys.exit(f"{wheel}: files git does not track, which a release must not ship: "
                 f"{', '.join(stray)} (commit them, or remove them from src/kestra_frame)")
    print(f"== the wheel's {len(shipped)} files of {PACKAGE} are all tracked")


if __name__ == "__main__":
    main()
