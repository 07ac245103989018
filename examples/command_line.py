"""What the examples say on the command line: the help of their modules, and a
one-line hint instead of a traceback when a package they need is missing.

Needs: nothing beyond Python. The other examples import it.
"""

import argparse
import contextlib
import pathlib
import shlex
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]


def pip_install(*arguments) -> str:
    return shlex.join([sys.executable, "-m", "pip", "install", *map(str, arguments)])


# kestra from this clone: the project called kestra on PyPI is another one.
KESTRA = pip_install(ROOT)
FRAME = pip_install(f"{ROOT}[frame]")
EXAMPLES = pip_install("-r", ROOT / "requirements" / "examples.txt")


def program(option: str = "") -> str:
    """The script being run, with the option that asks for more (--engine dask)."""
    return " ".join(filter(None, [pathlib.Path(sys.argv[0]).name, option]))


@contextlib.contextmanager
def needs(install: str, option: str = ""):
    """Ends the program with one line when an import inside the block fails:
    which package the program (with that option) needs, and the command that
    installs it: kestra and kestra_frame from this clone, the rest with install."""
    try:
        yield
    except ModuleNotFoundError as missing:
        name = (missing.name or "a package").split(".")[0]
        command = KESTRA if name in ("kestra", "kestra_frame") else install
        raise SystemExit(f"{program(option)} needs {name}, which is not installed here: "
                         f"{command}") from None


def module_help(doc: str) -> None:
    """For the examples' modules, which have nothing to run by themselves: shows
    their docstring, with or without --help, and exits."""
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.parse_args()
    parser.print_help()
    sys.exit(0)


if __name__ == "__main__":
    module_help(__doc__)
