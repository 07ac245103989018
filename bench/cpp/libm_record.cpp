// Records the arguments of exactly the exp and log calls that the engine makes
// for a data set, in call order, for bench_engine to replay.
//
//   bench_libm_record DATA.bin OUT_PREFIX
//
// Writes OUT_PREFIX.exp.f64 and OUT_PREFIX.log.f64 and prints the call counts.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "data_file.h"
#include "implied_vol.h"
#include "libm_recorder.h"

using namespace kestra_bench;

int main(int argc, char** argv) try {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA.bin OUT_PREFIX\n", argv[0]);
    return 2;
  }
  const DataFile data = read_data_file(argv[1]);
  EngineInputs in = data.inputs();
  start_recording();
  kestra::EngineOutcome outcome = kestra::implied_vol_py(std::move(in.spot), std::move(in.strike), std::move(in.tte),
                                                         std::move(in.rate), std::move(in.price), std::move(in.kinds));
  const LibmCalls calls = stop_recording();
  if (!outcome) throw std::runtime_error("the engine reported an error");
  // --wrap only reaches calls from objects linked into this program.
  if (data.size() > 0 && (calls.exp_args.empty() || calls.log_args.empty())) {
    throw std::runtime_error("no exp or log call was recorded: is the engine linked statically?");
  }
  const std::string prefix = argv[2];
  write_doubles(prefix + ".exp.f64", calls.exp_args);
  write_doubles(prefix + ".log.f64", calls.log_args);
  std::printf("{\"n\": %zu, \"exp_calls\": %zu, \"log_calls\": %zu}\n", data.size(), calls.exp_args.size(),
              calls.log_args.size());
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "bench_libm_record: %s\n", e.what());
  return 1;
}
