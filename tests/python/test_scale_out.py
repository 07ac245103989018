"""The scale-out example: every engine, on 2 workers (threads or processes) and
small uneven partitions, gives results equal bit for bit to one direct call, in
the table's order; Dask finishes a run whose worker is killed with the same
bits; the kinds reach kestra, and kestra_frame reads them, as
kestra.implied_vol reads the strings they are."""

import functools
import os
import pathlib
import re
import signal
import struct
import subprocess
import sys
import threading
import time

import pytest

import kestra

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))
pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
import option_partitions  # noqa: E402
from spark_check import spark_unavailable  # noqa: E402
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


@pytest.fixture(scope="module", params=[
    "threads", "processes", *(pytest.param(name, marks=pytest.mark.integration)
                              for name in ("dask-threads", "dask", "spark", "spark-files"))])
def engine(request):
    """Each engine once for the module: Spark's start alone takes seconds."""
    if request.param == "dask-threads":
        pytest.importorskip("dask.dataframe")
    if request.param == "dask":
        pytest.importorskip("distributed")
    if request.param.startswith("spark") and (reason := spark_unavailable()):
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
@pytest.mark.parametrize("kind_dtype", ["str", "category"])
def test_a_frame_of_this_process_solved_by_the_workers_equals_one_direct_call(
        engine, table, direct, kind_dtype):
    frame = table.to_pandas()
    frame["kind"] = frame["kind"].astype(kind_dtype)
    # Again and again: what a call leaves to be released must not take the
    # next call's data with it.
    for _ in range(3):
        vols = engine.solve_frame(frame)
        assert bits(vols.tolist()) == bits(direct)


def stall_once(marker, stalled_source, source, target):
    """The partition task, except that the first attempt at stalled_source
    writes its process id to marker and waits to be killed."""
    if pathlib.Path(source).name == stalled_source and not marker.exists():
        marker.with_suffix(".tmp").write_text(str(os.getpid()))
        marker.with_suffix(".tmp").rename(marker)
        time.sleep(120)
    return option_partitions.solve_partition(source, target)


@pytest.mark.integration
def test_dask_reruns_the_partitions_of_a_killed_worker(sources, direct, tmp_path):
    pytest.importorskip("distributed")
    marker = tmp_path / "stalled-worker"
    task = functools.partial(stall_once, marker, sources[3].name)
    with scale_out_engines.DaskCluster(WORKERS, len(SIZES)) as dask:
        done = {}
        run = threading.Thread(target=lambda: done.update(
            steps=dask.run(sources, tmp_path / "results", solve=task)))
        run.start()
        deadline = time.monotonic() + 60
        while not marker.exists() and time.monotonic() < deadline:
            time.sleep(0.02)
        pid = int(marker.read_text())
        assert pid in dask.client.run(os.getpid).values()
        os.kill(pid, signal.SIGKILL)
        run.join(timeout=120)
        assert not run.is_alive() and "steps" in done
        assert pid not in dask.client.run(os.getpid).values()
    results = scale_out_engines.DaskCluster.results(tmp_path / "results")
    assert results.column("id").to_pylist() == list(range(len(direct)))
    assert bits(results.column("vol").to_pylist()) == bits(direct)
    assert not list((tmp_path / "results").glob(".*partial"))


KINDS = ["call", "put", "PUT", "p", "P", "Put", "c", "", "puts", "çall", "pút"]
# NumPy's fixed-width strings drop trailing NULs, which would make these puts.
NUL_KINDS = ["put\0", "p\0"]


def kinds_from_parquet(kinds, tmp_path):
    """A dictionary column of several chunks, each with its own dictionary."""
    path = tmp_path / "kinds.parquet"
    pq.write_table(pa.table({"kind": kinds}), path, row_group_size=5)
    column = pq.ParquetFile(path, read_dictionary=["kind"]).read(use_threads=False).column("kind")
    assert column.num_chunks > 1
    return column


@pytest.mark.parametrize("make_column", [
    lambda kinds, _: pa.array(kinds),
    lambda kinds, _: pa.array(kinds, pa.large_string()),
    lambda kinds, _: pa.array(kinds, pa.string_view()),
    lambda kinds, _: pa.array(kinds).dictionary_encode(),
    lambda kinds, _: pa.chunked_array([kinds[:7], kinds[7:]]),
    kinds_from_parquet,
    lambda kinds, _: pytest.importorskip("pandas").Series(kinds, dtype="str"),
    lambda kinds, _: pytest.importorskip("pandas").Series(kinds, dtype="category"),
    lambda kinds, _: pytest.importorskip("pandas").Series(kinds, dtype=object),
], ids=["string", "large_string", "string_view", "dictionary", "chunked", "parquet-row-groups",
        "pandas-str", "pandas-category", "pandas-object"])
@pytest.mark.parametrize("kinds, dtype", [(KINDS * 2, "U"), (KINDS + NUL_KINDS, "O")])
def test_kinds_reach_kestra_as_the_strings_they_are(make_column, kinds, dtype, tmp_path):
    """As the direct call's array, and as the workers pass the column itself
    to kestra_frame (unknown_kinds="call")."""
    n = len(kinds)
    # A put's price at the money: a call of the same price has another vol.
    numeric = [[100.0] * n, [100.0] * n, [1.0] * n, [0.05] * n, [5.573526022256971] * n]
    expected = bits(kestra.implied_vol(*numeric, kinds))
    column = make_column(kinds, tmp_path)
    array = option_partitions.kinds_array(column)
    assert array.dtype.kind == dtype
    assert bits(kestra.implied_vol(*numeric, array)) == expected
    vols = option_partitions.implied_vols(*numeric, column)
    assert bits(vols.tolist()) == expected


@pytest.mark.parametrize("column, message", [
    (pa.array(["call", None, "put"]), "missing entries"),
    (pa.array([1, 0, 1]), "not int64"),
])
def test_kinds_that_are_not_all_str_are_refused(column, message):
    with pytest.raises(TypeError, match=message):
        option_partitions.kinds_array(column)


@pytest.mark.parametrize("options, workers, per_worker, expected", [
    (8_000_000, 8, 4, 32),      # 250,000 options each
    (8_000_000, 8, 8, 64),      # at least 8 for each worker
    (8_000_000, 12, 4, 48),     # at least 4 for each worker
    (9_000_000, 8, 4, 40),      # a multiple of the workers
    (8_000_000, 1, 8, 32),      # at most 250,000 options each
    (1_000, 2, 4, 8),
    (3, 2, 4, 3),               # never more than the options
    (1, 4, 8, 1),
])
def test_partition_count(options, workers, per_worker, expected):
    assert scale_out.partition_count(options, workers, per_worker) == expected


@pytest.mark.parametrize("name, partitions", [
    ("threads", "8 Parquet partitions of 375-375"),        # at least 4 for each worker
    ("processes", "16 Parquet partitions of 187-188"),     # at least 8 for each worker
])
def test_the_command_checks_its_results_and_ends_with_the_efficiency(name, partitions, tmp_path):
    out = subprocess.run(
        [sys.executable, str(EXAMPLES / "scale_out.py"), "--engine", name, "--workers", "2",
         "--options", "3000", "--repeats", "2", "--scratch", str(tmp_path)],
        capture_output=True, text=True, timeout=120, check=True).stdout
    assert f"3,000 options in {partitions}; engine {name}, 2 workers" in out
    assert "results equal one direct call bit for bit, in the table's order\n" in out
    assert re.search(name + r", 2 workers \(TW\) +\d+\.\d\ds +\d+\.\d\dx +\d\.\d\d\n", out)
    assert re.search(r"\nefficiency \d\.\d\d\n$", out)
    assert not list(tmp_path.iterdir())
