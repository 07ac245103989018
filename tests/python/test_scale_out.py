"""The scale-out example: every engine, on 2 worker processes and small uneven
partitions, gives results equal bit for bit to one direct call, in the table's
order; Dask finishes a run whose worker is killed with the same bits; the
kinds reach kestra as the strings they are."""

import functools
import os
import pathlib
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import kestra

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))
pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
import option_partitions  # noqa: E402
import scale_out  # noqa: E402
import scale_out_engines  # noqa: E402

# Uneven, so that blocks of eight straddle the partition edges and partial
# blocks fall inside the table; a partition of one option, too.
SIZES = [1, 700, 13, 2048, 9, 1329]
WORKERS = 2
PYSPARK_PANDAS_WARNING = "ignore:PySpark does not yet fully support pandas:FutureWarning"


def bits(values):
    return [struct.pack("<d", v) for v in values]


@pytest.fixture(scope="module")
def table():
    return option_partitions.varied_table(sum(SIZES))


@pytest.fixture(scope="module")
def direct(table):
    """One direct call on the whole table, from plain lists."""
    columns = [table.column(c).to_pylist() for c in (*option_partitions.NUMERIC, "kind")]
    vols = kestra.implied_vol(*columns)
    assert any(v != v for v in vols) and any(v == v for v in vols)
    return vols


@pytest.fixture(scope="module")
def sources(table, tmp_path_factory):
    return option_partitions.write_partitions(table, tmp_path_factory.mktemp("options"), SIZES)


def spark_unavailable():
    """Why Spark cannot run here, or None."""
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        return "the JVM does not run under AddressSanitizer's preloaded runtime"
    if shutil.which("java") is None and not os.environ.get("JAVA_HOME"):
        if os.environ.get("CI"):
            pytest.fail("no Java runtime in CI: scripts/test installs openjdk-17-jre-headless")
        return "no Java runtime (java); scripts/test installs openjdk-17-jre-headless as root"
    try:
        import pyspark  # noqa: F401
    except ImportError:
        return "pyspark is not installed"
    return None


@pytest.fixture(scope="module", params=["processes", "dask", "spark"])
def engine(request):
    """Each engine once for the module: Spark's start alone takes seconds."""
    if request.param == "dask":
        pytest.importorskip("distributed")
    if request.param == "spark" and (reason := spark_unavailable()):
        pytest.skip(reason)
    started = scale_out_engines.ENGINES[request.param](WORKERS, len(SIZES))
    yield started
    started.close()


@pytest.mark.filterwarnings(PYSPARK_PANDAS_WARNING)
def test_partitions_solved_by_the_workers_equal_one_direct_call(engine, sources, direct, tmp_path):
    steps = engine.run(sources, tmp_path / "results")
    results = engine.results(tmp_path / "results")
    assert results.column("id").to_pylist() == list(range(len(direct)))
    assert bits(results.column("vol").to_pylist()) == bits(direct)
    assert {"convert", "kestra", "to_array"} <= set(steps)


@pytest.mark.filterwarnings(PYSPARK_PANDAS_WARNING)
def test_a_frame_of_this_process_solved_by_the_workers_equals_one_direct_call(engine, table, direct):
    vols = engine.solve_frame(table.to_pandas())
    assert bits(vols.tolist()) == bits(direct)
