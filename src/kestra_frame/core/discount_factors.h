// e^(−x·T) for the pairs of a rate or yield x and a time T that a run of
// options meets, kept in a small table. An option chain has a handful of
// expiries and one yield (or one rate an expiry), so most options find their
// factor here instead of calling exp, in any row order. An entry holds exp's
// own result for the same bits of x and T, so every factor is
// discount_factor's, bit for bit. Where the first options of the run mostly
// miss (a rate that differs from row to row), the rest call exp directly,
// so that such a run pays for the table only on those first options.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "discount.h"

namespace kestra::frame {

class DiscountFactors {
 public:
  double operator()(double x, double tte) noexcept {
    if (bypass_) return discount_factor(x, tte);
    const auto xb = std::bit_cast<std::uint64_t>(x), tb = std::bit_cast<std::uint64_t>(tte);
    Entry& e = entries_[slot_of(xb, tb)];
    const bool hit = e.x == xb && e.tte == tb;
    if (!hit) e = {xb, tb, discount_factor(x, tte)};
    if (trial_left_ > 0) {
      misses_ += hit ? 0 : 1;
      if (--trial_left_ == 0) bypass_ = misses_ > TRIAL / 4;
    }
    return e.factor;
  }

 private:
  // Every entry starts as the pair (0, 0), whose factor exp(−0) is 1: a
  // true entry, so none needs a mark of being empty.
  struct Entry {
    std::uint64_t x = 0, tte = 0;
    double factor = 1.0;
  };
  static constexpr int SLOT_BITS = 7;
  // The options looked up before the table is judged.
  static constexpr int TRIAL = 512;

  static std::size_t slot_of(std::uint64_t xb, std::uint64_t tb) noexcept {
    // A multiplicative hash: the high bits of the product mix every bit of
    // both keys, where the times of one chain may differ in low bits only.
    return static_cast<std::size_t>(((tb ^ (xb >> 3)) * 0x9E3779B97F4A7C15u) >> (64 - SLOT_BITS));
  }

  std::array<Entry, std::size_t{1} << SLOT_BITS> entries_{};
  int trial_left_ = TRIAL;
  int misses_ = 0;
  bool bypass_ = false;
};

}  // namespace kestra::frame
