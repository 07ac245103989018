// The pieces of the Newton iteration and acceptance, on a block whose Gaussian
// terms are already evaluated. newton.cpp strings them together for one block;
// block_pipeline.cpp for two blocks in flight. Inline, so that each dispatched
// kernel gets its own copy for its instruction set.
#pragma once

#include <cmath>

#include "gaussian_block.h"
#include "lane_block.h"
#include "newton.h"
#include "simd_dispatch.h"

namespace kestra {

// Clamp taking the computed value first, so a NaN value yields the bound.
KESTRA_INLINE double clamp_sigma(double v) {
  double low = v > SIGMA_MIN ? v : SIGMA_MIN;
  return low < SIGMA_MAX ? low : SIGMA_MAX;
}

KESTRA_INLINE void start_iteration(LaneBlock& b) {
  for (int k = 0; k < BLOCK_LANES; ++k) b.sigma[k] = b.initial_sigma[k];
}

// One pass over all lanes, done or not, from the Gaussian terms at the lanes'
// sigma. Returns whether any lane is still running afterwards.
KESTRA_INLINE bool newton_update(LaneBlock& b, const GaussianBlock& g) {
  LaneFlag running = 0;
  for (int k = 0; k < BLOCK_LANES; ++k) {
    const double model = block_price(g, b, k);
    const double vega = block_vega(g, b, k);
    const double sigma_before = b.sigma[k];
    const double residual = model - b.price[k];
    const double divisor = vega > VEGA_FLOOR ? vega : VEGA_FLOOR;
    const double candidate = clamp_sigma(sigma_before - residual / divisor);
    const LaneFlag was_done = b.done[k];
    const LaneFlag converged =
        (std::fabs(candidate - sigma_before) < STEP_TOLERANCE) | (std::fabs(residual) <= b.price_tolerance[k]);
    // A lane converging in this pass keeps this pass's step. The flags are
    // combined arithmetically and every field is stored unconditionally, so the
    // loop has neither branches nor masked stores.
    const LaneFlag now_done = was_done | converged;
    b.sigma[k] = was_done != 0 ? sigma_before : candidate;
    b.done[k] = now_done;
    running |= now_done ^ 1;
  }
  return running != 0;
}

// The bound on a lane's final residual.
KESTRA_INLINE double acceptance_tolerance(const LaneBlock& b, int k) {
  return ACCEPT_SCALE_FACTOR * b.price_scale[k] + ACCEPT_PRICE_FACTOR * b.abs_price[k];
}

// The acceptance tests, from the Gaussian terms at the lanes' final sigma.
KESTRA_INLINE void accept_lanes(LaneBlock& b, const GaussianBlock& g) {
  for (int k = 0; k < BLOCK_LANES; ++k) {
    const double model = block_price(g, b, k);
    const double vega = block_vega(g, b, k);
    const double sigma = b.sigma[k];
    // Flags combined arithmetically, as in newton_update: every test is
    // evaluated, and none is a branch.
    const LaneFlag price_ok = std::fabs(model - b.price[k]) <= acceptance_tolerance(b, k);
    const LaneFlag band_ok = (SIGMA_ACCEPT_LOW < sigma) & (sigma < SIGMA_ACCEPT_HIGH);
    const LaneFlag vega_ok = b.vega_threshold[k] < vega;
    const LaneFlag accepted = b.admissible[k] & b.done[k] & price_ok & band_ok & vega_ok;
    b.result[k] = accepted != 0 ? sigma : CANONICAL_NAN;
  }
}

}  // namespace kestra
