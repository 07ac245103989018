#include "newton.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "block_solver.h"
#include "lane_fixture.h"
#include "newton_steps.h"
#include "pricing.h"

namespace kestra {
namespace {

using testing::accept_block;
using testing::iterate_block;
using testing::prepared_lane;
using testing::solve_block;

double solved(const LaneInputs& option) {
  LaneBlock block = prepared_lane(option);
  solve_block(block);
  return block.result[0];
}

// An option priced by the engine's own formula at volatility sigma.
LaneInputs priced_at(double sigma, LaneInputs option) {
  option.price = bs_price(sigma, prepared_lane(option), 0);
  return option;
}

bool is_canonical_nan(double v) { return std::bit_cast<std::uint64_t>(v) == 0x7FF8000000000000; }

TEST(Newton, RecoversTheVolatilityOfAnAtTheMoneyCallAndPut) {
  EXPECT_NEAR(solved(testing::ATM_CALL), 0.2, 1e-15);
  EXPECT_NEAR(solved(priced_at(0.2, {100.0, 100.0, 1.0, 0.05, 0.0, true})), 0.2, 1e-15);
}

TEST(Newton, VolatilityBandAtZeroRate) {
  const LaneInputs atm{100.0, 100.0, 1.0, 0.0, 0.0, false};
  EXPECT_TRUE(is_canonical_nan(solved(priced_at(5.0, atm))));
  EXPECT_NEAR(solved(priced_at(4.99, atm)), 4.99, 1e-9);
  EXPECT_TRUE(is_canonical_nan(solved(priced_at(0.01, atm))));
  EXPECT_NEAR(solved(priced_at(0.0101, atm)), 0.0101, 1e-12);
}

// Acceptance alone, at a final sigma set directly on a converged lane whose
// price is the model price there.
double accepted_at(double sigma) {
  LaneBlock block = prepared_lane(priced_at(sigma, {100.0, 100.0, 1.0, 0.0, 0.0, false}));
  block.sigma[0] = sigma;
  block.done[0] = 1;
  accept_block(block);
  return block.result[0];
}

TEST(Acceptance, BandExcludesBothBoundsAndTheirNeighbourhood) {
  EXPECT_TRUE(std::isnan(accepted_at(SIGMA_MIN)));
  EXPECT_TRUE(std::isnan(accepted_at(0.010000001)));  // one ulp below SIGMA_ACCEPT_LOW
  EXPECT_TRUE(std::isnan(accepted_at(SIGMA_ACCEPT_LOW)));
  EXPECT_EQ(accepted_at(std::nextafter(SIGMA_ACCEPT_LOW, 1.0)), std::nextafter(SIGMA_ACCEPT_LOW, 1.0));
  EXPECT_EQ(accepted_at(std::nextafter(SIGMA_ACCEPT_HIGH, 0.0)), std::nextafter(SIGMA_ACCEPT_HIGH, 0.0));
  EXPECT_TRUE(std::isnan(accepted_at(SIGMA_ACCEPT_HIGH)));
  EXPECT_TRUE(std::isnan(accepted_at(SIGMA_MAX)));
}

TEST(Acceptance, EveryInadmissibleBlockGivesTheCanonicalNan) {
  LaneBlock block;
  for (int k = 0; k < BLOCK_LANES; ++k) block.set_lane(k, {100.0, 100.0, 0.0, 0.05, 10.0, k % 2 == 0}, true);
  prepare_block(block);
  solve_block(block);
  for (int k = 0; k < BLOCK_LANES; ++k) EXPECT_TRUE(is_canonical_nan(block.result[k])) << "lane " << k;
}

// A call priced 1e-10 below spot over ten years creeps up by about one
// e-fold of its residual per pass. With a price tolerance 1e-4 times the
// usual one, a start at 4.86 finishes exactly in the last pass, and a start
// at 0.011 with a tolerance 3e-5 times the usual one is still running then.
LaneBlock creeping_lane(double tolerance_factor, double start) {
  LaneBlock block = prepared_lane({100.0, 100.0, 10.0, 0.0, 100.0 - 1e-10, false});
  block.price_tolerance[0] *= tolerance_factor;
  block.initial_sigma[0] = start;
  return block;
}

TEST(Iteration, LaneFinishingInTheLastPassIsAccepted) {
  LaneBlock block = creeping_lane(1e-4, 4.86);
  EXPECT_EQ(solve_block(block)[0], MAX_ITERATIONS);
  EXPECT_EQ(block.result[0], block.sigma[0]);
}

// Lane 0's acceptance tests other than convergence and screening, at its
// current sigma.
struct FinalTests {
  bool price, band, vega;
};

FinalTests final_tests(const LaneBlock& block) {
  Lanes<double> model, vega;
  testing::price_and_vega_block(block, block.sigma, model, vega);
  return {std::fabs(model[0] - block.price[0]) <= acceptance_tolerance(block, 0),
          SIGMA_ACCEPT_LOW < block.sigma[0] && block.sigma[0] < SIGMA_ACCEPT_HIGH, block.vega_threshold[0] < vega[0]};
}

TEST(Iteration, LaneStillRunningAfterTheLastPassIsRejected) {
  LaneBlock block = creeping_lane(3e-5, 0.011);
  iterate_block(block);
  ASSERT_EQ(block.done[0], 0);
  // Every other test would pass: only the missing convergence rejects it.
  const FinalTests tests = final_tests(block);
  EXPECT_TRUE(tests.price && tests.band && tests.vega);
  accept_block(block);
  EXPECT_TRUE(is_canonical_nan(block.result[0]));
}

TEST(Iteration, ConvergedOnPriceToleranceButOutsideAcceptanceToleranceIsRejected) {
  // A deep out-of-the-money put worth a few ulps of spot: its residual meets
  // price_tolerance (which has a 1e-12 * price_scale term) but not the tighter
  // 1e-13 * price_scale term of the acceptance tolerance.
  LaneBlock block = prepared_lane(
      {100.0, 24.063231123272598, 0.51145482605420811, 0.058955518400348642, 7.1054273576010019e-15, true});
  ASSERT_EQ(block.admissible[0], 1);
  iterate_block(block);
  ASSERT_EQ(block.done[0], 1);
  const FinalTests tests = final_tests(block);
  EXPECT_FALSE(tests.price);
  EXPECT_TRUE(tests.band && tests.vega);
  accept_block(block);
  EXPECT_TRUE(is_canonical_nan(block.result[0]));
}

}  // namespace
}  // namespace kestra
