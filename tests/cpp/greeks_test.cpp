// Prices and Greeks of a block from the engine's pricing: a textbook option,
// put-call parity, the spot forms, and lanes that cannot be priced.
#include "greeks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "gaussian_block.h"
#include "prepare_block.h"

namespace kestra {
namespace {

struct Priced {
  Lanes<double> price;
  GreeksLanes greeks;
};

// Lane k: spot X·D with D = e^(−cT), strike 100, one year, rate 5 %,
// volatility 0.2, a call in even lanes and a put in odd ones.
Priced price_block(double first, double carry, bool forward, const Lanes<double>& sigma) {
  LaneBlock b;
  PricingLanes p;
  for (int k = 0; k < BLOCK_LANES; ++k) {
    const double factor = std::exp(-(carry * 1.0));
    b.set_lane(k, {first * factor, 100.0, 1.0, 0.05, 0.0, k % 2 == 1}, true);
    p.sigma[k] = sigma[k];
    p.first[k] = first;
    p.spot_factor[k] = factor;
    p.carry[k] = carry;
    p.carry_in_rate[k] = forward ? 1.0 : 0.0;
  }
  prepare_pricing(b);
  GaussianBlock g;
  Priced out;
  block_prices(b, p, g, out.price.data());
  block_greeks(b, p, g, out.greeks);
  return out;
}

Lanes<double> all(double v) {
  Lanes<double> lanes;
  lanes.fill(v);
  return lanes;
}

TEST(Greeks, AnAtTheMoneyCallAndPutAsTheTextbookHasThem) {
  const Priced o = price_block(100.0, 0.0, false, all(0.2));
  EXPECT_NEAR(o.price[0], 10.450583572185565, 1e-12);
  EXPECT_NEAR(o.price[1], 5.573526022256971, 1e-12);
  EXPECT_NEAR(o.greeks.delta[0], 0.6368306511756191, 1e-14);
  EXPECT_NEAR(o.greeks.delta[1], -0.3631693488243809, 1e-14);
  EXPECT_NEAR(o.greeks.gamma[0], 0.018762017345846895, 1e-15);
  EXPECT_NEAR(o.greeks.vega[0], 37.52403469169379, 1e-11);
  EXPECT_NEAR(o.greeks.theta[0], -6.414027546438197, 1e-11);
  EXPECT_NEAR(o.greeks.rho[0], 53.232481545376345, 1e-11);
  EXPECT_EQ(o.greeks.gamma[0], o.greeks.gamma[1]);
  EXPECT_EQ(o.greeks.vega[0], o.greeks.vega[1]);
}

TEST(Greeks, ParityOfPricesDeltasAndRhosInEverySpotForm) {
  struct Form {
    double carry;
    bool forward;
  };
  for (const Form f : {Form{0.0, false}, Form{0.02, false}, Form{0.05, true}}) {
    const Priced o = price_block(105.0, f.carry, f.forward, all(0.3));
    const double factor = std::exp(-(f.carry * 1.0)), kd = 100.0 * std::exp(-0.05);
    const double forward_value = 105.0 * factor - kd;
    EXPECT_NEAR(o.price[0] - o.price[1], forward_value, 1e-12);
    EXPECT_NEAR(o.greeks.delta[0] - o.greeks.delta[1], factor, 1e-15);
    // T·K·e^(−rT), less T·F·e^(−rT) where rho holds a forward fixed.
    EXPECT_NEAR(o.greeks.rho[0] - o.greeks.rho[1], kd - (f.forward ? 105.0 * factor : 0.0), 1e-11);
  }
}

TEST(Greeks, ALaneThatCannotBePricedIsTheCanonicalNan) {
  Lanes<double> sigma = all(0.2);
  sigma[2] = 0.0;
  sigma[3] = -0.1;
  sigma[4] = NAN;
  sigma[5] = INFINITY;
  const Priced o = price_block(100.0, 0.0, false, sigma);
  for (int k = 2; k < 6; ++k) {
    EXPECT_TRUE(std::isnan(o.price[k])) << k;
    for (const Lanes<double>* g : {&o.greeks.delta, &o.greeks.gamma, &o.greeks.vega, &o.greeks.theta, &o.greeks.rho}) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>((*g)[k]), std::bit_cast<std::uint64_t>(CANONICAL_NAN)) << k;
    }
  }
  EXPECT_TRUE(std::isfinite(o.price[0]) && std::isfinite(o.greeks.theta[7]));
}

}  // namespace
}  // namespace kestra
