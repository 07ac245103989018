/*
 * Checks the batch call from outside: how kind strings are classed, what unequal or empty columns
 * give, and whether the results depend on block filling or on who owns the inputs. The strings
 * helper packs the kinds into the StringArray that implied_vol_py takes after its five numeric
 * columns. Volatilities are compared with one another, by order or by bits, not with fixed
 * expected numbers.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "implied_vol.h"
#include "kinds.h"

namespace kestra {
namespace {

StringArray strings(const std::vector<std::string>& items) {
  StringArray array;
  for (const std::string& item : items) array.push_back(item);
  return array;
}

TEST(Kinds, OnlyPutAndPInAnyAsciiCaseArePuts) {
  for (const char* put : {"put", "PUT", "Put", "pUT", "p", "P"}) EXPECT_TRUE(is_put_kind(put)) << put;
  // The near misses fail by length ("pu", "puts"), by a space, or by one letter: "cut", "pot" and
  // "pux" each differ from "put" in a different position.
  for (const char* call :
       {"call", "CALL", "c", "C", "pu", "puts", " put", "put ", "", "\xC3\x9E", "cut", "pot", "pux"}) {
    EXPECT_FALSE(is_put_kind(call)) << call;
  }
  // Folding touches only A to Z: U+0130 is not an ASCII capital.
  EXPECT_FALSE(is_put_kind("\xC4\xB0"));
  // The explicit length keeps the NUL and the "t"; measured as a C string this would be "p", which
  // is a put.
  EXPECT_FALSE(is_put_kind(std::string_view("p\0t", 3)));
}

TEST(Kinds, EmbeddedNulSurvivesTheStringArray) {
  // Length 3 is given for the same reason: without it the item would end at the NUL and hold only
  // "a".
  StringArray array = strings({std::string("a\0b", 3), "", "put"});
  ASSERT_EQ(array.size(), 3u);
  EXPECT_EQ(array[0], std::string_view("a\0b", 3));
  EXPECT_EQ(array[1], "");
  EXPECT_EQ(array[2], "put");
}

TEST(Batch, UnequalLengthsAreAnErrorWhateverTheValues) {
  // Values 1 to 4 shorten that numeric column and 5 shortens the kinds; column 0 stays at two
  // entries throughout.
  for (int shorter = 1; shorter < 6; ++shorter) {
    std::vector<FloatArray> numbers(5, FloatArray{100.0, -1.0});
    std::vector<std::string> kinds{"call", "x"};
    if (shorter < 5) {
      numbers[shorter].pop_back();
    } else {
      kinds.pop_back();
    }
    EngineOutcome outcome = implied_vol_py(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], strings(kinds));
    ASSERT_FALSE(outcome.has_value()) << "array " << shorter;
    EXPECT_EQ(outcome.error(), EngineError::length_mismatch);
    EXPECT_EQ(engine_error_message(outcome.error()), "all input sequences must have the same length");
  }
}

TEST(Batch, EmptyBatchGivesAnEmptyResult) {
  EngineOutcome outcome = implied_vol_py({}, {}, {}, {}, {}, {});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->empty());
}

TEST(Batch, PartialLastBlockWritesOnlyItsOptions) {
  // A single option, then sizes just below, at and just above 8 and 16, so the last block is tried
  // nearly empty, full and one short.
  for (std::size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u}) {
    FloatArray price(n);
    // Every price differs, from 5.0 up to 9.0 for 17 options, so a result written to the wrong
    // place breaks the rising order checked below.
    for (std::size_t i = 0; i < n; ++i) price[i] = 5.0 + 0.25 * static_cast<double>(i);
    EngineOutcome outcome = implied_vol_py(FloatArray(n, 100.0), FloatArray(n, 100.0), FloatArray(n, 1.0),
                                           FloatArray(n, 0.0), price, strings(std::vector<std::string>(n, "call")));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // At zero rate an at-the-money call's volatility grows with its price.
      EXPECT_FALSE(std::isnan((*outcome)[i])) << n << " options, option " << i;
      if (i > 0) {
        EXPECT_GT((*outcome)[i], (*outcome)[i - 1]) << n << " options, option " << i;
      }
    }
  }
}

TEST(Batch, LentInputsGiveTheBitsOfOwnedOnesAndStayWithTheirOwner) {
  constexpr std::size_t n = 19;
  std::vector<std::vector<double>> columns(5, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    columns[0][i] = 100.0;
    columns[1][i] = 70.0 + 3.0 * x;
    columns[2][i] = 0.1 + 0.2 * x;
    columns[3][i] = 0.01;
    columns[4][i] = i == 5 ? -1.0 : 8.0 + 0.5 * x;  // one inadmissible option
  }
  // Copied before the first call, so that a write through a lent column shows up in the comparison
  // at the end.
  const std::vector<std::vector<double>> untouched = columns;
  // A fresh copy for each call, which the engine may consume without touching columns.
  auto owned = [&](std::size_t c) { return FloatArray(columns[c].begin(), columns[c].end()); };
  auto lent = [&](std::size_t c) { return FloatInput::lent(columns[c]); };
  std::vector<std::string> kinds;
  for (std::size_t i = 0; i < n; ++i) kinds.push_back(i % 3 ? "call" : "put");

  EngineOutcome from_owned = implied_vol_py(owned(0), owned(1), owned(2), owned(3), owned(4), strings(kinds));
  // Lent and owned inputs mixed, as the boundary hands them over.
  EngineOutcome from_lent = implied_vol_py(lent(0), owned(1), lent(2), lent(3), lent(4), strings(kinds));
  ASSERT_TRUE(from_owned.has_value() && from_lent.has_value());
  ASSERT_EQ(from_lent->size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    // Bits are compared because NaN is unequal to itself: option 5, priced at -1.0, would fail an
    // ordinary comparison even when both runs agree.
    EXPECT_EQ(std::bit_cast<std::uint64_t>((*from_lent)[i]), std::bit_cast<std::uint64_t>((*from_owned)[i]))
        << "option " << i;
  }
  EXPECT_TRUE(std::isnan((*from_lent)[5]));
  EXPECT_EQ(columns, untouched);

  // A length error frees nothing it does not own either.
  columns[2].pop_back();
  // Column 2 now has 18 entries against 19 elsewhere, so this call ends in the length error while
  // it holds lent inputs.
  EngineOutcome short_tte = implied_vol_py(lent(0), lent(1), lent(2), lent(3), lent(4), strings(kinds));
  ASSERT_FALSE(short_tte.has_value());
  EXPECT_EQ(columns[0], untouched[0]);
}

}  // namespace
}  // namespace kestra
