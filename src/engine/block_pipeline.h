#pragma once

#include <cstddef>
#include <cstdint>

#if defined(KESTRA_DISPATCH_POINTER)
#include "cpu_features.h"
#endif

namespace kestra {

// The options of one call as the block loop reads them, and where it writes
// their results. The arrays belong to the caller.
struct BatchView {
  const double* spot;
  const double* strike;
  const double* tte;
  const double* rate;
  const double* price;
  const std::uint8_t* put_flags;  // nonzero: a put
  double* results;
  std::size_t n;
  // Where the reason of each option goes (a NanReason per byte), or null.
  std::uint8_t* reasons = nullptr;
};

// Cuts the batch into blocks of BLOCK_LANES consecutive options, screens,
// seeds and solves each block, and writes its real lanes to results, and
// their reasons to reasons when it is set. The loop that writes no reasons
// is compiled apart from the one that does, so it pays nothing for them.
void solve_batch(const BatchView& batch);

#if defined(KESTRA_DISPATCH_POINTER)
// The variant of solve_batch for one instruction-set level, which solve_batch
// picks from CPUID; the tests run each that the processor supports.
using BatchKernel = void (*)(const BatchView&);
BatchKernel batch_kernel(SimdLevel level);
#endif

}  // namespace kestra
