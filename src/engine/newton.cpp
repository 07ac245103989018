#include "newton.h"

#include <cmath>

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
  alignas(64) Lanes<double> model, vega;
  price_and_vega_block(b, b.sigma, model, vega);
  LaneFlag running = 0;
  for (int k = 0; k < BLOCK_LANES; ++k) {
    const double sigma_before = b.sigma[k];
    const double residual = model[k] - b.price[k];
    const double divisor = vega[k] > VEGA_FLOOR ? vega[k] : VEGA_FLOOR;
    const double candidate = clamp_sigma(sigma_before - residual / divisor);
    const bool was_done = b.done[k] != 0;
    const bool converged = (std::fabs(candidate - sigma_before) < STEP_TOLERANCE) |
                           (std::fabs(residual) <= b.price_tolerance[k]);
    // A lane converging in this pass keeps this pass's step.
    b.sigma[k] = was_done ? sigma_before : candidate;
    b.done[k] = (was_done | converged) ? 1 : 0;
    b.finished_in_pass[k] = (!was_done & converged) ? pass : b.finished_in_pass[k];
    running |= b.done[k] ^ 1;
  }
  return running != 0;
}

}  // namespace

void iterate_block(LaneBlock& b) {
  for (int k = 0; k < BLOCK_LANES; ++k) {
    b.sigma[k] = b.initial_sigma[k];
    b.finished_in_pass[k] = 0;
  }
  // The stop test is taken once per pass for the whole block.
  for (std::int64_t pass = 1; pass <= MAX_ITERATIONS; ++pass) {
    if (!newton_pass(b, pass)) break;
  }
}

void accept_block(LaneBlock& b) {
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
