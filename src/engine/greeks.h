// Black–Scholes prices and Greeks of a block, from the engine's own pricing
// primitives: its d1 and d2, its normal distribution function and its
// discounting, evaluated at a given volatility per lane.
//
// The block's spot is the spot S' the engine prices with; the caller's own
// first input X relates to it by S' = X·D, D = e^(−cT) for a carry c:
//   a spot:                  c = 0,  D = 1
//   a spot with a yield q:   c = q
//   a forward price F:       c = r   (Black-76)
// Greeks are taken with respect to X and, for rho, with the carry fixed for a
// spot and moving with the rate for a forward (F held fixed). Per unit: vega
// per 1.00 of volatility, theta per year of time passing (−∂V/∂T), rho per
// 1.00 of rate.
#pragma once

#include <cmath>

#include "gaussian_block.h"
#include "lane_block.h"
#include "pricing.h"
#include "simd_dispatch.h"

namespace kestra {

// What a block of options is priced at, beside its LaneBlock (spot = S',
// strike, tte, rate, is_put, active, and the constants of prepare_pricing).
struct PricingLanes {
  alignas(64) Lanes<double> sigma;
  alignas(64) Lanes<double> first;          // X
  alignas(64) Lanes<double> spot_factor;    // D, with S' = X·D
  alignas(64) Lanes<double> carry;          // c
  alignas(64) Lanes<double> carry_in_rate;  // 1 where the carry is the rate (a forward), else 0
};

struct GreeksLanes {
  alignas(64) Lanes<double> delta, gamma, vega, theta, rho;
};

namespace greeks_detail {

KESTRA_INLINE bool finite_positive(double v) { return v > 0.0 && v < INFINITY; }

// Whether lane k can be priced: X, S', K, T and the volatility finite and
// positive, the rate and the carry finite. Other lanes get the canonical NaN.
KESTRA_INLINE LaneFlag priceable(const LaneBlock& b, const PricingLanes& p, int k) {
  return static_cast<LaneFlag>(finite_positive(p.first[k])) & static_cast<LaneFlag>(finite_positive(b.spot[k])) &
         static_cast<LaneFlag>(finite_positive(b.strike[k])) & static_cast<LaneFlag>(finite_positive(b.tte[k])) &
         static_cast<LaneFlag>(finite_positive(p.sigma[k])) & static_cast<LaneFlag>(std::isfinite(b.rate[k])) &
         static_cast<LaneFlag>(std::isfinite(p.carry[k])) & b.active[k];
}

KESTRA_INLINE double or_nan(LaneFlag valid, double v) { return valid != 0 ? v : CANONICAL_NAN; }

// norm_cdf's numerator polynomial overflows to +inf beyond |x| of about
// 1e51 (a volatility or time so small that σ√T is below 1e-50); its product
// with the zero exponential is then NaN, and N would be 0 whatever the sign.
// Set to 0 there, the tail is 0 as it is from |x| = 40 on (the denominator,
// of higher degree, is +inf already): N is 1 above zero and 0 below. Other
// lanes, NaN ones too, keep their bits.
KESTRA_INLINE void mend_overflowed_polynomials(GaussianBlock& g) {
  for (int k = 0; k < BLOCK_LANES; ++k) {
    g.p1[k] = g.p1[k] == INFINITY ? 0.0 : g.p1[k];
    g.p2[k] = g.p2[k] == INFINITY ? 0.0 : g.p2[k];
  }
}

}  // namespace greeks_detail

// The prices: the engine's own price of each lane at its sigma (a put from
// the call by parity), as the solver's acceptance computes it. A put worth
// less than the rounding of the spot can come out of the parity's
// cancellation a few ulps below zero; no option is worth less than nothing,
// so such a price is 0, which is nearer the true value and no farther from
// any quote the solver accepted.
KESTRA_INLINE void block_prices(const LaneBlock& b, const PricingLanes& p, GaussianBlock& g, double* out) {
  gaussian_block(b, p.sigma, g);
  greeks_detail::mend_overflowed_polynomials(g);
  for (int k = 0; k < BLOCK_LANES; ++k) {
    const double price = block_price(g, b, k);
    out[k] = greeks_detail::or_nan(greeks_detail::priceable(b, p, k), price < 0.0 ? 0.0 : price);
  }
}

// The Greeks. N(−d1) and N(−d2) come from the same polynomials and
// exponentials as N(d1) and N(d2), without the cancellation of 1 − N(d).
KESTRA_INLINE void block_greeks(const LaneBlock& b, const PricingLanes& p, GaussianBlock& g, GreeksLanes& out) {
  using greeks_detail::or_nan;
  gaussian_block(b, p.sigma, g);
  greeks_detail::mend_overflowed_polynomials(g);
  for (int k = 0; k < BLOCK_LANES; ++k) {
    const double S = b.spot[k], KD = b.discounted_strike[k], T = b.tte[k], r = b.rate[k];
    const double sigma = p.sigma[k], D = p.spot_factor[k], c = p.carry[k];
    const CdfPolynomials pq1{g.p1[k], g.q1[k]}, pq2{g.p2[k], g.q2[k]};
    const double n1 = norm_cdf_from_parts(g.d1[k], pq1, g.e1[k]);
    const double n2 = norm_cdf_from_parts(g.d2[k], pq2, g.e2[k]);
    const double m1 = norm_cdf_from_parts(-g.d1[k], pq1, g.e1[k]);
    const double m2 = norm_cdf_from_parts(-g.d2[k], pq2, g.e2[k]);
    const double density = g.e1[k] * INV_SQRT_2PI;  // φ(d1)
    const double sigma_sqrt_t = b.sqrt_tte[k] * sigma;
    const bool put = b.is_put[k] != 0;

    // ∂V/∂X = D·N(d1) for a call, −D·N(−d1) for a put; ∂²V/∂X² = D·φ(d1) / (X·σ√T).
    const double delta = put ? -(D * m1) : D * n1;
    const double gamma = (D * density) / (p.first[k] * sigma_sqrt_t);
    // −∂V/∂T: the decay of the time value, the discounting of the strike
    // and the carry on the spot.
    const double decay = -(((S * density) * sigma) / (2.0 * b.sqrt_tte[k]));
    const double theta = put ? (decay + (r * KD) * m2) - (c * S) * m1 : (decay - (r * KD) * n2) + (c * S) * n1;
    // ∂V/∂r through the discounted strike, and through the carry where it
    // is the rate.
    const double rho =
        put ? ((p.carry_in_rate[k] * T) * S) * m1 - (T * KD) * m2 : (T * KD) * n2 - ((p.carry_in_rate[k] * T) * S) * n1;

    const LaneFlag valid = greeks_detail::priceable(b, p, k);
    out.delta[k] = or_nan(valid, delta);
    out.gamma[k] = or_nan(valid, gamma);
    out.vega[k] = or_nan(valid, block_vega(g, b, k));
    out.theta[k] = or_nan(valid, theta);
    out.rho[k] = or_nan(valid, rho);
  }
}

}  // namespace kestra
