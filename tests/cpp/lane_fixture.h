#pragma once

#include "gaussian_block.h"
#include "lane_block.h"
#include "prepare_block.h"

namespace kestra::testing {

// A block holding one option in lane 0 and filler in the other lanes,
// screened and seeded.
inline LaneBlock prepared_lane(const LaneInputs& option) {
  LaneBlock block;
  block.set_lane(0, option, true);
  for (int k = 1; k < BLOCK_LANES; ++k) block.set_lane(k, FILLER_LANE, false);
  prepare_block(block);
  return block;
}

// Model price and vega of every lane at its own sigma, by the block code.
inline void price_and_vega_block(const LaneBlock& b, const Lanes<double>& sigma, Lanes<double>& model,
                                 Lanes<double>& vega) {
  GaussianBlock g;
  gaussian_block(b, sigma, g);
  for (int k = 0; k < BLOCK_LANES; ++k) {
    model[k] = block_price(g, b, k);
    vega[k] = block_vega(g, b, k);
  }
}

inline constexpr LaneInputs ATM_CALL{100.0, 100.0, 1.0, 0.05, 10.450583572185565, false};

}  // namespace kestra::testing
