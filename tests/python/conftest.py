import os
import pathlib
import subprocess
import sys
import textwrap

import pytest


def pytest_collection_finish(session):
    """scripts/test first collects the tests it is asked to run with
    KESTRA_COUNT_INTEGRATION naming a file, into which this writes how many of
    them start Dask or Spark: only then does it install Java."""
    if count := os.environ.get("KESTRA_COUNT_INTEGRATION"):
        marked = sum(item.get_closest_marker("integration") is not None for item in session.items)
        pathlib.Path(count).write_text(f"{marked}\n")


@pytest.fixture
def run_python():
    """Runs code in a fresh interpreter, with env added to this one's environment;
    returns the completed process."""

    def run(code, timeout=120, env=None, **kwargs):
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", **(env or {}))
        return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                              text=True, timeout=timeout, env=env, **kwargs)

    return run


# Set in the child between a test's setup and the rest: the limit, then a
# check that it holds, since qemu-user accepts RLIMIT_AS and applies none.
_ADDRESS_SPACE_LIMIT = """
import resource
limit = {limit}
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    bytearray(limit)
    print("not enforced")
    raise SystemExit
except MemoryError:
    pass
"""


@pytest.fixture
def run_under_address_space_limit(run_python):
    """Runs setup in a fresh interpreter, then the rest with its address space
    limited to limit bytes (a Python expression, evaluated after setup); skips
    where the limit is not enforced. Returns the lines the child printed."""

    def run(setup, limit, rest, timeout=120):
        code = "\n".join([textwrap.dedent(setup), _ADDRESS_SPACE_LIMIT.format(limit=limit),
                          textwrap.dedent(rest)])
        result = run_python(code, timeout=timeout)
        assert result.returncode == 0, result.stderr
        lines = result.stdout.splitlines()
        if lines and lines[0] == "not enforced":
            pytest.skip("RLIMIT_AS is not enforced here (qemu-user ignores it)")
        return lines

    return run
