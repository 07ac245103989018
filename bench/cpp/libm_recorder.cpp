/*
 * Wraps exp and log: while the shared flag is set, each wrapper appends its argument to a list,
 * then returns the real function's result, so the caller's numbers are unchanged.
 */
#include "libm_recorder.h"

#include <utility>

namespace kestra_bench {
namespace {

bool recording = false;
LibmCalls calls;

}  // namespace

void start_recording() {
  calls = LibmCalls();
  recording = true;
}

LibmCalls stop_recording() {
  recording = false;
  return std::exchange(calls, LibmCalls());
}

}  // namespace kestra_bench

extern "C" double __wrap_exp(double x) {
  if (kestra_bench::recording) kestra_bench::calls.exp_args.push_back(x);
  return __real_exp(x);
}

extern "C" double __wrap_log(double x) {
  if (kestra_bench::recording) kestra_bench::calls.log_args.push_back(x);
  return __real_log(x);
}
