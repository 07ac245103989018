#include "newton.h"

#include <cmath>

#include "simd_dispatch.h"

#include "pricing.h"

namespace kestra {
namespace {

// Clamp taking the computed value first, so a NaN value yields the bound.
double clamp_sigma(double v) {
  double low = v > SIGMA_MIN ? v : SIGMA_MIN;
  return low < SIGMA_MAX ? low : SIGMA_MAX;
}

// One Newton pass over all lanes, done or not. Returns whether any lane is
// still running afterwards.
bool newton_pass(LaneBlock& b, std::int64_t pass) {
  alignas(64) Lanes<double> d1, d2, e1, e2;
  gaussian_exps_block(b, b.sigma, d1, d2, e1, e2);
  LaneFlag running = 0;
  for (int k = 0; k < BLOCK_LANES; ++k) {
    const double model = bs_price_from_cdfs(norm_cdf_with_exp(d1[k], e1[k]), norm_cdf_with_exp(d2[k], e2[k]), b, k);
    const double vega = bs_vega_with_exp(e1[k], b, k);
    const double sigma_before = b.sigma[k];
    const double residual = model - b.price[k];
    const double divisor = vega > VEGA_FLOOR ? vega : VEGA_FLOOR;
    const double candidate = clamp_sigma(sigma_before - residual / divisor);
    const LaneFlag was_done = b.done[k];
    const LaneFlag converged = (std::fabs(candidate - sigma_before) < STEP_TOLERANCE) |
                               (std::fabs(residual) <= b.price_tolerance[k]);
    // A lane converging in this pass keeps this pass's step. The flags are
    // combined arithmetically and every field is stored unconditionally, so the
    // loop has neither branches nor masked stores.
    const LaneFlag now_done = was_done | converged;
    b.sigma[k] = was_done != 0 ? sigma_before : candidate;
    b.finished_in_pass[k] |= -(now_done & ~was_done) & pass;  // 0 until it is set, once
    b.done[k] = now_done;
    running |= now_done ^ 1;
  }
  return running != 0;
}

}  // namespace

KESTRA_BLOCK_KERNEL void iterate_block(LaneBlock& b) {
  for (int k = 0; k < BLOCK_LANES; ++k) {
    b.sigma[k] = b.initial_sigma[k];
    b.finished_in_pass[k] = 0;
  }
  // The stop test is taken once per pass for the whole block.
  for (std::int64_t pass = 1; pass <= MAX_ITERATIONS; ++pass) {
    if (!newton_pass(b, pass)) break;
  }
}

KESTRA_BLOCK_KERNEL void accept_block(LaneBlock& b) {
  alignas(64) Lanes<double> model, vega;
  price_and_vega_block(b, b.sigma, model, vega);
  for (int k = 0; k < BLOCK_LANES; ++k) {
    const double sigma = b.sigma[k];
    const double acceptance_tolerance = 1e-13 * b.price_scale[k] + 1e-7 * b.abs_price[k];
    const bool accepted = (b.admissible[k] != 0) & (b.done[k] != 0) &
                          (std::fabs(model[k] - b.price[k]) <= acceptance_tolerance) &
                          (SIGMA_ACCEPT_LOW < sigma) & (sigma < SIGMA_ACCEPT_HIGH) &
                          (b.vega_threshold[k] < vega[k]);
    b.result[k] = accepted ? sigma : CANONICAL_NAN;
  }
}

void solve_block(LaneBlock& b) {
  iterate_block(b);
  accept_block(b);
}

}  // namespace kestra
