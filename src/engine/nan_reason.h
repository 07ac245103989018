// Why a lane ended without an answer, one byte per option. The order is the
// order in which the tests apply; the companion package maps each value to
// its code by position, so values are never renumbered.
#pragma once

#include <cmath>
#include <cstdint>

#include "lane_block.h"
#include "newton.h"
#include "prepare_block.h"
#include "pricing.h"
#include "simd_dispatch.h"

namespace kestra {

enum class NanReason : std::uint8_t {
  ok,                 // solved: the lane's result is its volatility
  bad_input,          // an input not finite; spot, strike or time not positive
  below_intrinsic,    // price at or below the intrinsic value
  above_upper_bound,  // price at or above the spot (call) or discounted strike (put)
  below_band,         // price at or below the model's price at SIGMA_ACCEPT_LOW
  above_band,         // price at or above the model's price at SIGMA_ACCEPT_HIGH
  unsettled,          // the volatility is inside the band, but Newton did not settle on it
};

inline constexpr int NAN_REASON_COUNT = 7;

// The reason of lane k of a block whose acceptance has run. A lane with a
// result is ok, so "ok" holds exactly where the result is not NaN. A lane the
// screening refused gets the first screening test it failed, from the same
// tests that refused it. An admissible lane without a result is placed
// against the accepted band by the model's price at the band's two edges:
// at or beyond either edge's price its volatility lies outside the band, in
// between it lies inside, where the iteration did not settle. Where the two
// edges' prices cross (a price too flat in the volatility to tell them apart),
// the upper edge decides.
KESTRA_INLINE NanReason lane_reason(const LaneBlock& b, int k) {
  if (!std::isnan(b.result[k])) return NanReason::ok;
  if (b.admissible[k] == 0) {
    const Screening s =
        screen_option(b.spot[k], b.strike[k], b.tte[k], b.rate[k], b.price[k], b.discounted_strike[k], b.is_put[k]);
    if (s.valid_inputs == 0) return NanReason::bad_input;
    if (s.above_intrinsic == 0) return NanReason::below_intrinsic;
    return NanReason::above_upper_bound;
  }
  const double P = b.price[k];
  if (P >= bs_price(SIGMA_ACCEPT_HIGH, b, k)) return NanReason::above_band;
  if (P <= bs_price(SIGMA_ACCEPT_LOW, b, k)) return NanReason::below_band;
  return NanReason::unsettled;
}

}  // namespace kestra
