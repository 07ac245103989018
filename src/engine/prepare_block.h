#pragma once

#include <cmath>
#include <limits>

#include "lane_block.h"
#include "libm_exp.h"
#include "simd_dispatch.h"

namespace kestra {

inline constexpr double SIGMA_DEFAULT = 0.5;
inline constexpr double PI = 3.141592653589793;
inline constexpr double TWO_PI = 6.283185307179586;
inline constexpr double TOLERANCE_FACTOR = 1e-12;

namespace prepare_detail {

KESTRA_INLINE bool is_finite(double v) { return std::isfinite(v); }
KESTRA_INLINE bool is_finite_positive(double v) { return v > 0.0 && v < std::numeric_limits<double>::infinity(); }
// max(v, 0): v when v > 0, else 0, so NaN gives 0.
KESTRA_INLINE double positive_part(double v) { return v > 0.0 ? v : 0.0; }
KESTRA_INLINE double larger(double a, double b) { return a > b ? a : b; }
KESTRA_INLINE LaneFlag flag(bool set) { return set ? 1 : 0; }

}  // namespace prepare_detail

// The screening tests of one option as 0/1 flags, from its inputs and its
// discounted strike KD. Both kinds' bounds are formed and the put flag picks
// one; combining the tests with & and | keeps the lane loop free of branches.
struct Screening {
  LaneFlag valid_inputs;       // all finite; spot, strike and time positive
  LaneFlag above_intrinsic;    // max(S - KD, 0) < P for a call, max(KD - S, 0) < P for a put
  LaneFlag below_upper_bound;  // P < S for a call, P < KD for a put
};

KESTRA_INLINE Screening screen_option(double S, double K, double T, double r, double P, double KD, LaneFlag is_put) {
  using namespace prepare_detail;
  const LaneFlag is_call = is_put ^ 1;
  const LaneFlag call_above = flag(positive_part(S - KD) < P);
  const LaneFlag put_above = flag(positive_part(KD - S) < P);
  const LaneFlag call_below = flag(P < S);
  const LaneFlag put_below = flag(P < KD);
  const LaneFlag finite =
      flag(is_finite(S)) & flag(is_finite(K)) & flag(is_finite(T)) & flag(is_finite(r)) & flag(is_finite(P));
  const LaneFlag positive = flag(S > 0.0) & flag(K > 0.0) & flag(T > 0.0);
  return {finite & positive, (is_put & put_above) | (is_call & call_above),
          (is_put & put_below) | (is_call & call_below)};
}

// The constants that pricing a lane reads: its discounted strike K·e^(−rT),
// its log-moneyness log(S/K) and √T. Two libm calls per lane: exp for the
// discount, log for the log-moneyness.
KESTRA_INLINE void prepare_pricing(LaneBlock& b) {
  alignas(64) Lanes<double> discount_exponent, discount, moneyness, log_of_moneyness;
  for (int k = 0; k < BLOCK_LANES; ++k) {
    discount_exponent[k] = -(b.rate[k] * b.tte[k]);
    moneyness[k] = b.spot[k] / b.strike[k];
  }
  for (int k = 0; k < BLOCK_LANES; ++k) {
    discount[k] = libm_exp(discount_exponent[k]);
    log_of_moneyness[k] = std::log(moneyness[k]);
  }
  for (int k = 0; k < BLOCK_LANES; ++k) {
    b.discounted_strike[k] = discount[k] * b.strike[k];
    b.log_moneyness[k] = log_of_moneyness[k];
    b.sqrt_tte[k] = std::sqrt(b.tte[k]);
  }
}

// Screens every lane (finite inputs, positive spot, strike and time, price
// strictly inside the no-arbitrage bounds), seeds its volatility and computes
// the constants the iteration and the acceptance read. Lanes that fail the
// screening start done. Inline, so that each variant of the batch kernel gets
// its own copy for its instruction set.
KESTRA_INLINE void prepare_block(LaneBlock& b) {
  using namespace prepare_detail;
  prepare_pricing(b);
  for (int k = 0; k < BLOCK_LANES; ++k) {
    const double S = b.spot[k], K = b.strike[k], T = b.tte[k], r = b.rate[k], P = b.price[k];
    const bool put = b.is_put[k] != 0;

    // 1. Screening.
    const double KD = b.discounted_strike[k];
    const double x = S - KD;
    const Screening screening = screen_option(S, K, T, r, P, KD, b.is_put[k]);
    const LaneFlag admissible =
        b.active[k] & screening.valid_inputs & screening.above_intrinsic & screening.below_upper_bound;

    // 2. The price of the call that parity pairs with a put.
    const double Pc = put ? (S + P) - KD : P;

    // 3. Corrado-Miller guess, Brenner-Subrahmanyam as the fallback, then 0.5.
    const double a = Pc - x * 0.5;
    const double radicand = a * a - (x * x) / PI;
    const double s = std::sqrt(TWO_PI / T);
    const double cm_guess = (std::sqrt(positive_part(radicand)) + a) * (s / (S + KD));
    const double bs_guess = (Pc * s) / S;
    const bool cm_usable = is_finite_positive(cm_guess);
    const double g = cm_usable ? cm_guess : bs_guess;
    // g is finite and positive exactly when one of the two estimates is; said
    // this way the test stays a mask operation.
    const LaneFlag g_usable = flag(cm_usable) | flag(is_finite_positive(bs_guess));
    const double low_clamped = g > SIGMA_MIN ? g : SIGMA_MIN;
    const double clamped = low_clamped < SIGMA_MAX ? low_clamped : SIGMA_MAX;
    const double initial_sigma = g_usable != 0 ? clamped : SIGMA_DEFAULT;

    // 4. Scale and tolerances.
    const double abs_price = std::fabs(P);
    const double price_scale = larger(larger(abs_price, std::fabs(S)), std::fabs(K));

    b.admissible[k] = admissible;
    b.done[k] = admissible ^ 1;
    b.initial_sigma[k] = initial_sigma;
    b.abs_price[k] = abs_price;
    b.price_scale[k] = price_scale;
    b.price_tolerance[k] = (TOLERANCE_FACTOR * abs_price) + (TOLERANCE_FACTOR * price_scale);
    b.vega_threshold[k] = TOLERANCE_FACTOR * price_scale;
  }
}

}  // namespace kestra
