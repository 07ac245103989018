/*
 * Prices options and works out their Greeks in blocks of BLOCK_LANES. price_options decides once
 * per call whether results are streamed, then gives index ranges to price_range, which fills a
 * block with load_block, runs the engine's block functions and stores the results. Each
 * price_range call has its own blocks and discount factors and writes only rows [begin, end) of
 * the output columns.
 */
#include "price_options.h"

#include <algorithm>

#include "chunked_run.h"
#include "discount_factors.h"
#include "gaussian_block.h"
#include "greeks.h"
#include "lane_block.h"
#include "prepare_block.h"
#include "result_stores.h"

namespace kestra::frame {
namespace {

// One block of options starting at start, count of them, laid out for the
// engine's pricing: S', the caller's X, D and the carry per lane.
void load_block(const OptionColumns& in, std::size_t start, int count, LaneBlock& b, PricingLanes& p,
                DiscountFactors& factors) {
  for (int k = 0; k < BLOCK_LANES; ++k) {
    // The last block of a range may be short: with 8 lanes and 10 options, its count is 2 and
    // lanes 2 to 7 get filler. They are overwritten because b and p still hold the previous
    // block's values.
    if (k >= count) {
      b.set_lane(k, FILLER_LANE, false);
      p.sigma[k] = p.first[k] = p.spot_factor[k] = 1.0;
      p.carry[k] = p.carry_in_rate[k] = 0.0;
      continue;
    }
    const std::size_t i = start + static_cast<std::size_t>(k);
    const double first = in.first.at(i), tte = in.tte.at(i), rate = in.rate.at(i);
    double factor = 1.0, carry = 0.0, carry_in_rate = 0.0;
    if (in.form == SpotForm::spot_less_yield) {
      carry = in.dividend_yield.at(i);
      factor = factors(carry, tte);
    } else if (in.form == SpotForm::forward) {
      // The discount rate is the option's own rate, so the factor moves with it, which
      // carry_in_rate = 1 records. For F = 100, r = 0.05, T = 1, the spot is about 95.12.
      carry = rate;
      carry_in_rate = 1.0;
      factor = factors(rate, tte);
    }
    // S' as the solve forms it (engine_spots): X itself for a spot.
    const double spot = in.form == SpotForm::spot ? first : first * factor;
    b.set_lane(k, {spot, in.strike.at(i), tte, rate, 0.0, in.put_flags.at(i) != 0}, true);
    p.sigma[k] = in.price.at(i);
    p.first[k] = first;
    p.spot_factor[k] = factor;
    p.carry[k] = carry;
    p.carry_in_rate[k] = carry_in_rate;
  }
  prepare_pricing(b);
}

void price_range(const OptionColumns& in, double* prices, const GreekColumns* greeks, bool streamed, std::size_t begin,
                 std::size_t end) noexcept {
  LaneBlock b;
  PricingLanes p;
  GaussianBlock g;
  GreeksLanes out;
  DiscountFactors factors;
  alignas(64) Lanes<double> block_out;
  // Streamed stores need every start to be even, so begin must be even too.
  for (std::size_t start = begin; start < end; start += BLOCK_LANES) {
    const int count = static_cast<int>(std::min<std::size_t>(BLOCK_LANES, end - start));
    load_block(in, start, count, b, p, factors);
    if (prices != nullptr) {
      block_prices(b, p, g, block_out.data());
      // Only count values are stored, so filler results never reach the column.
      store_results(prices + start, block_out.data(), count, streamed);
    }
    if (greeks != nullptr) {
      block_greeks(b, p, g, out);
      const auto put = [&](double* column, const Lanes<double>& values) {
        if (column != nullptr) store_results(column + start, values.data(), count, streamed);
      };
      put(greeks->delta, out.delta);
      put(greeks->gamma, out.gamma);
      put(greeks->vega, out.vega);
      put(greeks->theta, out.theta);
      put(greeks->rho, out.rho);
    }
  }
  finish_streamed_stores(streamed);
}

}  // namespace

void price_options(const OptionColumns& in, double* prices, const GreekColumns* greeks, int threads) {
  // Null Greek columns count as well: a million options with prices and Greeks make 48,000,000
  // bytes, enough to stream; prices alone make 8,000,000, which is not.
  const std::size_t columns = (prices != nullptr ? 1 : 0) + (greeks != nullptr ? 5 : 0);
  // One misaligned column turns streaming off for all of them; a null one passes.
  const bool streamed =
      streams_results(in.n * columns * sizeof(double)) && streamable(prices) &&
      (greeks == nullptr || (streamable(greeks->delta) && streamable(greeks->gamma) && streamable(greeks->vega) &&
                             streamable(greeks->theta) && streamable(greeks->rho)));
  for_each_chunk(in.n, threads, [&](std::size_t begin, std::size_t end) noexcept {
    price_range(in, prices, greeks, streamed, begin, end);
  });
}

}  // namespace kestra::frame
