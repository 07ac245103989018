// The companion's prices and Greeks: the engine's pricing over columns of
// options at given volatilities, in chunks over threads.
#pragma once

#include <cstddef>

#include "solve_options.h"

namespace kestra::frame {

// Where the Greeks go, one array each; a null array is not written.
struct GreekColumns {
  double* delta = nullptr;
  double* gamma = nullptr;
  double* vega = nullptr;
  double* theta = nullptr;
  double* rho = nullptr;
};

// in.price holds each option's volatility. With prices set, writes each
// option's price there; with greeks set, its Greeks. Options that cannot be
// priced (a spot, strike, time or volatility not finite and positive, a rate
// not finite) get the engine's NaN. The values do not depend on threads.
void price_options(const OptionColumns& in, double* prices, const GreekColumns* greeks, int threads);

}  // namespace kestra::frame
