// Pricing primitives: the normal distribution function, Black-Scholes price and
// vega. Every expression keeps the grouping written here; the build forbids
// contraction, so each operation is one rounded IEEE-754 double operation.
//
// The block code (gaussian_block.h) calls exp apart from the arithmetic: the
// *_with_exp and *_from_parts forms take the exponential as an argument so the
// arithmetic stays vectorisable, and the plain forms call the scalar libm exp
// (libm_exp.h) for single-lane use.
#pragma once

#include <cmath>

#include "lane_block.h"
#include "libm_exp.h"
#include "simd_dispatch.h"

namespace kestra {

inline constexpr double INV_SQRT_2PI = 0.3989422804014327;

// Hart (1968) rational approximation in West's (2005) double-precision form,
// rational branch only: P has degree 6, Q degree 7, both in |x|.
// clang-format off: the coefficients and the nesting read as the formula does.
inline constexpr double NORM_P[7] = {220.206867912376,  221.213596169931, 112.079291497871,
                                     33.912866078383,   6.37396220353165, 0.700383064443688,
                                     0.03526249659989109};
inline constexpr double NORM_Q[8] = {440.413735824752, 793.826512519948, 637.333633378831,
                                     296.564248779674, 86.7807322029461, 16.064177579207,
                                     1.75566716318264, 0.0883883476483184};
// clang-format on

// The argument of the exponential in norm_cdf(x): -(x^2)/2 formed from |x|.
// It does not depend on the sign of x, so norm_cdf(d1) and vega share it.
KESTRA_INLINE double gaussian_exp_argument(double x) {
  double a = std::fabs(x);
  return (a * -0.5) * a;
}

// The two polynomials of norm_cdf(x), in a = |x|. They do not need the
// exponential, so the block code forms them before its libm calls.
struct CdfPolynomials {
  double p;
  double q;
};

KESTRA_INLINE CdfPolynomials norm_cdf_polynomials(double x) {
  double a = std::fabs(x);
  // clang-format off
  double p = ((((((NORM_P[6] * a + NORM_P[5]) * a + NORM_P[4]) * a + NORM_P[3]) * a + NORM_P[2]) * a +
               NORM_P[1]) * a + NORM_P[0]);
  double q = (((((((NORM_Q[7] * a + NORM_Q[6]) * a + NORM_Q[5]) * a + NORM_Q[4]) * a + NORM_Q[3]) * a +
                NORM_Q[2]) * a + NORM_Q[1]) * a + NORM_Q[0]);
  // clang-format on
  return {p, q};
}

// norm_cdf given its polynomials and e = exp(gaussian_exp_argument(x)).
KESTRA_INLINE double norm_cdf_from_parts(double x, CdfPolynomials pq, double e) {
  double tail = (pq.p * e) / pq.q;
  double v = x < 0.0 ? tail : 1.0 - tail;  // -0.0 is not negative
  double w = v > 0.0 ? v : 0.0;            // a NaN v gives 0
  return w < 1.0 ? w : 1.0;
}

KESTRA_INLINE double norm_cdf_with_exp(double x, double e) {
  return norm_cdf_from_parts(x, norm_cdf_polynomials(x), e);
}

KESTRA_INLINE double norm_cdf(double x) { return norm_cdf_with_exp(x, libm_exp(gaussian_exp_argument(x))); }

struct D1 {
  double d1;
  double sigma_sqrt_t;  // denominator of d1 and the gap d1 - d2
};

KESTRA_INLINE D1 bs_d1(double sigma, const LaneBlock& b, int k) {
  double sigma_sqrt_t = b.sqrt_tte[k] * sigma;
  double d1 = (((sigma * 0.5) * sigma + b.rate[k]) * b.tte[k] + b.log_moneyness[k]) / sigma_sqrt_t;
  return {d1, sigma_sqrt_t};
}

// Price from N(d1) and N(d2); a put comes from the call by parity.
KESTRA_INLINE double bs_price_from_cdfs(double n1, double n2, const LaneBlock& b, int k) {
  double call = n1 * b.spot[k] - n2 * b.discounted_strike[k];
  double put = (call - b.spot[k]) + b.discounted_strike[k];
  return b.is_put[k] != 0 ? put : call;
}

// Vega from e1 = exp(gaussian_exp_argument(d1)).
KESTRA_INLINE double bs_vega_with_exp(double e1, const LaneBlock& b, int k) {
  return ((e1 * INV_SQRT_2PI) * b.spot[k]) * b.sqrt_tte[k];
}

KESTRA_INLINE double bs_price(double sigma, const LaneBlock& b, int k) {
  D1 d = bs_d1(sigma, b, k);
  double d2 = d.d1 - d.sigma_sqrt_t;
  return bs_price_from_cdfs(norm_cdf(d.d1), norm_cdf(d2), b, k);
}

KESTRA_INLINE double bs_vega(double sigma, const LaneBlock& b, int k) {
  D1 d = bs_d1(sigma, b, k);
  return bs_vega_with_exp(libm_exp((d.d1 * -0.5) * d.d1), b, k);
}

}  // namespace kestra
