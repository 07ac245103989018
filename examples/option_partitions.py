"""An option table in Parquet partitions, and one partition solved by kestra.

A partition file holds the columns id (int64), spot, strike, tte, rate, price
(float64) and kind (str). Solving it writes a results file with the columns id
and vol. The steps are the ones a worker repeats for every partition, each
done the cheapest way measured: read with one thread (the kinds as a
dictionary column), hand the columns as they are to kestra_frame, which reads
the float64 ones in place and classifies the few distinct kinds once, solve on
one thread, wrap the vols in an Arrow array without a copy, and write them
without dictionary encoding or compression. A module of scale_out.py,
scale_out_engines.py and the scale-out page's recipes.

Needs: kestra, NumPy, pandas and pyarrow (pip install -r requirements/examples.txt).
"""

import ctypes
import gc
import os
import pathlib
import time

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

import kestra_frame
from option_table import sample_table

NUMERIC = ("spot", "strike", "tte", "rate", "price")
COLUMNS = ("id", *NUMERIC, "kind")
# The steps of one partition, in order, as StepClock names them.
STEPS = ("read", "convert", "kestra", "to_array", "write")
RESULT_SCHEMA = pa.schema([("id", pa.int64()), ("vol", pa.float64())])


# glibc's malloc returns a freed block of 128 KiB or more to the system at
# once, and trims the top of the heap past 128 KiB of free space; a worker
# then faults in its pages anew for every partition. These keep what a
# partition freed for the next one. They are also glibc's own environment
# variables (MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_), for processes
# started by others, such as Spark's Python workers.
MMAP_THRESHOLD = 32 << 20
TRIM_THRESHOLD = 64 << 20
MALLOC_ENVIRONMENT = {"MALLOC_MMAP_THRESHOLD_": str(MMAP_THRESHOLD),
                      "MALLOC_TRIM_THRESHOLD_": str(TRIM_THRESHOLD)}


def keep_freed_memory() -> bool:
    """Sets this process's malloc to keep freed memory (see MMAP_THRESHOLD);
    False where the C library is not glibc."""
    try:
        mallopt = ctypes.CDLL("libc.so.6").mallopt
    except (OSError, AttributeError):
        return False
    m_trim_threshold, m_mmap_threshold = -1, -3
    return bool(mallopt(m_mmap_threshold, MMAP_THRESHOLD)) and bool(
        mallopt(m_trim_threshold, TRIM_THRESHOLD))


def arrow_memory_from_malloc() -> pa.MemoryPool:
    """Has Arrow take its buffers from the C library's malloc, which keeps
    freed memory (keep_freed_memory), in place of its own default allocator
    (mimalloc), and returns the pool it replaced. For many threads of one
    process, each reading and writing partitions: with Arrow's default, 12
    threads took about a third longer (bench/README.md)."""
    replaced = pa.default_memory_pool()
    pa.set_memory_pool(pa.system_memory_pool())
    return replaced


def spare_the_collector() -> None:
    """Moves every object the garbage collector tracks now out of its sight
    (gc.freeze), so that a later full collection walks only what was made
    after. Spark's Python workers run one after every task, which with
    pyarrow and pandas imported takes about 40 ms a task; called as a task
    starts, when what is left is the workers' live modules, it makes that
    collection cost almost nothing. Objects frozen are still freed when their
    last reference goes; only a cycle among them would stay."""
    gc.freeze()


def varied_table(n: int, seed: int = 20261221) -> pa.Table:
    """n options: copies of the sample chain, each with its spot, strikes and
    prices scaled by a factor of its own (0.1 to 50), so that the columns hold
    as many distinct values as a real table's and compress no better."""
    chain = sample_table(n)
    copies = -(-n // 204) if n else 0
    factor = np.repeat(np.random.default_rng(seed).uniform(0.1, 50.0, copies), 204)[:n]
    columns = {"id": np.arange(n, dtype=np.int64)}
    for name in NUMERIC:
        values = chain[name].to_numpy(dtype=np.float64)
        columns[name] = values * factor if name in ("spot", "strike", "price") else values
    columns["kind"] = pa.array(chain["kind"].to_numpy(dtype=object), type=pa.string())
    return pa.table(columns)


def partition_path(directory, index: int) -> pathlib.Path:
    return pathlib.Path(directory) / f"part-{index:05d}.parquet"


def write_partitions(table: pa.Table, directory, sizes) -> list[pathlib.Path]:
    """Writes consecutive slices of the table, of the given sizes, one file each."""
    if sum(sizes) != table.num_rows:
        raise ValueError(f"partition sizes add up to {sum(sizes)}, not {table.num_rows}")
    pathlib.Path(directory).mkdir(parents=True, exist_ok=True)
    paths, start = [], 0
    for index, size in enumerate(sizes):
        paths.append(partition_path(directory, index))
        pq.write_table(table.slice(start, size), paths[-1])
        start += size
    return paths


def even_sizes(n: int, partitions: int) -> list[int]:
    """n split into the given number of sizes that differ by at most one."""
    base, extra = divmod(n, partitions)
    return [base + (i < extra) for i in range(partitions)]


def read_partition(path) -> pa.Table:
    """A partition's columns, the kinds as a dictionary column. One thread: a
    worker shares the machine with the others."""
    return pq.ParquetFile(path, read_dictionary=["kind"]).read(columns=list(COLUMNS),
                                                               use_threads=False)


def float_column(column) -> np.ndarray:
    """A float64 NumPy array of an Arrow column: without a copy when the column
    is one chunk without nulls; a null becomes NaN, which kestra answers NaN."""
    if isinstance(column, pa.ChunkedArray):
        column = column.combine_chunks() if column.num_chunks != 1 else column.chunk(0)
    if column.type != pa.float64():
        column = column.cast(pa.float64())
    return column.to_numpy(zero_copy_only=False)


def kind_codes(column) -> tuple[np.ndarray, np.ndarray]:
    """The distinct kinds of an Arrow string or dictionary column (or of
    anything pyarrow.array takes, such as a pandas column) and each option's
    index into them, found without a Python str per option.

    The kinds come as a NumPy fixed-width string array, which kestra reads
    fastest, unless one ends in NUL: NumPy drops trailing NULs, so they then
    stay Python str objects."""
    if not isinstance(column, (pa.Array, pa.ChunkedArray)):
        column = pa.array(column)
    if isinstance(column, pa.ChunkedArray):
        column = column.combine_chunks()
    if column.null_count:
        raise TypeError("every kind must be a str: the kind column has missing entries")
    encoded = column if pa.types.is_dictionary(column.type) else column.dictionary_encode()
    if not (pa.types.is_string(encoded.type.value_type)
            or pa.types.is_large_string(encoded.type.value_type)
            or pa.types.is_string_view(encoded.type.value_type)):
        raise TypeError(f"every kind must be a str, not {encoded.type.value_type}")
    names = encoded.dictionary.to_numpy(zero_copy_only=False)
    if not any(s.endswith("\0") for s in names):
        names = names.astype(str)
    return names, encoded.indices.to_numpy()


def kinds_array(column) -> np.ndarray:
    """The kinds of a column as one array for kestra (see kind_codes)."""
    names, codes = kind_codes(column)
    return names.take(codes)


def kestra_arguments(table) -> list[np.ndarray]:
    """The six arguments of kestra.implied_vol from an Arrow table or batch: the
    one direct call that every engine's results must equal."""
    return [float_column(table.column(c)) for c in NUMERIC] + [kinds_array(table.column("kind"))]


def frame_arguments(frame) -> list[np.ndarray]:
    """The six arguments of kestra.implied_vol from a pandas frame's columns."""
    return [frame[c].to_numpy(dtype=np.float64) for c in NUMERIC] + [kinds_array(frame["kind"])]


def solver_arguments(table) -> list:
    """The six arguments of kestra_frame.implied_vols from an Arrow table or
    batch: its columns as they are. It reads a float64 column of one chunk
    without nulls in place, and classifies a dictionary column's few distinct
    kinds once, not every option's."""
    return [table.column(c) for c in (*NUMERIC, "kind")]


def implied_vols(*arguments, threads: int = 1) -> np.ndarray:
    """kestra_frame.implied_vols on one thread by default: a worker of an
    engine shares the machine with the others. unknown_kinds="call" reads the
    kinds as kestra.implied_vol does (a "put" or "p" in any case is a put,
    any other text a call), so that the results are its own bit for bit."""
    return kestra_frame.implied_vols(*arguments, threads=threads, unknown_kinds="call")


def solve(table, clock=None, threads: int = 1) -> pa.Array:
    """The implied vols of an Arrow table or batch, as an Arrow float64 array
    (NaN stays a value, never a null); with a StepClock, the time of each step
    is added to it."""
    clock = clock or StepClock()
    arguments = solver_arguments(table)
    clock.lap("convert")
    vols = implied_vols(*arguments, threads=threads)
    clock.lap("kestra")
    # A view of the NumPy array, not a copy: the results file is written
    # from Arrow.
    vols = pa.array(vols, type=pa.float64())
    clock.lap("to_array")
    return vols


def write_results(path, ids, vols) -> None:
    """Writes id and vol to path, whole or not at all: a task that is retried
    after its worker died never leaves half a file behind."""
    path = pathlib.Path(path)
    partial = path.with_name(f".{path.name}.{os.getpid()}.partial")
    # Vols are nearly all distinct doubles: neither a dictionary nor compression
    # shrinks them (snappy saves nothing on a real chain's), and together they
    # cost more than the rest of the write.
    pq.write_table(pa.table([ids, vols], schema=RESULT_SCHEMA), partial, use_dictionary=False,
                   compression={"id": "snappy", "vol": "none"})
    os.replace(partial, path)


class StepClock:
    """Seconds spent in each step, taken as laps of one clock."""

    def __init__(self):
        self.times = {}
        self._last = time.perf_counter()

    def lap(self, step: str) -> None:
        now = time.perf_counter()
        self.times[step] = self.times.get(step, 0.0) + now - self._last
        self._last = now


def solve_partition(source, target) -> dict[str, float]:
    """Reads one partition, solves it, writes its results; returns the seconds
    each step took."""
    clock = StepClock()
    table = read_partition(source)
    clock.lap("read")
    vols = solve(table, clock)
    write_results(target, table.column("id"), vols)
    clock.lap("write")
    return clock.times


def solve_batches(batches, keep=(), record=None):
    """Spark's mapInArrow function: each Arrow batch of options as a batch of
    the columns named in keep and vol. record, if given, receives the seconds
    of each step of each batch."""
    spare_the_collector()
    for batch in batches:
        clock = StepClock()
        vols = solve(batch, clock)
        if record is not None:
            record(clock.times)
        yield pa.RecordBatch.from_arrays([*(batch.column(c) for c in keep), vols],
                                         names=[*keep, "vol"])


def read_results(paths) -> pa.Table:
    """The results files one after another."""
    return pa.concat_tables([pq.read_table(p, schema=RESULT_SCHEMA) for p in paths])


if __name__ == "__main__":  # a module: run alone, it shows this help
    from command_line import module_help
    module_help(__doc__)
