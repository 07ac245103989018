// The working set of one block: BLOCK_LANES consecutive options laid out as a
// structure of arrays, so that every lane loop is a fixed-trip-count loop over
// contiguous doubles that the compiler turns into vector code.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace kestra {

inline constexpr int BLOCK_LANES = 8;

template <class T>
using Lanes = std::array<T, BLOCK_LANES>;

// Per-lane flags are 64 bits wide, like the doubles they are selected against,
// so that flag and value loops share one vector shape. 0 is clear, 1 is set.
using LaneFlag = std::int64_t;

inline constexpr double SIGMA_MIN = 0.01;
inline constexpr double SIGMA_MAX = 5.0;

// Sign clear, exponent all ones, only the top significand bit set.
inline constexpr double CANONICAL_NAN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});

// One option as the engine sees it.
struct LaneInputs {
  double spot;
  double strike;
  double tte;
  double rate;
  double price;
  bool is_put;
};

// Values of a lane that does not hold an option. It is never admissible, so they
// only have to keep the arithmetic of the unused lane harmless.
inline constexpr LaneInputs FILLER_LANE{1.0, 1.0, 1.0, 0.0, 1.0, true};

struct LaneBlock {
  // Inputs, filled by the batch driver.
  alignas(64) Lanes<double> spot;
  alignas(64) Lanes<double> strike;
  alignas(64) Lanes<double> tte;
  alignas(64) Lanes<double> rate;
  alignas(64) Lanes<double> price;
  alignas(64) Lanes<LaneFlag> is_put;
  alignas(64) Lanes<LaneFlag> active;

  // Prepared once per block by prepare_block.
  alignas(64) Lanes<LaneFlag> admissible;
  alignas(64) Lanes<double> discounted_strike;
  alignas(64) Lanes<double> log_moneyness;
  alignas(64) Lanes<double> sqrt_tte;
  alignas(64) Lanes<double> abs_price;
  alignas(64) Lanes<double> price_scale;
  alignas(64) Lanes<double> price_tolerance;
  alignas(64) Lanes<double> vega_threshold;
  alignas(64) Lanes<double> initial_sigma;

  // Iteration state and outcome (newton_steps.h).
  alignas(64) Lanes<double> sigma;
  alignas(64) Lanes<LaneFlag> done;
  alignas(64) Lanes<double> result;

  void set_lane(int k, const LaneInputs& in, bool is_active) {
    spot[k] = in.spot;
    strike[k] = in.strike;
    tte[k] = in.tte;
    rate[k] = in.rate;
    price[k] = in.price;
    is_put[k] = in.is_put ? 1 : 0;
    active[k] = is_active ? 1 : 0;
  }
};

}  // namespace kestra
