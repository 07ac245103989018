// The Gaussian terms of a whole block: d1 and d2 of every lane at its own
// sigma, the polynomials of N(d1) and N(d2), and their libm exponentials. The
// arithmetic and the exponentials are separate steps, so that a caller can run
// one block's libm calls while another block's arithmetic is in flight.
#pragma once

#include <cmath>

#include "lane_block.h"
#include "libm_exp.h"
#include "pricing.h"
#include "simd_dispatch.h"

namespace kestra {

struct GaussianBlock {
  alignas(64) Lanes<double> d1, d2;
  alignas(64) Lanes<double> p1, q1, p2, q2;  // norm_cdf polynomials at d1 and d2
  alignas(64) Lanes<double> arg1, arg2;      // arguments of the exponentials
  alignas(64) Lanes<double> e1, e2;          // the exponentials; the vega shares e1
};

// Everything but the exponentials comes in two steps, so that a caller can
// place each between its own libm calls: first d1, d2 and the arguments of the
// exponentials, then the polynomials. Both loops are left rolled, so that the
// loop vectoriser sees them whole; unrolled first, they would be left to the
// basic-block vectoriser, which gives up on them.
KESTRA_INLINE void gaussian_arguments(const LaneBlock& b, const Lanes<double>& sigma, GaussianBlock& g) {
  KESTRA_NO_UNROLL
  for (int k = 0; k < BLOCK_LANES; ++k) {
    const D1 d = bs_d1(sigma[k], b, k);
    g.d1[k] = d.d1;
    g.d2[k] = d.d1 - d.sigma_sqrt_t;
    g.arg1[k] = gaussian_exp_argument(g.d1[k]);
    g.arg2[k] = gaussian_exp_argument(g.d2[k]);
  }
}

KESTRA_INLINE void gaussian_polynomials(GaussianBlock& g) {
  KESTRA_NO_UNROLL
  for (int k = 0; k < BLOCK_LANES; ++k) {
    const CdfPolynomials pq1 = norm_cdf_polynomials(g.d1[k]);
    const CdfPolynomials pq2 = norm_cdf_polynomials(g.d2[k]);
    g.p1[k] = pq1.p;
    g.q1[k] = pq1.q;
    g.p2[k] = pq2.p;
    g.q2[k] = pq2.q;
  }
}

KESTRA_INLINE void gaussian_arithmetic(const LaneBlock& b, const Lanes<double>& sigma, GaussianBlock& g) {
  gaussian_arguments(b, sigma, g);
  gaussian_polynomials(g);
}

// The exponentials of lanes from to to - 1: scalar libm calls, one per lane
// and use.
KESTRA_INLINE void gaussian_exps(GaussianBlock& g, int from, int to) {
  for (int k = from; k < to; ++k) {
    g.e1[k] = libm_exp(g.arg1[k]);
    g.e2[k] = libm_exp(g.arg2[k]);
  }
}

KESTRA_INLINE void gaussian_block(const LaneBlock& b, const Lanes<double>& sigma, GaussianBlock& g) {
  gaussian_arithmetic(b, sigma, g);
  gaussian_exps(g, 0, BLOCK_LANES);
}

KESTRA_INLINE double block_price(const GaussianBlock& g, const LaneBlock& b, int k) {
  return bs_price_from_cdfs(norm_cdf_from_parts(g.d1[k], {g.p1[k], g.q1[k]}, g.e1[k]),
                            norm_cdf_from_parts(g.d2[k], {g.p2[k], g.q2[k]}, g.e2[k]), b, k);
}

KESTRA_INLINE double block_vega(const GaussianBlock& g, const LaneBlock& b, int k) {
  return bs_vega_with_exp(g.e1[k], b, k);
}

}  // namespace kestra
