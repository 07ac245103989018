/*
 * Times one engine call and offers the same to C callers through an opaque DataFile pointer. The
 * pointer from open goes to run, which leaves the data unchanged, so one load serves many runs.
 */
#include "engine_run.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace kestra_bench {

double engine_run_ns(const DataFile& data, kestra::FloatArray* results) {
  EngineInputs in = data.inputs();
  const auto t0 = std::chrono::steady_clock::now();
  // Moving the arrays keeps their copying out of the timed span.
  kestra::EngineOutcome outcome = kestra::implied_vol_py(std::move(in.spot), std::move(in.strike), std::move(in.tte),
                                                         std::move(in.rate), std::move(in.price), std::move(in.kinds));
  const auto t1 = std::chrono::steady_clock::now();
  if (!outcome) throw std::runtime_error("the engine reported an error");
  if (results != nullptr) *results = std::move(*outcome);
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

}  // namespace kestra_bench

using kestra_bench::DataFile;

extern "C" void* kestra_bench_engine_open(const char* data_path) {
  try {
    return new DataFile(kestra_bench::read_data_file(data_path));
  } catch (...) {
    // An exception must not cross the C boundary, so it becomes a null pointer.
    return nullptr;
  }
}

extern "C" double kestra_bench_engine_run(const void* data) {
  try {
    return kestra_bench::engine_run_ns(*static_cast<const DataFile*>(data));
  } catch (...) {
    return -1.0;
  }
}
