#pragma once

#include <cstddef>
#include <cstdint>

namespace kestra {

// The options of one call as the block loop reads them, and where it writes
// their results. The arrays belong to the batch driver.
struct BatchView {
  const double* spot;
  const double* strike;
  const double* tte;
  const double* rate;
  const double* price;
  const std::uint8_t* put_flags;
  double* results;
  std::size_t n;
};

// Cuts the batch into blocks of BLOCK_LANES consecutive options, screens,
// seeds and solves each block, and writes its real lanes to results.
void solve_batch(const BatchView& batch);

}  // namespace kestra
