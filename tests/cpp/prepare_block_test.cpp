/*
 * Checks which options prepare_block admits and which starting volatility it gives them. Apart
 * from the test of inactive lanes, which builds its own block, an option goes into lane 0 through
 * prepared_lane, which runs prepare_block, and the tests then read that lane's admissible, done or
 * initial_sigma. No solve is run, so a failure here lies in the preparation and not in the
 * iteration. Several prices sit one double away from a bound, so the expected bounds must be
 * formed by the engine's own floating-point steps.
 */
#include "prepare_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lane_fixture.h"

namespace kestra {
namespace {

using testing::prepared_lane;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Beyond returning the verdict, this checks for each option that done starts as the opposite of
// admissible: a refused lane is finished before the first pass, an admitted one still has to run.
bool admissible(const LaneInputs& option) {
  LaneBlock block = prepared_lane(option);
  EXPECT_EQ(block.done[0], block.admissible[0] ? 0 : 1);
  return block.admissible[0] != 0;
}

// The grouping matters: rate times tte first, then the negation, the exponential and last the
// strike. Another order could change the final bit and move a price meant to lie on a bound to one
// side of it.
double discounted(double strike, double rate, double tte) { return std::exp(-(rate * tte)) * strike; }

struct ScreeningCase {
  const char* name;
  LaneInputs option;
  bool admissible;
};

TEST(Screening, Table) {
  // An in-the-money call and put, with the bounds formed as the engine forms them.
  const double call_kd = discounted(100.0, 0.05, 1.0);
  // With a discounted strike of about 95.123, the call's lower bound is about 24.877 and the
  // put's, below, about 15.123.
  const double call_intrinsic = 120.0 - call_kd;
  const double put_kd = discounted(100.0, 0.05, 1.0);
  const double put_intrinsic = put_kd - 80.0;
  // Both bounds are strict. A call must cost more than spot less discounted strike and less than
  // spot; a put more than discounted strike less spot, or zero if that is negative, and less than
  // discounted strike.
  const ScreeningCase cases[] = {
      {"at-the-money call", testing::ATM_CALL, true},
      {"zero spot", {0.0, 100.0, 1.0, 0.05, 10.0, false}, false},
      {"negative spot", {-100.0, 100.0, 1.0, 0.05, 10.0, false}, false},
      {"zero strike", {100.0, 0.0, 1.0, 0.05, 10.0, false}, false},
      {"negative strike", {100.0, -100.0, 1.0, 0.05, 10.0, false}, false},
      {"zero tte", {100.0, 100.0, 0.0, 0.05, 10.0, false}, false},
      {"negative tte", {100.0, 100.0, -1.0, 0.05, 10.0, false}, false},
      {"NaN spot", {NaN, 100.0, 1.0, 0.05, 10.0, false}, false},
      {"NaN strike", {100.0, NaN, 1.0, 0.05, 10.0, false}, false},
      {"NaN tte", {100.0, 100.0, NaN, 0.05, 10.0, false}, false},
      {"NaN rate", {100.0, 100.0, 1.0, NaN, 10.0, false}, false},
      {"NaN price", {100.0, 100.0, 1.0, 0.05, NaN, false}, false},
      {"infinite spot", {INF, 100.0, 1.0, 0.05, 10.0, false}, false},
      {"infinite strike", {100.0, INF, 1.0, 0.05, 10.0, true}, false},
      {"infinite tte", {100.0, 100.0, INF, 0.05, 10.0, false}, false},
      {"infinite rate", {100.0, 100.0, 1.0, INF, 10.0, false}, false},
      {"minus infinite rate", {100.0, 100.0, 1.0, -INF, 10.0, false}, false},
      {"infinite price", {100.0, 100.0, 1.0, 0.05, INF, false}, false},
      {"negative rate", {100.0, 100.0, 1.0, -0.03, 10.0, false}, true},
      {"zero rate put", {100.0, 100.0, 1.0, 0.0, 10.0, true}, true},
      {"call on intrinsic", {120.0, 100.0, 1.0, 0.05, call_intrinsic, false}, false},
      {"call just above intrinsic", {120.0, 100.0, 1.0, 0.05, std::nextafter(call_intrinsic, INF), false}, true},
      {"call on spot", {120.0, 100.0, 1.0, 0.05, 120.0, false}, false},
      {"call just below spot", {120.0, 100.0, 1.0, 0.05, std::nextafter(120.0, 0.0), false}, true},
      {"out-of-the-money put at zero", {120.0, 100.0, 1.0, 0.05, 0.0, true}, false},
      {"out-of-the-money put at the least double", {120.0, 100.0, 1.0, 0.05, 5e-324, true}, true},
      {"put on intrinsic", {80.0, 100.0, 1.0, 0.05, put_intrinsic, true}, false},
      {"put just above intrinsic", {80.0, 100.0, 1.0, 0.05, std::nextafter(put_intrinsic, INF), true}, true},
      {"put on discounted strike", {80.0, 100.0, 1.0, 0.05, put_kd, true}, false},
      {"put just below discounted strike", {80.0, 100.0, 1.0, 0.05, std::nextafter(put_kd, 0.0), true}, true},
      // exp(-(r T)) overflows: the discounted strike is infinite.
      {"call under an infinite discount", {100.0, 100.0, 1.0, -1000.0, 50.0, false}, true},
      {"put under an infinite discount", {100.0, 100.0, 1.0, -1000.0, 50.0, true}, false},
      // exp(-(r T)) underflows to 0: no price is strictly inside the bounds.
      {"call under a zero discount", {100.0, 100.0, 1.0, 1000.0, 50.0, false}, false},
      {"put under a zero discount", {100.0, 100.0, 1.0, 1000.0, 0.0, true}, false},
  };
  for (const ScreeningCase& c : cases) EXPECT_EQ(admissible(c.option), c.admissible) << c.name;
}

TEST(Screening, FillerAndInactiveLanesAreNeverAdmissible) {
  LaneBlock block;
  // The table above admits this same option, so only the false flag can be what keeps lane 0 out.
  block.set_lane(0, testing::ATM_CALL, false);
  for (int k = 1; k < BLOCK_LANES; ++k) block.set_lane(k, FILLER_LANE, false);
  prepare_block(block);
  for (int k = 0; k < BLOCK_LANES; ++k) {
    EXPECT_EQ(block.admissible[k], 0) << "lane " << k;
    EXPECT_EQ(block.done[k], 1) << "lane " << k;
  }
}

double initial_sigma(const LaneInputs& option) { return prepared_lane(option).initial_sigma[0]; }

// The option's volatility is 0.2, which is 4e-4 from the expected guess and so outside the
// tolerance: the test pins the estimate itself, not the answer.
TEST(InitialGuess, CorradoMillerNearTheAnswer) { EXPECT_NEAR(initial_sigma(testing::ATM_CALL), 0.1996, 1e-4); }

// Exact comparison works because each case ends on a constant. In the second, sqrt(2 pi / 0.01) is
// about 25, which times 99 / 100 asks for about 24.8; in the third the same formula gives about
// 2.5e-6.
TEST(InitialGuess, FallbacksAndClamps) {
  // 2 pi / tte overflows: both estimates are infinite, so the default.
  EXPECT_EQ(initial_sigma({100.0, 100.0, 1e-309, 0.0, 1.0, false}), SIGMA_DEFAULT);
  // A price near spot on a short expiry asks for far more than the upper bound.
  EXPECT_EQ(initial_sigma({100.0, 100.0, 0.01, 0.0, 99.0, false}), SIGMA_MAX);
  // A tiny at-the-money price asks for less than the lower bound.
  EXPECT_EQ(initial_sigma({100.0, 100.0, 1.0, 0.0, 1e-4, false}), SIGMA_MIN);
}

TEST(InitialGuess, InfiniteDiscountFallsBackToBrennerSubrahmanyam) {
  // Corrado-Miller is NaN here; the guess is (P sqrt(2 pi / T)) / S, clamped.
  const LaneInputs call{100.0, 100.0, 4.0, -1000.0, 10.0, false};
  // About 1.2533 * 10 / 100 = 0.125. The product is taken before the division, as the exact
  // comparison below needs.
  const double bs_guess = (10.0 * std::sqrt(TWO_PI / 4.0)) / 100.0;
  // Guards the test itself: were the guess outside the limits, the clamp would decide the result
  // and the formula would go unchecked.
  ASSERT_TRUE(bs_guess > SIGMA_MIN && bs_guess < SIGMA_MAX);
  EXPECT_EQ(initial_sigma(call), bs_guess);
}

}  // namespace
}  // namespace kestra
