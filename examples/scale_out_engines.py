"""Ways to run kestra on many cores: threads of this process, a process pool,
Dask (its threaded scheduler, or a cluster of processes) and Spark.

Each engine starts its workers, threads or processes of one core each: every
partition is solved by kestra_frame on one thread (threads=1), so that W
workers use W cores and no more. Then it solves

- a table in Parquet partitions: run(sources, target) has the workers read the
  partition files, solve them and write the results under target, and returns
  the seconds of each step (summed over the partitions); results(target) reads
  the results back in the table's order;
- a table in a pandas frame of this process: solve_frame(frame) returns the
  vols as a float64 array in the frame's order.

A module of scale_out.py.

Needs: kestra, NumPy, pandas and pyarrow; dask[dataframe] for dask-threads,
distributed for dask; pyspark and a
Java runtime, 17 or later, for Spark (pip install -r requirements/examples.txt;
scripts/install-java for Java).
"""

import functools
import multiprocessing
import os
import pathlib
import shutil
import sys
import time
import warnings
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from multiprocessing import shared_memory

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq

import kestra_frame
import option_partitions
import option_table
from command_line import EXAMPLES, needs, program
from option_partitions import (NUMERIC, RESULT_SCHEMA, even_sizes, implied_vols, kind_codes,
                               read_results, solve_partition)


def add_steps(total: dict, times: dict) -> dict:
    for step, seconds in times.items():
        total[step] = total.get(step, 0.0) + seconds
    return total


def target_paths(sources, target) -> list[pathlib.Path]:
    """Each partition's results file: its own name, under target."""
    pathlib.Path(target).mkdir(parents=True, exist_ok=True)
    return [pathlib.Path(target) / pathlib.Path(s).name for s in sources]


def frame_bounds(n: int, partitions: int) -> list[tuple[int, int]]:
    """The row ranges of n rows split into near-equal partitions."""
    stops = np.cumsum(even_sizes(n, partitions)).tolist()
    return list(zip([0, *stops[:-1]], stops))


class Engine:
    """Started workers; closed on leaving a with block."""

    # The fewest partitions a worker should get (see scale_out.partition_count):
    # the tens of milliseconds of Dask's or Spark's own work on each task weigh
    # against the wait for the last ones.
    partitions_per_worker = 4

    @classmethod
    def check(cls) -> None:
        """Ends the program with a one-line hint when a package or program the
        engine needs is missing here, before any work is done."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class FilePartitions(Engine):
    """The results of engines that write one results file per partition."""

    @staticmethod
    def results(target) -> pa.Table:
        return read_results(sorted(pathlib.Path(target).glob("part-*.parquet")))


def _solve_job(job):
    return solve_partition(*job)


# Threads ------------------------------------------------------------------

class Threads(FilePartitions):
    """Threads of this one process. kestra_frame's core releases the GIL while
    it solves, and so do pyarrow's reading and writing, so W threads, each
    running the partition task with the core on one thread, solve W
    partitions at once; what holds the GIL (the task's few Python steps, the
    kinds' classification) is a small part of a partition's time. Nothing is
    pickled or copied between processes, and no worker has to start. Arrow
    allocates from malloc meanwhile (option_partitions.arrow_memory_from_malloc).
    A table in this process is one kestra_frame call on W threads."""

    name = "threads"
    # Each partition holds the interpreter lock for a few milliseconds in all
    # (pyarrow's and kestra_frame's Python steps, and the lock's passing from
    # thread to thread at each of them), in turns with the other threads: on
    # 12 threads, 4 partitions a thread did better than 8, and on 8 no worse.
    partitions_per_worker = 4

    def __init__(self, workers: int, partitions: int):
        self.workers, self.partitions = workers, partitions
        self._pool = ThreadPoolExecutor(workers, thread_name_prefix="kestra-partition")
        self._arrow_pool = option_partitions.arrow_memory_from_malloc()

    def close(self):
        self._pool.shutdown()
        pa.set_memory_pool(self._arrow_pool)

    def run(self, sources, target) -> dict:
        jobs = list(zip(sources, target_paths(sources, target)))
        return functools.reduce(add_steps, self._pool.map(_solve_job, jobs), {})

    def solve_frame(self, frame: pd.DataFrame) -> np.ndarray:
        return kestra_frame.frame_implied_vols(frame, threads=self.workers,
                                               unknown_kinds="call").to_numpy()


# The process pool ---------------------------------------------------------

def start_worker():
    # One core per worker: Arrow's thread pools would compete with the others.
    pa.set_cpu_count(1)
    pa.set_io_thread_count(1)
    option_partitions.keep_freed_memory()


def _start_worker_and_wait(_):
    # Held long enough that every worker of the pool is started to take one.
    time.sleep(0.2)


def _solve_rows(inputs, result, n, names, start, stop):
    columns = np.ndarray((len(NUMERIC), n), np.float64, inputs)
    codes = np.ndarray(n, np.int32, inputs, offset=columns.nbytes)
    out = np.ndarray(n, np.float64, result)
    # The codes as an Arrow dictionary column, without a copy: kestra_frame
    # classifies the few distinct kinds, not every option's.
    kinds = pa.DictionaryArray.from_arrays(codes[start:stop], pa.array(names, pa.string()))
    out[start:stop] = implied_vols(*columns[:, start:stop], kinds)


def _solve_shared(task):
    """Solves rows start:stop of a table in shared memory, into the shared result."""
    inputs_name, result_name, n, names, start, stop = task
    blocks = [shared_memory.SharedMemory(inputs_name), shared_memory.SharedMemory(result_name)]
    try:
        _solve_rows(blocks[0].buf, blocks[1].buf, n, names, start, stop)
    finally:
        for block in blocks:
            try:
                block.close()
            except BufferError:
                # The views of a failed task live on in its traceback; the
                # mapping goes when they do.
                pass


class ProcessPool(FilePartitions):
    """concurrent.futures.ProcessPoolExecutor on this machine. A table in this
    process goes to the workers in shared memory, and so do their results."""

    name = "processes"
    # A task costs the pool about a millisecond: smaller partitions, less
    # waiting for the last.
    partitions_per_worker = 8

    def __init__(self, workers: int, partitions: int):
        self.workers, self.partitions = workers, partitions
        # forkserver: a fork of this process would copy the state of its
        # threads (Arrow's, Dask's) at a random moment.
        self._pool = ProcessPoolExecutor(workers, multiprocessing.get_context("forkserver"),
                                         initializer=start_worker)
        # All workers started now, not during the first timed run.
        list(self._pool.map(_start_worker_and_wait, range(workers)))

    def close(self):
        self._pool.shutdown()

    def run(self, sources, target) -> dict:
        jobs = list(zip(sources, target_paths(sources, target)))
        return functools.reduce(add_steps, self._pool.map(_solve_job, jobs), {})

    def solve_frame(self, frame: pd.DataFrame) -> np.ndarray:
        n = len(frame)
        names, codes = kind_codes(frame["kind"])
        names = names.tolist()
        inputs = shared_memory.SharedMemory(create=True, size=max(1, n * (8 * len(NUMERIC) + 4)))
        result = shared_memory.SharedMemory(create=True, size=max(1, n * 8))
        try:
            columns = np.ndarray((len(NUMERIC), n), np.float64, inputs.buf)
            for row, name in zip(columns, NUMERIC):
                row[:] = frame[name].to_numpy(dtype=np.float64)
            np.ndarray(n, np.int32, inputs.buf, offset=columns.nbytes)[:] = codes
            del columns
            tasks = [(inputs.name, result.name, n, names, start, stop)
                     for start, stop in frame_bounds(n, self.partitions)]
            list(self._pool.map(_solve_shared, tasks))
            return np.ndarray(n, np.float64, result.buf).copy()
        finally:
            for block in (inputs, result):
                block.close()
                block.unlink()


# Dask ---------------------------------------------------------------------

def _solve_frame_partition(options: pd.DataFrame) -> pd.Series:
    """The vols of a pandas partition, on its index, by kestra_frame on one
    thread (see option_partitions.implied_vols)."""
    vols = kestra_frame.frame_implied_vols(options, threads=1, unknown_kinds="call")
    return vols.rename("vol")


class DaskThreads(FilePartitions):
    """Dask's threaded scheduler in this process, no cluster: the partition
    tasks as dask.delayed calls, and a table in a frame as a dask.dataframe
    whose partitions map_partitions solves, computed with scheduler="threads"
    on W threads. It scales as the threads engine does, since the task
    releases the GIL for all but its few Python steps."""

    name = "dask-threads"
    # As for the threads engine.
    partitions_per_worker = 4

    @classmethod
    def check(cls) -> None:
        with needs(EXAMPLES, f"--engine {cls.name}"):
            import dask.dataframe  # noqa: F401

    def __init__(self, workers: int, partitions: int):
        self.workers, self.partitions = workers, partitions
        # As for the threads engine.
        self._arrow_pool = option_partitions.arrow_memory_from_malloc()

    def close(self):
        pa.set_memory_pool(self._arrow_pool)

    def _compute(self, *collections):
        import dask
        return dask.compute(*collections, scheduler="threads", num_workers=self.workers)

    def run(self, sources, target) -> dict:
        import dask
        task = dask.delayed(solve_partition, pure=False)
        steps = self._compute(*(task(s, t) for s, t in zip(sources, target_paths(sources, target))))
        return functools.reduce(add_steps, steps, {})

    def solve_frame(self, frame: pd.DataFrame) -> np.ndarray:
        import dask.dataframe as dd
        options = dd.from_pandas(frame[[*NUMERIC, "kind"]], npartitions=self.partitions,
                                 sort=False)
        vols = options.map_partitions(_solve_frame_partition, meta=("vol", "float64"))
        return self._compute(vols)[0].to_numpy()


def _keep_freed_memory_plugin():
    from distributed.diagnostics.plugin import WorkerPlugin

    class KeepFreedMemory(WorkerPlugin):
        name = "kestra-keep-freed-memory"

        def setup(self, worker):
            option_partitions.keep_freed_memory()

    return KeepFreedMemory


class DaskCluster(FilePartitions):
    """distributed.LocalCluster: worker processes, one thread each (Dask's
    nanny also sets OMP_NUM_THREADS=1 there, which sizes Arrow's pool). A
    worker that dies is restarted by its nanny and its tasks run again."""

    name = "dask"

    @classmethod
    def check(cls) -> None:
        with needs(EXAMPLES, f"--engine {cls.name}"):
            import distributed  # noqa: F401

    def __init__(self, workers: int, partitions: int):
        from distributed import Client, LocalCluster
        self.workers, self.partitions = workers, partitions
        # The scheduler's web server on a free local port: dashboard_address=None
        # still takes 8787, and warns where another cluster holds it.
        self.cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                    host="127.0.0.1", dashboard_address="127.0.0.1:0")
        self.client = Client(self.cluster)
        self.client.wait_for_workers(workers)
        # On every worker, and on those that replace a dead one.
        self.client.register_plugin(_keep_freed_memory_plugin()())

    def close(self):
        self.client.close()
        self.cluster.close()

    def run(self, sources, target, solve=solve_partition) -> dict:
        """solve is the task run on each (source, target) pair."""
        targets = target_paths(sources, target)
        futures = self.client.map(solve, sources, targets, pure=False)
        return functools.reduce(add_steps, self.client.gather(futures), {})

    def solve_frame(self, frame: pd.DataFrame) -> np.ndarray:
        # The pieces go to the workers as data of their own (scatter), not
        # inside the task graph as dask.dataframe.from_pandas would put them.
        # Keys of their own (hash=False): the same data scattered by an earlier
        # call gets the same keys, which that call's release can then take
        # from under this one ("lost dependencies").
        bounds = frame_bounds(len(frame), self.partitions)
        pieces = self.client.scatter([frame.iloc[a:b] for a, b in bounds], hash=False)
        vols = self.client.gather(self.client.map(_solve_frame_partition, pieces, pure=False))
        return np.concatenate([v.to_numpy() for v in vols]) if vols else np.empty(0)


# Spark --------------------------------------------------------------------

class SparkLocal(Engine):
    """pyspark in local mode: local[W] runs W tasks at once, each feeding a
    Python worker process of its own through Arrow (mapInArrow). Spark reads
    and writes the Parquet files in its JVM; one task per partition file."""

    name = "spark"

    @classmethod
    def check(cls) -> None:
        option = f"--engine {cls.name}"
        with needs(EXAMPLES, option):
            import pyspark  # noqa: F401
        if not (os.environ.get("JAVA_HOME") or shutil.which("java")):
            raise SystemExit(f"{program(option)} needs a Java runtime, 17 or later: "
                             "scripts/install-java installs one as root (Debian's "
                             "openjdk-17-jre-headless), or set JAVA_HOME")

    def __init__(self, workers: int, partitions: int, driver_memory: str = "4g"):
        from pyspark.sql import SparkSession
        self.workers, self.partitions = workers, partitions
        # The Python workers must be this interpreter, with kestra installed.
        os.environ["PYSPARK_PYTHON"] = sys.executable
        os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
        # pyspark warns of pandas 3 wherever it checks pandas' version, on the
        # Arrow-only paths used here too.
        warnings.filterwarnings("ignore", "PySpark does not yet fully support pandas",
                                FutureWarning)
        self.spark = (
            SparkSession.builder.master(f"local[{workers}]").appName("kestra scale-out")
            .config("spark.driver.host", "127.0.0.1")
            .config("spark.driver.bindAddress", "127.0.0.1")
            .config("spark.ui.enabled", "false")
            .config("spark.ui.showConsoleProgress", "false")
            .config(map={f"spark.executorEnv.{k}": v
                         for k, v in option_partitions.MALLOC_ENVIRONMENT.items()})
            .config("spark.driver.memory", driver_memory)
            # A frame from this process is cut into this many partitions.
            .config("spark.default.parallelism", str(partitions))
            # One Arrow batch, so one kestra call, for each partition of up
            # to a million options, rather than one per 10,000.
            .config("spark.sql.execution.arrow.maxRecordsPerBatch", "1000000")
            .config("spark.sql.execution.arrow.pyspark.enabled", "true")
            .getOrCreate())
        self.spark.sparkContext.setLogLevel("ERROR")
        for module in (option_table, option_partitions):
            self.spark.sparkContext.addPyFile(module.__file__)
        self._steps = {step: self.spark.sparkContext.accumulator(0.0)
                       for step in ("convert", "kestra", "to_array")}

    def close(self):
        self.spark.stop()

    def _record(self):
        steps = self._steps

        def record(times):
            for step, seconds in times.items():
                steps[step].add(seconds)
        return record

    def _python_steps(self) -> dict:
        times = {step: acc.value for step, acc in self._steps.items()}
        for acc in self._steps.values():
            acc.value = 0.0
        return times

    def run(self, sources, target) -> dict:
        # One task per file: a split fits the largest file and no two files
        # fit one split, since opening a file is counted as that size again.
        largest = str(max(os.path.getsize(s) for s in sources))
        self.spark.conf.set("spark.sql.files.maxPartitionBytes", largest)
        self.spark.conf.set("spark.sql.files.openCostInBytes", largest)
        options = self.spark.read.parquet(*map(str, sources))
        solve = functools.partial(option_partitions.solve_batches, keep=("id",),
                                  record=self._record())
        (options.mapInArrow(solve, "id long, vol double").write.mode("overwrite")
         .option("parquet.enable.dictionary", "false").parquet(str(target)))
        return self._python_steps()

    @staticmethod
    def results(target) -> pa.Table:
        # Spark orders the files of a read by size and names its output
        # files itself: the ids give the table's order back.
        table = pq.read_table(target, schema=RESULT_SCHEMA)
        return table.take(pc.sort_indices(table, [("id", "ascending")]))

    def solve_frame(self, frame: pd.DataFrame) -> np.ndarray:
        table = pa.Table.from_pandas(frame[[*NUMERIC, "kind"]], preserve_index=False)
        solve = functools.partial(option_partitions.solve_batches, record=self._record())
        vols = self.spark.createDataFrame(table).mapInArrow(solve, "vol double").toArrow()
        self._python_steps()
        return vols.column("vol").to_numpy()


class SparkFiles(SparkLocal):
    """Spark as the scheduler only: one task per partition file, in which the
    Python worker reads, solves and writes the file itself, as the process
    pool's and Dask's workers do. The JVM's reading, its conversion of rows
    to Arrow and back and its writing are saved; the frame path is Spark's."""

    name = "spark-files"

    def run(self, sources, target) -> dict:
        jobs = list(zip(map(str, sources), map(str, target_paths(sources, target))))
        tasks = self.spark.sparkContext.parallelize(jobs, len(jobs))

        # A nested function travels by value; the workers import
        # option_partitions, which Spark ships to them.
        def solve(job):
            option_partitions.spare_the_collector()
            return solve_partition(*job)

        steps = tasks.map(solve).collect()
        return functools.reduce(add_steps, steps, {})

    results = staticmethod(FilePartitions.results)


ENGINES = {engine.name: engine for engine in (Threads, ProcessPool, DaskThreads, DaskCluster,
                                              SparkLocal, SparkFiles)}


if __name__ == "__main__":  # a module: run alone, it shows this help
    from command_line import module_help
    module_help(__doc__)
