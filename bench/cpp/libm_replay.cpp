/*
 * Times all the exps and then all the logs in one clock span.
 */
#include "libm_replay.h"

#include <chrono>
#include <cmath>

#include "libm_exp.h"

extern "C" double kestra_bench_replay(const double* exp_args, std::size_t exp_count, const double* log_args,
                                      std::size_t log_count, double* out) {
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < exp_count; ++i) out[i] = kestra::libm_exp(exp_args[i]);
  // Overwrites from out[0]: after 3 exps and 2 logs, out[2] still holds an exp.
  for (std::size_t i = 0; i < log_count; ++i) out[i] = std::log(log_args[i]);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}
