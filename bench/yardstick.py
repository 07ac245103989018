"""The libm floor as a yardstick: the C++ replay of the exp and log calls that
the engine makes for a data set (bench/cpp/libm_replay.cpp), loaded with ctypes
and timed right after each solver call. The machine's speed drifts by tens of
per cent from one second to the next; a solver's time divided by the floor's
time measured next to it does not, so every ratio in the report is formed from
those quotients."""

import ctypes

import numpy as np

_DOUBLES = ctypes.POINTER(ctypes.c_double)


class Yardstick:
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
