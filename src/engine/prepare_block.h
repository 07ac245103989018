#pragma once

#include <cmath>

#include "lane_block.h"
#include "libm_exp.h"

namespace kestra {

inline constexpr double SIGMA_DEFAULT = 0.5;
inline constexpr double PI = 3.141592653589793;
inline constexpr double TWO_PI = 6.283185307179586;
inline constexpr double TOLERANCE_FACTOR = 1e-12;

namespace prepare_detail {

inline bool is_finite(double v) { return std::isfinite(v); }
inline bool is_finite_positive(double v) { return v > 0.0 && v < INFINITY; }
// max(v, 0): v when v > 0, else 0, so NaN gives 0.
inline double positive_part(double v) { return v > 0.0 ? v : 0.0; }
inline double larger(double a, double b) { return a > b ? a : b; }

}  // namespace prepare_detail

// Screens every lane (finite inputs, positive spot, strike and time, price
// strictly inside the no-arbitrage bounds), seeds its volatility and computes
// the constants the iteration and the acceptance read. Lanes that fail the
// screening start done. Two libm calls per lane: exp for the discount, log for
// the log-moneyness. Inline, so that each variant of the batch kernel gets its
// own copy for its instruction set.
inline void prepare_block(LaneBlock& b) {
  using namespace prepare_detail;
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
    const double S = b.spot[k], K = b.strike[k], T = b.tte[k], r = b.rate[k], P = b.price[k];
    const bool put = b.is_put[k] != 0;

    // 1. Screening. Both kinds' bounds are formed and the flag picks one;
    // combining the two tests with & and | keeps the loop free of branches.
    const double KD = discount[k] * K;
    const double x = S - KD;
    const bool inside_call_bounds = (positive_part(x) < P) & (P < S);
    const bool inside_put_bounds = (positive_part(KD - S) < P) & (P < KD);
    const bool inside_bounds = (put & inside_put_bounds) | (!put & inside_call_bounds);
    const bool admissible = (b.active[k] != 0) & is_finite(S) & is_finite(K) & is_finite(T) &
                            is_finite(r) & is_finite(P) & (S > 0.0) & (K > 0.0) & (T > 0.0) &
                            inside_bounds;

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
    const bool g_usable = cm_usable | is_finite_positive(bs_guess);
    const double low_clamped = g > SIGMA_MIN ? g : SIGMA_MIN;
    const double clamped = low_clamped < SIGMA_MAX ? low_clamped : SIGMA_MAX;
    const double initial_sigma = g_usable ? clamped : SIGMA_DEFAULT;

    // 4. Scale and tolerances.
    const double abs_price = std::fabs(P);
    const double price_scale = larger(larger(abs_price, std::fabs(S)), std::fabs(K));

    b.admissible[k] = admissible ? 1 : 0;
    b.done[k] = admissible ? 0 : 1;
    b.discounted_strike[k] = KD;
    b.initial_sigma[k] = initial_sigma;
    b.abs_price[k] = abs_price;
    b.price_scale[k] = price_scale;
    b.price_tolerance[k] = (TOLERANCE_FACTOR * abs_price) + (TOLERANCE_FACTOR * price_scale);
    b.vega_threshold[k] = TOLERANCE_FACTOR * price_scale;

    // 5. Constants of the iteration.
    b.log_moneyness[k] = log_of_moneyness[k];
    b.sqrt_tte[k] = std::sqrt(T);
  }
}

}  // namespace kestra
