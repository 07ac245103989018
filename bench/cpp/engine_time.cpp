// The engine alone, no Python, and the libm floor beside it: runs of
// implied_vol_py on a saved data set alternate with replays of the exp and log
// calls that bench_libm_record captured for the same data, so that the ratio of
// the two comes from neighbouring measurements. Prints every run's figures in
// ns per option; the caller takes the medians.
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
#include "engine_run.h"
#include "implied_vol.h"
#include "libm_replay.h"

using namespace kestra_bench;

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
  auto floor_run = [&] {
    return kestra_bench_replay(exp_args.data(), exp_args.size(), log_args.data(), log_args.size(), out.data()) / n;
  };
  // Each engine run is bracketed by floor replays; its quotient is taken
  // against the mean of the two.
  std::vector<double> engine, floor, ratio;
  double floor_before = with_floor ? floor_run() : 0.0;
  for (int run = 0; run < runs; ++run) {
    kestra::FloatArray results;
    engine.push_back(engine_run_ns(data, run == 0 && argc == 5 ? &results : nullptr) / n);
    if (run == 0 && argc == 5) write_doubles(argv[4], results);
    if (!with_floor) continue;
    const double floor_after = floor_run();
    floor.push_back(floor_after);
    ratio.push_back(engine.back() / (0.5 * (floor_before + floor_after)));
    floor_before = floor_after;
  }
  auto list = [](const std::vector<double>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
  };
  std::printf("{\"n\": %zu, \"engine_ns_per_option\": %s", data.size(), list(engine).c_str());
  if (with_floor) {
    std::printf(
        ", \"floor_ns_per_option\": %s, \"engine_over_floor\": %s, "
        "\"exp_calls\": %zu, \"log_calls\": %zu",
        list(floor).c_str(), list(ratio).c_str(), exp_args.size(), log_args.size());
  }
  std::printf("}\n");
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "bench_engine: %s\n", e.what());
  return 1;
}
