// kestra_frame's native core in plain C++: the chunks cover every option once
// whatever the thread count, and the threaded solve gives the engine's bits
// for every column form and spot form.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "arrow_stream.h"
#include "block_pipeline.h"
#include "chunked_run.h"
#include "discount.h"
#include "kind_codes.h"
#include "nan_reason.h"
#include "price_options.h"
#include "result_stores.h"
#include "solve_options.h"

namespace kestra::frame {
namespace {

// No options, sizes around one block and around one chunk, and three full chunks followed by a
// tail of five.
const std::vector<std::size_t> SIZES{
    0, 1, 7, 8, 9, CHUNK_OPTIONS - 1, CHUNK_OPTIONS, CHUNK_OPTIONS + 1, 3 * CHUNK_OPTIONS + 5};
// With 8 threads the smaller sizes have fewer chunks than threads, so some threads have nothing to
// take.
const std::vector<int> THREADS{1, 2, 3, 8};

TEST(Chunks, EveryOptionOnceInWholeBlocksOfChunkSizeAtEveryThreadCount) {
  for (std::size_t n : SIZES) {
    for (int threads : THREADS) {
      std::vector<std::atomic<int>> seen(n);
      std::atomic<int> misplaced{0};
      for_each_chunk(n, threads, [&](std::size_t begin, std::size_t end) noexcept {
        if (begin % BLOCK_LANES != 0 || end <= begin || end - begin > CHUNK_OPTIONS ||
            (end - begin < SMALLEST_CHUNK && end != n))
          ++misplaced;
        for (std::size_t i = begin; i < end; ++i) ++seen[i];
      });
      EXPECT_EQ(misplaced, 0) << n << " options, " << threads << " threads";
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], 1) << n << " options, option " << i;
    }
  }
}

TEST(Chunks, ACallOfFewerThanTwoChunksStaysOnOneThread) {
  EXPECT_EQ(threads_for(0, 8), 1);
  // Chunks are counted rounded up: one option short of two full chunks is still two chunks, hence
  // two threads, while exactly one chunk gives one.
  EXPECT_EQ(threads_for(2 * CHUNK_OPTIONS - 1, 8), 2);
  EXPECT_EQ(threads_for(CHUNK_OPTIONS, 8), 1);
  // With work for 100 threads the requested number is the limit; a request of 0 still yields one
  // thread.
  EXPECT_EQ(threads_for(100 * CHUNK_OPTIONS, 8), 8);
  EXPECT_EQ(threads_for(100 * CHUNK_OPTIONS, 0), 1);
}

struct Options {
  std::vector<double> spot, strike, tte, rate, price, yield;
  std::vector<std::uint8_t> put;
};

// The same size and seed give the same options, so a failing case can be repeated. Expiries run
// from exp(-4), about 0.018, to exp(2), about 7.4, and rates from -0.02 to 0.06.
Options random_options(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Options o;
  for (std::size_t i = 0; i < n; ++i) {
    o.spot.push_back(100.0 * std::exp(unit(random) * 0.4 - 0.2));
    o.strike.push_back(100.0 * std::exp(unit(random) * 1.2 - 0.6));
    o.tte.push_back(std::exp(unit(random) * 6.0 - 4.0));
    o.rate.push_back(unit(random) * 0.08 - 0.02);
    // About one price in fifty is NaN, and the others are drawn without regard to spot or strike,
    // so the data can hold options with no solution as well as solvable ones.
    o.price.push_back(unit(random) < 0.02 ? NAN : unit(random) * 30.0);
    // Every fourth yield is zero, where the discount is exactly 1 and the spot must come through
    // unchanged.
    o.yield.push_back(i % 4 == 0 ? 0.0 : unit(random) * 0.05);
    o.put.push_back(unit(random) < 0.5 ? 1 : 0);
  }
  return o;
}

// The engine alone on the spots the core forms, one option at a time.
std::vector<double> engine_alone(const Options& o, SpotForm form, std::vector<std::uint8_t>& reasons) {
  const std::size_t n = o.spot.size();
  std::vector<double> spot(n), vols(n);
  reasons.assign(n, 0xFF);
  for (std::size_t i = 0; i < n; ++i) {
    // The product is formed first and then negated, and the test below asks for identical bits, so
    // this arithmetic has to stay in step with what the core does for each form.
    spot[i] = form == SpotForm::spot      ? o.spot[i]
              : form == SpotForm::forward ? o.spot[i] * std::exp(-(o.rate[i] * o.tte[i]))
                                          : o.spot[i] * std::exp(-(o.yield[i] * o.tte[i]));
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Each option is a batch of one, so its result cannot depend on neighbours, chunk borders or
    // threads. That is what makes it a reference for all of them.
    solve_batch({&spot[i], &o.strike[i], &o.tte[i], &o.rate[i], &o.price[i], &o.put[i], &vols[i], 1, &reasons[i]});
  }
  return vols;
}

TEST(SolveOptions, TheEnginesBitsAndReasonsAtEveryThreadCountAndSpotForm) {
  for (SpotForm form : {SpotForm::spot, SpotForm::spot_less_yield, SpotForm::forward}) {
    for (std::size_t n : SIZES) {
      const Options o = random_options(n, static_cast<std::uint32_t>(n));
      std::vector<std::uint8_t> expected_reasons;
      const std::vector<double> expected = engine_alone(o, form, expected_reasons);
      // The yields are passed for every form, but the reference uses them only for
      // spot_less_yield; a core that applied them elsewhere would give different bits.
      const OptionColumns in{{o.spot.data()},
                             {o.strike.data()},
                             {o.tte.data()},
                             {o.rate.data()},
                             {o.price.data()},
                             {o.put.data()},
                             {o.yield.data()},
                             n,
                             form};
      for (int threads : THREADS) {
        // The reference vector starts at 0.0 and this one at -1.0, so an option that neither solve
        // wrote would still show as a difference.
        std::vector<double> vols(n, -1.0);
        std::vector<std::uint8_t> reasons(n, 0xFF);
        solve_options(in, vols.data(), reasons.data(), threads);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(vols[i]), std::bit_cast<std::uint64_t>(expected[i]))
              << static_cast<int>(form) << ", " << n << " options, " << threads << " threads, option " << i;
          ASSERT_EQ(reasons[i], expected_reasons[i]) << "option " << i;
          // The reason is ok exactly where the volatility is a number: a NaN marked ok fails, and
          // so does a number with any other reason.
          ASSERT_EQ(reasons[i] == static_cast<std::uint8_t>(NanReason::ok), !std::isnan(vols[i]));
        }
      }
    }
  }
}

TEST(SolveOptions, BroadcastColumnsGiveTheBitsOfFullOnes) {
  // Two full chunks and a tail of 77, so the single values are read from three chunks, the last of
  // them partial.
  const std::size_t n = 2 * CHUNK_OPTIONS + 77;
  Options o = random_options(n, 3);
  const double one_rate = 0.03, one_tte = 0.75;
  const std::uint8_t all_puts = 1;
  // The reference repeats the single rate, expiry and kind n times; the random ones left in o are
  // not passed to either call.
  Options full = o;
  full.rate.assign(n, one_rate);
  full.tte.assign(n, one_tte);
  full.put.assign(n, all_puts);
  std::vector<double> expected(n), vols(n);
  // Neither call asks for reasons, and the yield column is empty because the plain spot form has
  // no use for it.
  solve_options({{full.spot.data()},
                 {full.strike.data()},
                 {full.tte.data()},
                 {full.rate.data()},
                 {full.price.data()},
                 {full.put.data()},
                 {},
                 n,
                 SpotForm::spot},
                expected.data(), nullptr, 1);
  // The flag marks a pointer to one value that serves every option; without it, index 1 would
  // already read past the variable. Three threads against one in the reference also vary the chunk
  // order.
  solve_options({{o.spot.data()},
                 {o.strike.data()},
                 {&one_tte, true},
                 {&one_rate, true},
                 {o.price.data()},
                 {&all_puts, true},
                 {},
                 n,
                 SpotForm::spot},
                vols.data(), nullptr, 3);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(vols[i]), std::bit_cast<std::uint64_t>(expected[i])) << "option " << i;
  }
}

TEST(SolveOptions, TheFormedSpotIsTheEnginesDiscount) {
  const double forward = 101.5, rate = 0.04, tte = 0.5, yield = 0.013, spot = 99.0;
  const OptionColumns futures{{&forward, true}, {}, {&tte, true}, {&rate, true}, {}, {}, {}, 1, SpotForm::forward};
  DiscountFactors factors;
  double formed = 0.0;
  EXPECT_EQ(*engine_spots(futures, 0, 1, factors, &formed), forward * discount_factor(rate, tte));
  const OptionColumns paying{
      {&spot, true}, {}, {&tte, true}, {&rate, true}, {}, {}, {&yield, true}, 1, SpotForm::spot_less_yield};
  EXPECT_EQ(*engine_spots(paying, 0, 1, factors, &formed), spot * std::exp(-(yield * tte)));
}

// A call large enough for its results to be streamed gives the bits that
// calls too small for it give, at every option, on one thread and three, into
// columns on and off the streamed stores' alignment.
TEST(PriceOptions, StreamedResultsAreTheBitsOfStoredOnes) {
  constexpr std::size_t COLUMNS = 6, SLICE = 65536;
  const std::size_t n = STREAMED_FROM / (COLUMNS * sizeof(double)) + 77;
  ASSERT_TRUE(streams_results(n * COLUMNS * sizeof(double)));
  ASSERT_FALSE(streams_results(SLICE * COLUMNS * sizeof(double)));
  Options o = random_options(n, 11);
  for (double& vol : o.price) vol = std::isnan(vol) ? vol : 0.02 + vol / 20.0;
  const auto columns_from = [&](std::size_t start, std::size_t count) {
    return OptionColumns{
        {o.spot.data() + start},  {o.strike.data() + start}, {o.tte.data() + start},   {o.rate.data() + start},
        {o.price.data() + start}, {o.put.data() + start},    {o.yield.data() + start}, count,
        SpotForm::spot_less_yield};
  };
  // Column c of option i at out[c * stride + offset + i]: every column on a
  // 16-byte boundary where offset is 0, and off it where offset is 1.
  const std::size_t stride = (n / 8 + 1) * 8;
  const auto price_into = [&](std::vector<double>& out, std::size_t offset, std::size_t start, std::size_t count,
                              int threads) {
    const auto at = [&](std::size_t c) { return out.data() + c * stride + offset + start; };
    const GreekColumns greeks{at(1), at(2), at(3), at(4), at(5)};
    price_options(columns_from(start, count), at(0), &greeks, threads);
  };
  std::vector<double> expected(COLUMNS * stride, -1.0);
  for (std::size_t start = 0; start < n; start += SLICE) price_into(expected, 0, start, std::min(SLICE, n - start), 1);
  for (const auto& [offset, threads] : {std::pair{0, 1}, {0, 3}, {1, 1}, {1, 3}}) {
    std::vector<double> out(COLUMNS * stride, -1.0);
    price_into(out, offset, 0, n, threads);
    for (std::size_t c = 0; c < COLUMNS; ++c) {
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[c * stride + offset + i]),
                  std::bit_cast<std::uint64_t>(expected[c * stride + i]))
            << "column " << c << ", option " << i << ", offset " << offset << ", " << threads << " threads";
      }
    }
  }
}

// The table gives exp's own bits for every pair, as pairs come back, collide
// and push each other out, and for the pair its entries start as; and so
// does a run of pairs that differ from row to row, which stops using it.
TEST(DiscountFactors, EveryFactorIsTheEnginesDiscountBitForBit) {
  std::vector<std::pair<double, double>> pairs{{0.0, 0.0},       {-0.0, 0.0},   {0.0, -0.0},
                                               {NAN, 1.0},       {0.05, NAN},   {INFINITY, 2},
                                               {-INFINITY, 2.0}, {0.01, 1e300}, {-0.02, 1e-300}};
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // More pairs than the table has entries, times a few apart in their low bits.
  for (int i = 0; i < 300; ++i) {
    pairs.emplace_back(i % 3 == 0 ? 0.013 : unit(random) * 0.1, std::nextafter(0.25, 1.0) + (i % 40) * 1e-16);
  }
  const auto check = [&](DiscountFactors& factors, std::size_t which, int draw) {
    const auto [x, tte] = pairs[which];
    ASSERT_EQ(std::bit_cast<std::uint64_t>(factors(x, tte)), std::bit_cast<std::uint64_t>(discount_factor(x, tte)))
        << "pair " << which << " at draw " << draw;
  };
  DiscountFactors chain;
  for (int draw = 0; draw < 20000; ++draw) {
    // Mostly a few pairs over and over, as a chain's expiries come, sometimes any.
    check(chain, draw % 10 == 0 ? random() % pairs.size() : random() % 12, draw);
  }
  DiscountFactors varied;
  for (int draw = 0; draw < 2000; ++draw) check(varied, random() % pairs.size(), draw);
}

// kind_code takes a length and a function from index to character, so it can read text of
// different storage; this adapts a string view to it.
KindCode code_of(std::u32string_view text) {
  return kind_code(text.size(), [text](std::size_t i) { return text[i]; });
}

TEST(KindCodes, TheFourKindsInAnyAsciiCaseAndNothingElse) {
  for (std::u32string_view call : {U"c", U"C", U"call", U"CALL", U"cAlL"}) {
    EXPECT_EQ(code_of(call), KindCode::call);
  }
  for (std::u32string_view put : {U"p", U"P", U"put", U"PUT", U"pUt"}) EXPECT_EQ(code_of(put), KindCode::put);
  // Look-alikes must not fold to ASCII. U+FF50, a fullwidth p, has the low byte 0x50, which is
  // "P", so comparing narrowed characters would take it for a put.
  for (std::u32string_view other :
       {U"", U"pu", U"puts", U" put", U"put ", U"PE", U"calls", U"cal", U"\uff50", U"\u0130", U"\u212a", U"p\u0301t"}) {
    EXPECT_EQ(code_of(other), KindCode::unknown);
  }
}

TEST(KindCodes, FixedWidthTextDropsOnlyTrailingNuls) {
  // Three items of width 4: "put", "c" and "p\0t" (an inner NUL is text).
  const std::u32string text(U"put\0c\0\0\0p\0t\0", 12);
  std::uint8_t codes[3] = {9, 9, 9};
  // Each item loses NULs from its end only: "c" drops three, while "p\0t" drops one and keeps
  // length 3, so it matches no kind. Cutting at the first NUL would have made it "p", a put.
  kind_codes_ucs4(text.data(), 3, 4, codes);
  EXPECT_EQ(codes[0], static_cast<std::uint8_t>(KindCode::put));
  EXPECT_EQ(codes[1], static_cast<std::uint8_t>(KindCode::call));
  EXPECT_EQ(codes[2], static_cast<std::uint8_t>(KindCode::unknown));
}

// Texts as UTF-8 and what they are: the four kinds in any case, text one
// character off them, non-ASCII look-alikes and NUL bytes inside or after.
struct Utf8Case {
  std::string text;
  KindCode code;
};
const std::vector<Utf8Case> UTF8_CASES{
    {"c", KindCode::call},
    {"C", KindCode::call},
    {"call", KindCode::call},
    {"cAlL", KindCode::call},
    {"p", KindCode::put},
    {"PUT", KindCode::put},
    {"pUt", KindCode::put},
    {"", KindCode::unknown},
    {"pu", KindCode::unknown},
    {"puts", KindCode::unknown},
    {" put", KindCode::unknown},
    {"put ", KindCode::unknown},
    {"cal", KindCode::unknown},
    {"calls", KindCode::unknown},
    {"callcallcallcall", KindCode::unknown},
    {std::string("c\0", 2), KindCode::unknown},
    {std::string("p\0t", 3), KindCode::unknown},
    {std::string("\0c", 2), KindCode::unknown},
    {"\xef\xbd\x90", KindCode::unknown},  // U+FF50, a full-width p
    {"p\xc3\xba", KindCode::unknown},     // "pu" with an acute accent
    {"\xe2\x84\xaa", KindCode::unknown},  // the Kelvin sign
    {"@", KindCode::unknown},             // sets to '`', one below 'a'
    {"\x03", KindCode::unknown},
};

TEST(KindCodes, ArrowStringsByOffsetsAsTheirCharacters) {
  // Each text once among the others, and once more as the last bytes of the
  // data, where fewer than four bytes follow its start.
  for (const Utf8Case& last : UTF8_CASES) {
    std::string data;
    std::vector<std::int64_t> offsets{0};
    for (const Utf8Case& c : UTF8_CASES) {
      data += c.text;
      offsets.push_back(static_cast<std::int64_t>(data.size()));
    }
    data += last.text;
    offsets.push_back(static_cast<std::int64_t>(data.size()));
    const std::size_t n = offsets.size() - 1;
    std::vector<std::uint8_t> codes(n, 9);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    ASSERT_TRUE(kind_codes_utf8(offsets.data(), bytes, data.size(), n, codes.data()));
    for (std::size_t i = 0; i < UTF8_CASES.size(); ++i) {
      EXPECT_EQ(codes[i], static_cast<std::uint8_t>(UTF8_CASES[i].code)) << i;
    }
    EXPECT_EQ(codes[n - 1], static_cast<std::uint8_t>(last.code)) << last.text;
    // The same with 32-bit offsets.
    const std::vector<std::int32_t> narrow(offsets.begin(), offsets.end());
    std::vector<std::uint8_t> again(n, 9);
    ASSERT_TRUE(kind_codes_utf8(narrow.data(), bytes, data.size(), n, again.data()));
    EXPECT_EQ(again, codes);
  }
}

TEST(KindCodes, OffsetsOutsideTheDataAreRefusedUnread) {
  const std::uint8_t data[4] = {'c', 'p', 'u', 't'};
  std::uint8_t codes[2];
  for (const auto& offsets : std::vector<std::vector<std::int32_t>>{{0, 1, 5}, {0, 3, 2}, {-1, 1, 4}, {5, 5, 5}}) {
    EXPECT_FALSE(kind_codes_utf8(offsets.data(), data, 4, 2, codes)) << offsets[0] << offsets[1] << offsets[2];
  }
  const std::vector<std::int32_t> fine{0, 1, 4};
  EXPECT_TRUE(kind_codes_utf8(fine.data(), data, 4, 2, codes));
  EXPECT_EQ(codes[0], static_cast<std::uint8_t>(KindCode::call));
  EXPECT_EQ(codes[1], static_cast<std::uint8_t>(KindCode::put));
}

TEST(KindCodes, ArrowStringViewsReadInlineOnly) {
  std::vector<std::uint8_t> views(16 * (UTF8_CASES.size() + 1), 0xAB);
  for (std::size_t i = 0; i < UTF8_CASES.size(); ++i) {
    const std::string& text = UTF8_CASES[i].text;
    auto length = static_cast<std::int32_t>(text.size());
    std::memcpy(&views[16 * i], &length, 4);
    // A long string's view holds its prefix, then a buffer and an offset
    // that point nowhere here: only the length may be read.
    std::memcpy(&views[16 * i + 4], text.data(), std::min<std::size_t>(text.size(), length <= 12 ? 12 : 4));
  }
  const std::int32_t negative = -4;  // no valid view has it
  std::memcpy(&views[16 * UTF8_CASES.size()], &negative, 4);
  std::vector<std::uint8_t> codes(UTF8_CASES.size() + 1, 9);
  kind_codes_utf8_views(views.data(), codes.size(), codes.data());
  for (std::size_t i = 0; i < UTF8_CASES.size(); ++i) {
    EXPECT_EQ(codes[i], static_cast<std::uint8_t>(UTF8_CASES[i].code)) << i;
  }
  EXPECT_EQ(codes.back(), static_cast<std::uint8_t>(KindCode::unknown));
}

TEST(KindCodes, FixedWidthTextOfEveryWidthAsTheRuleReadsIt) {
  const std::vector<std::u32string> texts{U"c", U"P", U"put", U"CaLl", U"", U"pu", U"cal", U"calls", U"\uff50",
                                          U"\u212a", U"@", U"\u0130", U"p\u0301",
                                          // The last letter of "call" in the low byte of U+016C.
                                          U"cal\u016c"};
  for (std::size_t width = 1; width <= 6; ++width) {
    std::u32string text;
    std::vector<KindCode> expected;
    for (const std::u32string& t : texts) {
      if (t.size() > width) continue;
      text += t + std::u32string(width - t.size(), U'\0');
      expected.push_back(code_of(t));
    }
    std::vector<std::uint8_t> codes(expected.size(), 9);
    kind_codes_ucs4(text.data(), expected.size(), width, codes.data());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(codes[i], static_cast<std::uint8_t>(expected[i])) << "width " << width << " item " << i;
    }
  }
}

// Text in each of the widths CPython keeps strings in that can hold it.
template <class Char>
KindCode code_at_width(const std::u32string& text) {
  const std::vector<Char> chars(text.begin(), text.end());
  return kind_code_of_chars(chars.data(), sizeof(Char), chars.size());
}

TEST(KindCodes, CharactersOfEveryWidthAsTheRuleReadsThem) {
  using namespace std::string_literals;
  const std::vector<std::u32string> texts{U"c",        U"CaLl",      U"pUT",    U"P",        U"",          U"pu",
                                          U"puts",     U"c\0\0\0"s,  U"p\0t"s,  U"\0",       U"@",         U"\u0143",
                                          U"ca\u013a", U"cal\u016c", U"\uff50", U"p\u00fat", U"\U0001f600"};
  for (const std::u32string& text : texts) {
    const char32_t widest = text.empty() ? 0 : *std::max_element(text.begin(), text.end());
    const KindCode expected = code_of(text);
    if (widest < 0x100) {
      EXPECT_EQ(code_at_width<std::uint8_t>(text), expected);
    }
    if (widest < 0x10000) {
      EXPECT_EQ(code_at_width<std::uint16_t>(text), expected);
    }
    EXPECT_EQ(code_at_width<std::uint32_t>(text), expected);
  }
}

// A producer of Arrow string arrays over the C stream interface, as polars
// is one, counting what its consumer releases. Each chunk's buffers point
// into storage the test keeps.
struct Chunk {
  std::vector<const void*> buffers;
  std::int64_t offset = 0, length = 0, null_count = 0;
};
struct Producer {
  const char* format = "u";
  std::vector<Chunk> chunks;
  std::size_t next = 0;
  int fail_at = -1;  // get_next fails on this chunk
  int released = 0;  // schemas and arrays handed back
};

ArrowArrayStream stream_of(Producer& producer) {
  ArrowArrayStream stream{};
  stream.private_data = &producer;
  stream.get_schema = [](ArrowArrayStream* s, ArrowSchema* out) {
    *out = ArrowSchema{};
    out->format = static_cast<Producer*>(s->private_data)->format;
    out->private_data = s->private_data;
    out->release = [](ArrowSchema* x) {
      ++static_cast<Producer*>(x->private_data)->released;
      x->release = nullptr;
    };
    return 0;
  };
  stream.get_next = [](ArrowArrayStream* s, ArrowArray* out) {
    auto& p = *static_cast<Producer*>(s->private_data);
    *out = ArrowArray{};
    if (static_cast<int>(p.next) == p.fail_at) return 5;
    if (p.next == p.chunks.size()) return 0;  // no release: the end
    Chunk& c = p.chunks[p.next++];
    out->length = c.length;
    out->offset = c.offset;
    out->null_count = c.null_count;
    out->n_buffers = static_cast<std::int64_t>(c.buffers.size());
    out->buffers = c.buffers.data();
    out->private_data = &p;
    out->release = [](ArrowArray* a) {
      ++static_cast<Producer*>(a->private_data)->released;
      a->release = nullptr;
    };
    return 0;
  };
  stream.get_last_error = [](ArrowArrayStream*) -> const char* { return "no more data here"; };
  return stream;
}

std::uint8_t as_byte(KindCode c) { return static_cast<std::uint8_t>(c); }

// Strings as an Arrow string view array's views: the length, then up to 12
// bytes inline (a longer string's prefix and a buffer nobody reads here).
std::vector<std::uint8_t> views_of(const std::vector<std::string>& texts) {
  std::vector<std::uint8_t> views(16 * texts.size(), 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto length = static_cast<std::int32_t>(texts[i].size());
    std::memcpy(&views[16 * i], &length, 4);
    std::memcpy(&views[16 * i + 4], texts[i].data(), std::min<std::size_t>(texts[i].size(), 12));
  }
  return views;
}

TEST(ArrowStream, EachLayoutAtItsOffsetWithItsNulls) {
  // Every layout holds "x" before its offset, then "c", a null "PUT",
  // "p\0" (text with a NUL in it) and "call".
  const std::string data("xcPUTp\0call", 11);
  const std::vector<std::int32_t> narrow{0, 1, 2, 5, 7, 11};
  const std::vector<std::int64_t> wide(narrow.begin(), narrow.end());
  const std::vector<std::uint8_t> views = views_of({"x", "c", "PUT", std::string("p\0", 2), "call"});
  const std::vector<std::uint8_t> validity{0b11111011};
  const std::vector<std::uint8_t> expected{as_byte(KindCode::call), as_byte(KindCode::missing),
                                           as_byte(KindCode::unknown), as_byte(KindCode::call)};
  struct Layout {
    const char* format;
    std::vector<const void*> buffers;
  };
  for (const Layout& layout : std::vector<Layout>{{"u", {validity.data(), narrow.data(), data.data()}},
                                                  {"U", {validity.data(), wide.data(), data.data()}},
                                                  {"vu", {validity.data(), views.data(), data.data()}}}) {
    Producer p;
    p.format = layout.format;
    p.chunks.push_back({layout.buffers, 1, 4, 1});
    p.chunks.push_back({layout.buffers, 0, 0, 0});  // an empty chunk
    ArrowArrayStream stream = stream_of(p);
    std::vector<std::uint8_t> codes;
    std::string error;
    ASSERT_TRUE(kind_codes_arrow_stream(stream, codes, error)) << layout.format << ": " << error;
    EXPECT_EQ(codes, expected) << layout.format;
    EXPECT_EQ(p.released, 3) << layout.format;  // the schema and both arrays
  }
}

TEST(ArrowStream, OffsetsOffTheirAlignmentAreReadWhole) {
  // The offsets {0, 1, 4} one byte into their storage, as a buffer sliced at
  // an odd byte holds them.
  const std::vector<std::int32_t> offsets{0, 1, 4};
  std::vector<std::uint8_t> storage(1 + sizeof(std::int32_t) * offsets.size());
  std::memcpy(storage.data() + 1, offsets.data(), sizeof(std::int32_t) * offsets.size());
  const std::string data = "cPUT";
  Producer p;
  Chunk chunk;
  chunk.buffers = {nullptr, storage.data() + 1, data.data()};
  chunk.length = 2;
  p.chunks.push_back(chunk);
  ArrowArrayStream stream = stream_of(p);
  std::vector<std::uint8_t> codes;
  std::string error;
  ASSERT_TRUE(kind_codes_arrow_stream(stream, codes, error)) << error;
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{as_byte(KindCode::call), as_byte(KindCode::put)}));
}

TEST(ArrowStream, WhatIsNoStreamOfStringsIsRefusedAndReleased) {
  const std::vector<std::int32_t> falling{0, 4, 1}, rising{0, 1, 4};
  const std::string data = "cput";
  struct Case {
    const char* format;
    Chunk chunk;
    int fail_at;
    std::string message;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* format, std::vector<const void*> buffers, std::int64_t offset, int fail_at,
                       std::string message) {
    cases.push_back({format, {}, fail_at, std::move(message)});
    cases.back().chunk.buffers = std::move(buffers);
    cases.back().chunk.offset = offset;
    cases.back().chunk.length = 2;
  };
  add("i", {}, 0, -1, "an Arrow stream of i, not of strings");
  add("u", {nullptr, rising.data(), data.data()}, 0, 0, "the Arrow stream failed: no more data here");
  add("u", {nullptr, falling.data(), data.data()}, 0, -1, "offsets do not rise");
  add("u", {nullptr, rising.data()}, 0, -1, "too few buffers");
  add("u", {nullptr, rising.data(), data.data()}, std::int64_t{1} << 60, -1, "impossible length or offset");
  for (const Case& c : cases) {
    Producer p;
    p.format = c.format;
    p.chunks.push_back(c.chunk);
    p.fail_at = c.fail_at;
    ArrowArrayStream stream = stream_of(p);
    std::vector<std::uint8_t> codes;
    std::string error;
    EXPECT_FALSE(kind_codes_arrow_stream(stream, codes, error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // The schema, and the array where one was handed over.
    EXPECT_EQ(p.released, p.next == 0 || c.fail_at >= 0 ? 1 : 2) << c.message;
  }
}

}  // namespace
}  // namespace kestra::frame
