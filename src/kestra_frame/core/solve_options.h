// The companion's solve: the engine's batch loop over columns of options,
// with the spot formed from the inputs where the caller gives a dividend yield
// or a forward price, in chunks over threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "columns.h"
#include "discount_factors.h"
#include "reason_text.h"

namespace kestra::frame {

// What the first column holds, and so what the engine gets as its spot.
enum class SpotForm {
  spot,             // the spot itself
  spot_less_yield,  // the spot S with a continuous yield q: S·e^(−qT)
  forward,          // the forward or futures price F: F·e^(−rT), which makes the model Black-76
};

struct OptionColumns {
  Column<double> first;  // the spot, or the forward price under SpotForm::forward
  Column<double> strike;
  Column<double> tte;
  Column<double> rate;
  Column<double> price;
  Column<std::uint8_t> put_flags;  // nonzero: a put
  Column<double> dividend_yield;   // read under SpotForm::spot_less_yield only
  std::size_t n = 0;
  SpotForm form = SpotForm::spot;
};

// The spots the engine gets for options [start, start + count): the first
// column's own memory where it holds them, else formed in buffer (count
// values), the discounts taken from factors.
const double* engine_spots(const OptionColumns& in, std::size_t start, std::size_t count, DiscountFactors& factors,
                           double* buffer);

// Solves every option: vols[i] is option i's implied volatility or the
// engine's NaN, and reasons[i] (where reasons is not null) its NanReason.
// threads is the most threads to use. The values are those of the engine on
// the same spots, whatever the thread count. Where text is given (and
// reasons too), the reasons are also spelled out into it.
void solve_options(const OptionColumns& in, double* vols, std::uint8_t* reasons, int threads,
                   const ReasonText* text = nullptr);

}  // namespace kestra::frame
