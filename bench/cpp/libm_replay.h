// Replays recorded exp and log arguments through the math library: the libm floor.
#pragma once

#include <cstddef>

extern "C" {

// Calls the engine's exp (libm_exp.h) on each of exp_args and log on each of
// log_args, storing every result in out (room for the larger count), as the
// engine stores its results. Returns the wall time of the calls in ns.
double kestra_bench_replay(const double* exp_args, std::size_t exp_count, const double* log_args, std::size_t log_count,
                           double* out);
}
