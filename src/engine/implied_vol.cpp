#include "implied_vol.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "kinds.h"
#include "lane_block.h"
#include "newton.h"
#include "prepare_block.h"

namespace kestra {
namespace {

void release(FloatArray& a) { FloatArray().swap(a); }

}  // namespace

EngineOutcome implied_vol_py(FloatArray spot, FloatArray strike, FloatArray tte, FloatArray rate,
                             FloatArray price, StringArray kinds) {
  // The inputs are owned here; they are released on every way out, an
  // exception included, because they are this function's own parameters.
  const std::size_t n = spot.size();
  if (strike.size() != n || tte.size() != n || rate.size() != n || price.size() != n ||
      kinds.size() != n) {
    return std::unexpected(EngineError::length_mismatch);
  }
  if (n == 0) return FloatArray();

  std::vector<std::uint8_t, HugePageAllocator<std::uint8_t>> put_flags(n);
  for (std::size_t i = 0; i < n; ++i) put_flags[i] = is_put_kind(kinds[i]) ? 1 : 0;
  // The strings are not needed any more; freeing them now lowers the peak.
  kinds.release();

  FloatArray results(n);
  LaneBlock block;
  for (std::size_t start = 0; start < n; start += BLOCK_LANES) {
    const int m = static_cast<int>(std::min<std::size_t>(n - start, BLOCK_LANES));
    for (int k = 0; k < m; ++k) {
      const std::size_t i = start + static_cast<std::size_t>(k);
      block.set_lane(k, {spot[i], strike[i], tte[i], rate[i], price[i], put_flags[i] != 0}, true);
    }
    for (int k = m; k < BLOCK_LANES; ++k) block.set_lane(k, FILLER_LANE, false);
    prepare_block(block);
    solve_block(block);
    std::copy_n(block.result.begin(), m, results.begin() + static_cast<std::ptrdiff_t>(start));
  }

  release(spot);
  release(strike);
  release(tte);
  release(rate);
  release(price);
  return results;
}

}  // namespace kestra
