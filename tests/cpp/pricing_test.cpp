/*
 * Pins norm_cdf and the Black-Scholes price and vega, first against known numbers and then by
 * identities that must hold to the last bit. bs_price and bs_vega take a volatility, a block that
 * has already been prepared and a lane number. Puts are compared with calls, and the block
 * evaluation with these single-lane functions, by exact equality, so a change that merely regroups
 * the arithmetic in one of them can fail here.
 */
#include "pricing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "lane_fixture.h"

namespace kestra {
namespace {

using testing::prepared_lane;

TEST(NormCdf, CentreIsExactlyOneHalfForBothZeros) {
  EXPECT_EQ(norm_cdf(0.0), 0.5);
  EXPECT_EQ(norm_cdf(-0.0), 0.5);
}

TEST(NormCdf, KnownValues) {
  struct Case {
    double x, expected, relative;
  };
  // Tolerances are relative because the values span more than twenty decades; a fixed 1e-10 would
  // accept zero for the last one. That last value differs from the exact one by about 4e-8 of
  // itself, far beyond its tolerance, so a more accurate formula would fail.
  for (const Case& c : {Case{1.0, 0.841344746068543, 1e-14}, Case{-1.0, 0.158655253931457, 1e-13},
                        Case{-3.0, 0.00134989803163, 1e-11}, Case{-5.0, 2.8665157189e-7, 1e-10},
                        // The rational formula alone: the exact value is 7.6198530242e-24.
                        Case{-10.0, 7.6198533277e-24, 1e-10}}) {
    EXPECT_NEAR(norm_cdf(c.x), c.expected, c.expected * c.relative) << "x = " << c.x;
  }
}

TEST(NormCdf, FarLowerTailIsSubnormalThenZero) {
  const double at_38 = norm_cdf(-38.0);
  EXPECT_EQ(std::fpclassify(at_38), FP_SUBNORMAL);
  EXPECT_NEAR(at_38, 2.885e-316, 0.001e-316);
  // This argument and the next bracket the point where the result drops from the subnormals to
  // zero.
  EXPECT_GT(norm_cdf(-38.485283112468785), 0.0);
  EXPECT_EQ(norm_cdf(-38.48528311246879), 0.0);
  EXPECT_EQ(norm_cdf(-1000.0), 0.0);
  EXPECT_EQ(norm_cdf(-INFINITY), 0.0);
}

TEST(NormCdf, ReachesExactlyOneNear8_2924) {
  EXPECT_LT(norm_cdf(std::nextafter(8.292361077118441, 0.0)), 1.0);
  EXPECT_EQ(norm_cdf(8.292361077118441), 1.0);
  EXPECT_EQ(norm_cdf(1e50), 1.0);
}

// NaN does not propagate through norm_cdf, so a caller cannot detect a bad argument from its
// result.
TEST(NormCdf, NanGivesZero) { EXPECT_EQ(norm_cdf(std::numeric_limits<double>::quiet_NaN()), 0.0); }

TEST(BlackScholes, AtTheMoneyPriceAndVega) {
  LaneBlock call = prepared_lane(testing::ATM_CALL);
  LaneBlock put = prepared_lane({100.0, 100.0, 1.0, 0.05, 5.5735260223, true});
  EXPECT_NEAR(bs_price(0.2, call, 0), 10.4505835722, 1e-10);
  EXPECT_NEAR(bs_price(0.2, put, 0), 5.5735260223, 1e-10);
  EXPECT_NEAR(bs_vega(0.2, call, 0), 37.5240346917, 1e-10);
  // Vega does not depend on the kind of option, hence exact equality.
  EXPECT_EQ(bs_vega(0.2, put, 0), bs_vega(0.2, call, 0));
}

// The put is the call at the same sigma, minus spot, plus discounted strike,
// in exactly that order, for every input.
TEST(BlackScholes, PutIsTheCallByParityInItsGrouping) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < 2000; ++i) {
    const double S = 1.0 + 200.0 * u(random), K = S * (0.3 + 1.4 * u(random));
    const double T = 0.01 + 5.0 * u(random), r = -0.02 + 0.1 * u(random), sigma = 0.01 + 3.0 * u(random);
    // The price 1.0 is below intrinsic value for many draws, such as S = 100 with K = 40, so the
    // formula and discounted_strike must also hold in lanes that screening refuses.
    LaneBlock call = prepared_lane({S, K, T, r, 1.0, false});
    LaneBlock put = prepared_lane({S, K, T, r, 1.0, true});
    const double expected = (bs_price(sigma, call, 0) - S) + call.discounted_strike[0];
    ASSERT_EQ(bs_price(sigma, put, 0), expected) << S << " " << K << " " << T << " " << r << " " << sigma;
  }
}

// The block evaluation shares one exponential between N(d1) and vega; it must
// give each lane exactly the single-lane primitives' values.
TEST(BlackScholes, BlockEvaluationMatchesSingleLanePrimitives) {
  LaneBlock block;
  for (int k = 0; k < BLOCK_LANES; ++k) {
    // Strike, expiry and rate differ in each lane, and puts alternate with calls, so a value taken
    // from a neighbouring lane would show. Lane 0 is a put with strike 60, expiry 0.1 and rate
    // -0.02.
    block.set_lane(k, {100.0, 60.0 + 10.0 * k, 0.1 + 0.3 * k, 0.01 * k - 0.02, 5.0, k % 2 == 0}, true);
  }
  prepare_block(block);
  Lanes<double> sigma, model, vega;
  for (int k = 0; k < BLOCK_LANES; ++k) sigma[k] = 0.05 + 0.4 * k;
  testing::price_and_vega_block(block, sigma, model, vega);
  for (int k = 0; k < BLOCK_LANES; ++k) {
    EXPECT_EQ(model[k], bs_price(sigma[k], block, k)) << "lane " << k;
    EXPECT_EQ(vega[k], bs_vega(sigma[k], block, k)) << "lane " << k;
  }
}

}  // namespace
}  // namespace kestra
