"""Yardsticks: calls timed right before and after each solver call, so that a
solver's time is always divided by a time measured next to it. The machine's
speed drifts by tens of per cent from one second to the next; such a quotient
does not, so every ratio in the report is formed from quotients.

- `Floor`: the C++ replay of the exp and log calls that the engine makes for a
  data set (bench/cpp/libm_replay.cpp), loaded with ctypes. kestra's own calls
  are measured against it, which gives the engine ratios.
- `KestraPace`: kestra from lists on the whole data set. Every peer is measured
  against it, so "× kestra" is the peer's time over kestra's measured beside it.
"""

import ctypes
import gc
import time

import numpy as np

_DOUBLES = ctypes.POINTER(ctypes.c_double)


class Floor:
    def __init__(self, library, prefix, options):
        self._replay = ctypes.CDLL(str(library)).kestra_bench_replay
        self._replay.restype = ctypes.c_double
        self._replay.argtypes = [_DOUBLES, ctypes.c_size_t, _DOUBLES, ctypes.c_size_t, _DOUBLES]
        self._exp = np.fromfile(f"{prefix}.exp.f64", dtype=np.float64)
        self._log = np.fromfile(f"{prefix}.log.f64", dtype=np.float64)
        self._out = np.empty(max(len(self._exp), len(self._log)))
        self._options = options

    def ns_per_option(self):
        ns = self._replay(self._exp.ctypes.data_as(_DOUBLES), len(self._exp),
                          self._log.ctypes.data_as(_DOUBLES), len(self._log),
                          self._out.ctypes.data_as(_DOUBLES))
        return ns / self._options


class KestraPace:
    def __init__(self, solver, data):
        self._solve = solver.solve
        self._inputs = solver.prepare(data)
        self._options = len(data)
        self._solve(self._inputs)  # warm-up

    def ns_per_option(self):
        gc.collect()
        t0 = time.perf_counter_ns()
        self._solve(self._inputs)
        return (time.perf_counter_ns() - t0) / self._options
