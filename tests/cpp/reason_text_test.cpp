// The reasons spelled out: every row is its reason's text to the row's end,
// whatever the width and the chunk's first option. A result's memory may be
// one that held another call's text, which must not show through.
#include "reason_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace kestra::frame {
namespace {

TEST(ReasonText, EveryRowIsItsReasonsTextWhereverItStarts) {
  constexpr std::size_t REASONS = 7, N = 203;
  std::mt19937 rng(7);
  std::vector<std::uint8_t> reasons(N);
  for (auto& r : reasons) r = static_cast<std::uint8_t>(rng() % REASONS);
  for (std::size_t width : {1, 2, 3, 4, 5, 8, 16, 17, 63, 64, 65, 300}) {
    std::vector<char32_t> table(REASONS * width);
    for (std::size_t r = 0; r < REASONS; ++r) {
      for (std::size_t k = 0; k < width; ++k) table[r * width + k] = k <= r ? U'a' + static_cast<char32_t>(r) : 0;
    }
    for (std::size_t begin : {0, 1, 3, 4, 8}) {
      std::vector<char32_t> out(N * width + 1, U'~');
      spell_reasons(reasons.data(), begin, N, {table.data(), width, out.data()});
      for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t k = 0; k < width; ++k) {
          const char32_t expected = i < begin ? U'~' : table[reasons[i] * width + k];
          ASSERT_EQ(out[i * width + k], expected)
              << "width " << width << " begin " << begin << " row " << i << " character " << k;
        }
      }
      ASSERT_EQ(out[N * width], U'~');  // nothing past the last row
    }
  }
}

}  // namespace
}  // namespace kestra::frame
