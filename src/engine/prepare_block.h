#pragma once

#include "lane_block.h"

namespace kestra {

inline constexpr double SIGMA_DEFAULT = 0.5;
inline constexpr double PI = 3.141592653589793;
inline constexpr double TWO_PI = 6.283185307179586;
inline constexpr double TOLERANCE_FACTOR = 1e-12;

// Screens every lane (finite inputs, positive spot, strike and time, price
// strictly inside the no-arbitrage bounds), seeds its volatility and computes
// the constants the iteration and the acceptance read. Lanes that fail the
// screening start done. Two libm calls per lane: exp for the discount, log for
// the log-moneyness.
void prepare_block(LaneBlock& b);

}  // namespace kestra
