#include "libm_replay.h"

#include <cmath>

#include "timing.h"

extern "C" double kestra_bench_replay(const double* exp_args, std::size_t exp_count,
                                      const double* log_args, std::size_t log_count,
                                      double* out) {
  const auto t0 = kestra_bench::now_ns();
  for (std::size_t i = 0; i < exp_count; ++i) out[i] = std::exp(exp_args[i]);
  for (std::size_t i = 0; i < log_count; ++i) out[i] = std::log(log_args[i]);
  return static_cast<double>(kestra_bench::now_ns() - t0);
}
