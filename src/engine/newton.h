// The constants of the Newton iteration and of the acceptance tests. The
// steps themselves are in newton_steps.h; block_pipeline.cpp runs them.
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
// The final residual may be ACCEPT_SCALE_FACTOR * price_scale plus
// ACCEPT_PRICE_FACTOR * abs_price: tighter than the convergence tolerance in
// the price_scale term, looser in the abs_price term.
inline constexpr double ACCEPT_SCALE_FACTOR = 1e-13;
inline constexpr double ACCEPT_PRICE_FACTOR = 1e-7;

}  // namespace kestra
