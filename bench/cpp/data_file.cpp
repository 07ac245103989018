/*
 * Loads a data set into a DataFile, copies it out as engine inputs, and moves bare arrays of
 * doubles to and from disk. A data set is 8 magic bytes, a 64-bit count n, six runs of n doubles
 * and n flag bytes. Each read starts where the last one ended, so the order of the reads is the
 * file format.
 */
#include "data_file.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kestra_bench {
namespace {

// The file holds little-endian doubles, read here as they are.
static_assert(std::endian::native == std::endian::little);

constexpr char MAGIC[8] = {'K', 'S', 'T', 'R', 'B', 'N', 'C', 'H'};

void read_exact(std::ifstream& in, void* into, std::size_t bytes, const std::string& path) {
  // A short read sets failbit, so a partly filled buffer throws too.
  if (!in.read(static_cast<char*>(into), static_cast<std::streamsize>(bytes))) {
    throw std::runtime_error(path + ": truncated data file");
  }
}

kestra::FloatArray read_doubles(std::ifstream& in, std::size_t n, const std::string& path) {
  kestra::FloatArray values(n);
  read_exact(in, values.data(), n * sizeof(double), path);
  return values;
}

}  // namespace

EngineInputs DataFile::inputs() const {
  // The arrays are copied, so the DataFile can supply any number of runs.
  EngineInputs in{spot, strike, tte, rate, price, {}};
  in.kinds.reserve(size());
  for (char flag : put_flags) in.kinds.push_back(flag != 0 ? "put" : "call");
  return in;
}

DataFile read_data_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot open");
  char magic[8];
  std::uint64_t n = 0;
  read_exact(in, magic, sizeof magic, path);
  if (std::memcmp(magic, MAGIC, sizeof magic) != 0) {
    throw std::runtime_error(path + ": not a benchmark data file");
  }
  read_exact(in, &n, sizeof n, path);
  DataFile data;
  data.spot = read_doubles(in, n, path);
  data.strike = read_doubles(in, n, path);
  data.tte = read_doubles(in, n, path);
  data.rate = read_doubles(in, n, path);
  data.price = read_doubles(in, n, path);
  // Read although dropped, to move the stream on to the flags.
  read_doubles(in, n, path);  // the true volatilities: only the Python side uses them
  data.put_flags.resize(n);
  read_exact(in, data.put_flags.data(), n, path);
  return data;
}

void write_doubles(const std::string& path, std::span<const double> values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
  // Catches a failed open as well, since writing to an unopened stream leaves it failed.
  if (!out) throw std::runtime_error(path + ": cannot write");
}

std::vector<double> read_doubles_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error(path + ": cannot open");
  const auto bytes = static_cast<std::size_t>(in.tellg());
  in.seekg(0);
  // The division drops a trailing partial value: 20 bytes give 2 doubles.
  std::vector<double> values(bytes / sizeof(double));
  read_exact(in, values.data(), values.size() * sizeof(double), path);
  return values;
}

}  // namespace kestra_bench
