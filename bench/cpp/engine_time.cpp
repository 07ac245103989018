// The engine alone, no Python, and the libm floor beside it: runs of
// implied_vol_py on a saved data set alternate with replays of the exp and log
// calls that bench_libm_record captured for the same data, so that the ratio of
// the two comes from neighbouring measurements. Medians of the runs, in ns per
// option.
//
//   bench_engine DATA.bin RUNS [LIBM_PREFIX [RESULTS.f64]]
//
// Prints one JSON object; with RESULTS.f64 also writes the engine's results
// there, for the caller to check that they equal the module's bit for bit.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data_file.h"
#include "implied_vol.h"
#include "libm_replay.h"
#include "timing.h"

using namespace kestra_bench;

namespace {

double engine_run_ns(const DataFile& data, kestra::FloatArray* results) {
  EngineInputs in = data.inputs();
  const auto t0 = now_ns();
  kestra::EngineOutcome outcome =
      kestra::implied_vol_py(std::move(in.spot), std::move(in.strike), std::move(in.tte),
                             std::move(in.rate), std::move(in.price), std::move(in.kinds));
  const auto t1 = now_ns();
  if (!outcome) throw std::runtime_error("the engine reported an error");
  if (results != nullptr) *results = std::move(*outcome);
  return static_cast<double>(t1 - t0);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s DATA.bin RUNS [LIBM_PREFIX [RESULTS.f64]]\n", argv[0]);
    return 2;
  }
  const DataFile data = read_data_file(argv[1]);
  const int runs = std::atoi(argv[2]);
  const bool with_floor = argc >= 4;
  std::vector<double> exp_args, log_args;
  if (with_floor) {
    exp_args = read_doubles_file(std::string(argv[3]) + ".exp.f64");
    log_args = read_doubles_file(std::string(argv[3]) + ".log.f64");
  }
  std::vector<double> out(std::max(exp_args.size(), log_args.size()));

  const double n = static_cast<double>(data.size());
  std::vector<double> engine, floor, ratio;
  for (int run = 0; run < runs; ++run) {
    kestra::FloatArray results;
    engine.push_back(engine_run_ns(data, run == 0 && argc == 5 ? &results : nullptr) / n);
    if (run == 0 && argc == 5) write_doubles(argv[4], results);
    if (!with_floor) continue;
    const double f = kestra_bench_replay(exp_args.data(), exp_args.size(), log_args.data(),
                                         log_args.size(), out.data()) / n;
    floor.push_back(f);
    ratio.push_back(engine.back() / f);
  }
  std::printf("{\"n\": %zu, \"runs\": %d, \"engine_ns_per_option\": %.3f", data.size(), runs,
              median(engine));
  if (with_floor) {
    std::printf(", \"floor_ns_per_option\": %.3f, \"engine_over_floor\": %.4f, "
                "\"exp_calls\": %zu, \"log_calls\": %zu",
                median(floor), median(ratio), exp_args.size(), log_args.size());
  }
  std::printf("}\n");
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "bench_engine: %s\n", e.what());
  return 1;
}
