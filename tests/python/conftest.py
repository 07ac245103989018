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
