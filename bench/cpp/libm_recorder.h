// Records the arguments of every exp and log call that the engine makes. The
// program that uses it is linked with --wrap=exp and --wrap=log, so the
// engine's calls reach __wrap_exp and __wrap_log instead of the C library.
#pragma once

#include <vector>

extern "C" double __real_exp(double);
extern "C" double __real_log(double);

namespace kestra_bench {

struct LibmCalls {
  std::vector<double> exp_args;
  std::vector<double> log_args;
};

// Between these two, every exp and log call is recorded in order.
void start_recording();
LibmCalls stop_recording();

}  // namespace kestra_bench
