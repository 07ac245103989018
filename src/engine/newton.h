#pragma once

#include "lane_block.h"

namespace kestra {

inline constexpr int MAX_ITERATIONS = 32;
inline constexpr double VEGA_FLOOR = 1e-300;
inline constexpr double STEP_TOLERANCE = 1e-12;
// SIGMA_MIN * (1 + 1e-7) and SIGMA_MAX * (1 - 1e-7) in double arithmetic: an
// accepted volatility stays clear of both clamp bounds.
inline constexpr double SIGMA_ACCEPT_LOW = SIGMA_MIN * (1.0 + 1e-7);
inline constexpr double SIGMA_ACCEPT_HIGH = SIGMA_MAX * (1.0 - 1e-7);
static_assert(SIGMA_ACCEPT_LOW == 0.010000001000000001);
static_assert(SIGMA_ACCEPT_HIGH == 4.9999995);

// Newton-Raphson on the volatility of every lane of a prepared block, in
// lockstep, starting from initial_sigma, for at most MAX_ITERATIONS passes.
void iterate_block(LaneBlock& b);

// Prices every lane once more at its final sigma and sets its result: the
// sigma if every acceptance test holds, else CANONICAL_NAN.
void accept_block(LaneBlock& b);

// iterate_block, then accept_block.
void solve_block(LaneBlock& b);

}  // namespace kestra
