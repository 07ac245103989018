// Reads a data set written by bench/datasets.py into the engine's input arrays.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "implied_vol.h"

namespace kestra_bench {

struct EngineInputs {
  kestra::FloatArray spot, strike, tte, rate, price;
  kestra::StringArray kinds;
};

struct DataFile {
  std::size_t size() const { return spot.size(); }
  // A fresh set of inputs: implied_vol_py takes its arguments by value and frees them.
  EngineInputs inputs() const;

  kestra::FloatArray spot, strike, tte, rate, price;
  std::string put_flags;  // one byte per option, 0 or 1
};

// Throws std::runtime_error when the file is missing or malformed.
DataFile read_data_file(const std::string& path);

// Raw native-endian doubles, as the programs pass them to each other and to
// the Python side.
void write_doubles(const std::string& path, std::span<const double> values);
std::vector<double> read_doubles_file(const std::string& path);

}  // namespace kestra_bench
