// One timed run of the engine alone on a saved data set, for the C++ program
// that sets it beside the libm floor and, through a shared library, for the
// Python side, which sets it beside the module's own calls.
#pragma once

#include "data_file.h"
#include "implied_vol.h"

namespace kestra_bench {

// The wall time in ns of implied_vol_py on fresh copies of the inputs (made
// untimed). With results, also hands over the engine's results.
__attribute__((visibility("default"))) double engine_run_ns(const DataFile& data,
                                                            kestra::FloatArray* results = nullptr);

}  // namespace kestra_bench

extern "C" {

// The same for ctypes: a data set loaded once, for the life of the process
// (NULL if it cannot be read), and a run's time in ns (negative if it failed).
__attribute__((visibility("default"))) void* kestra_bench_engine_open(const char* data_path);
__attribute__((visibility("default"))) double kestra_bench_engine_run(const void* data);
}
