// Discounting by the engine's own exponential: e^(−x·T) for a rate or a
// yield x over T years, formed as the engine forms its discounted strike.
#pragma once

#include "libm_exp.h"
#include "simd_dispatch.h"

namespace kestra {

KESTRA_INLINE double discount_factor(double x, double tte) { return libm_exp(-(x * tte)); }

}  // namespace kestra
