// Compares this platform's exp and log with another platform's, on arguments
// recorded from the engine (bench/cpp's libm recorder). The files are raw
// native-endian doubles.
//
//   libm_agreement write exp|log ARGS.f64 OUT.f64    this platform's results
//   libm_agreement compare exp|log ARGS.f64 REF.f64  prints one JSON line
//
// compare counts the results whose bits differ from the reference's, the
// largest distance in units in the last place, and apart from them the NaN
// results whose payload alone differs (the engine's answer for such a lane is
// its canonical NaN whatever the payload).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<double> read_doubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() % sizeof(double) != 0) throw std::runtime_error(path + ": not a file of doubles");
  std::vector<double> values(bytes.size() / sizeof(double));
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

void write_doubles(const std::string& path, const std::vector<double>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The position of a double on the line of all doubles in order, so that the
// difference of two positions counts the doubles between them.
std::int64_t ordinal(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 5 || (std::strcmp(argv[2], "exp") != 0 && std::strcmp(argv[2], "log") != 0)) {
    std::fprintf(stderr, "usage: %s write|compare exp|log ARGS.f64 FILE.f64\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1], function = argv[2];
  const std::vector<double> args = read_doubles(argv[3]);
  std::vector<double> results(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    volatile double x = args[i];  // a call of the library, never folded
    results[i] = function == "exp" ? std::exp(x) : std::log(x);
  }
  if (mode == "write") {
    write_doubles(argv[4], results);
    return 0;
  }
  if (mode != "compare") throw std::runtime_error("unknown mode " + mode);
  const std::vector<double> reference = read_doubles(argv[4]);
  if (reference.size() != args.size()) throw std::runtime_error("the two files differ in length");
  std::size_t differ = 0, nan_payloads = 0;
  std::uint64_t max_ulps = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(results[i]) == std::bit_cast<std::uint64_t>(reference[i])) continue;
    if (std::isnan(results[i]) && std::isnan(reference[i])) {
      ++nan_payloads;
      continue;
    }
    ++differ;
    if (std::isnan(results[i]) || std::isnan(reference[i])) continue;
    const std::int64_t a = ordinal(results[i]), b = ordinal(reference[i]);
    const std::uint64_t distance = a > b ? std::uint64_t(a) - std::uint64_t(b) : std::uint64_t(b) - std::uint64_t(a);
    if (distance > max_ulps) max_ulps = distance;
  }
  std::printf("{\"function\": \"%s\", \"calls\": %zu, \"differ\": %zu, \"max_ulps\": %llu, \"nan_payloads\": %zu}\n",
              function.c_str(), args.size(), differ, static_cast<unsigned long long>(max_ulps), nan_payloads);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "libm_agreement: %s\n", e.what());
  return 1;
}
