#include "implied_vol.h"

#include <cstdint>
#include <utility>

#include "block_pipeline.h"
#include "kinds.h"

namespace kestra {

EngineOutcome implied_vol_py(FloatInput spot, FloatInput strike, FloatInput tte, FloatInput rate, FloatInput price,
                             StringArray kinds) {
  // The inputs are owned here; they are released on every way out, an
  // exception included, because they are this function's own parameters.
  const std::size_t n = spot.size();
  if (strike.size() != n || tte.size() != n || rate.size() != n || price.size() != n || kinds.size() != n) {
    return std::unexpected(EngineError::length_mismatch);
  }
  if (n == 0) return FloatArray();

  std::vector<std::uint8_t> put_flags(n);
  for (std::size_t i = 0; i < n; ++i) put_flags[i] = is_put_kind(kinds[i]) ? 1 : 0;
  // The strings are not needed any more; freeing them now lowers the peak.
  kinds.release();

  FloatArray results(n);
  solve_batch({spot.values().data(), strike.values().data(), tte.values().data(), rate.values().data(),
               price.values().data(), put_flags.data(), results.data(), n});

  for (FloatInput* input : {&spot, &strike, &tte, &rate, &price}) input->release();
  return results;
}

}  // namespace kestra
