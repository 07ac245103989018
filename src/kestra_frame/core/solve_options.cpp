#include "solve_options.h"

#include <algorithm>

#include "block_pipeline.h"
#include "chunked_run.h"
#include "discount.h"

namespace kestra::frame {
namespace {

// Options whose spots are formed at a time: small enough to stay in the
// first-level cache beside the other columns.
constexpr std::size_t SPOT_BLOCK = 1024;

BatchView view_of(const OptionColumns& in, const double* spot, std::size_t begin, std::size_t count,
                  double* vols, std::uint8_t* reasons) {
  return {spot,          in.strike + begin, in.tte + begin, in.rate + begin,
          in.price + begin, in.put_flags + begin, vols + begin, count,
          reasons == nullptr ? nullptr : reasons + begin};
}

void solve_range(const OptionColumns& in, double* vols, std::uint8_t* reasons, std::size_t begin,
                 std::size_t end) noexcept {
  if (in.form == SpotForm::spot) {
    solve_batch(view_of(in, in.first + begin, begin, end - begin, vols, reasons));
    return;
  }
  alignas(64) double spot[SPOT_BLOCK];
  for (std::size_t start = begin; start < end; start += SPOT_BLOCK) {
    const std::size_t count = std::min(SPOT_BLOCK, end - start);
    for (std::size_t k = 0; k < count; ++k) spot[k] = engine_spot(in, start + k);
    solve_batch(view_of(in, spot, start, count, vols, reasons));
  }
}

}  // namespace

double engine_spot(const OptionColumns& in, std::size_t i) {
  switch (in.form) {
    case SpotForm::spot_less_yield:
      return in.first[i] * discount_factor(in.dividend_yield[i], in.tte[i]);
    case SpotForm::forward:
      return in.first[i] * discount_factor(in.rate[i], in.tte[i]);
    case SpotForm::spot:
      break;
  }
  return in.first[i];
}

void solve_options(const OptionColumns& in, double* vols, std::uint8_t* reasons, int threads) {
  for_each_chunk(in.n, threads, [&](std::size_t begin, std::size_t end) noexcept {
    solve_range(in, vols, reasons, begin, end);
  });
}

}  // namespace kestra::frame
