"""Yardsticks: calls timed right before and after each solver call, so that a
solver's time is always divided by a time measured next to it. The machine's
speed drifts by tens of per cent from one second to the next; such a quotient
does not, so every ratio in the report is formed from quotients.

- `EngineAlone`: the engine's C++ run on the data set (bench/cpp/engine_run.cpp),
  loaded with ctypes. kestra's own calls are measured against it, which gives
  the ratios of the module's calls to the engine.
- `KestraPace`: kestra from lists on the whole data set. Every peer is measured
  against it, so "× kestra" is the peer's time over kestra's measured beside it.
"""

import ctypes
import gc
import time


class EngineAlone:
    def __init__(self, library, data_path, options):
        lib = ctypes.CDLL(str(library))
        lib.kestra_bench_engine_open.restype = ctypes.c_void_p
        lib.kestra_bench_engine_open.argtypes = [ctypes.c_char_p]
        lib.kestra_bench_engine_run.restype = ctypes.c_double
        lib.kestra_bench_engine_run.argtypes = [ctypes.c_void_p]
        self._lib = lib
        self._data = lib.kestra_bench_engine_open(str(data_path).encode())
        if not self._data:
            raise RuntimeError(f"{data_path}: the engine could not read it")
        self._options = options

    def ns_per_option(self):
        ns = self._lib.kestra_bench_engine_run(self._data)
        if ns < 0:
            raise RuntimeError("the engine failed on the data set")
        return ns / self._options


def timed_ns_per_option(solve, inputs, options):
    """One call, timed after a collection so that none runs inside it; the
    result is released inside the timing, as a user's dropped result would be."""
    gc.collect()
    t0 = time.perf_counter_ns()
    solve(inputs)
    return (time.perf_counter_ns() - t0) / options


class KestraPace:
    def __init__(self, solver, data):
        self._solve = solver.solve
        self._inputs = solver.prepare(data)
        self._options = len(data)
        self._solve(self._inputs)  # warm-up

    def ns_per_option(self):
        return timed_ns_per_option(self._solve, self._inputs, self._options)
