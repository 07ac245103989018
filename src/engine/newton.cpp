#include "newton.h"

#include <cstdint>

#include "gaussian_block.h"
#include "newton_steps.h"
#include "simd_dispatch.h"

namespace kestra {

KESTRA_BLOCK_KERNEL void iterate_block(LaneBlock& b) {
  start_iteration(b);
  // The stop test is taken once per pass for the whole block.
  for (std::int64_t pass = 1; pass <= MAX_ITERATIONS; ++pass) {
    GaussianBlock g;
    gaussian_block(b, b.sigma, g);
    if (!newton_update(b, g, pass)) break;
  }
}

KESTRA_BLOCK_KERNEL void accept_block(LaneBlock& b) {
  GaussianBlock g;
  gaussian_block(b, b.sigma, g);
  accept_lanes(b, g);
}

void solve_block(LaneBlock& b) {
  iterate_block(b);
  accept_block(b);
}

}  // namespace kestra
