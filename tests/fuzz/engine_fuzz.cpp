// libFuzzer target for the engine: batches of options decoded from the input
// go through implied_vol_py, and every result must equal, bit for bit, the
// reference solve of that option alone in lane 0 of its own block
// (lane_fixture.h's prepared_lane, then block_solver.h's solve_block). That catches any
// dependence on the lane, on the block's neighbours, on the two blocks in
// flight, on whether the doubles were lent or copied, and any memory error.
//
// One option is RECORD_SIZE bytes: a mode byte, five doubles, a kind (a
// length byte, then up to KIND_BYTES bytes of text). Mode
// bit 0 clear takes the doubles' bits as they are; set, it builds a sane
// option from them and prices it at a volatility drawn from the fifth, so
// that the fuzzer spends time where the Newton iteration converges, at
// the acceptance bounds included. The first byte of the input picks which
// inputs are lent and whether one input is one option short.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "block_solver.h"
#include "implied_vol.h"
#include "lane_fixture.h"
#include "pricing.h"

namespace kestra {
namespace {

constexpr std::size_t KIND_BYTES = 4;
constexpr std::size_t RECORD_SIZE = 1 + 5 * sizeof(double) + 1 + KIND_BYTES;
// Enough for the pipeline's two blocks in flight several times over, and a tail.
constexpr std::size_t MAX_OPTIONS = 67;

struct Option {
  LaneInputs inputs;
  std::string kind;
};

double read_double(const std::uint8_t* bytes) {
  double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// A value in [low, high) from a double's bits: the top 52 significand bits
// as a fraction, so every bit pattern maps somewhere and the ends are reached.
double in_range(double raw, double low, double high) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(raw);
  const double fraction = static_cast<double>(bits >> 12) * 0x1p-52;
  return low + (high - low) * fraction;
}

// A sane option priced by the engine's own formula at a volatility just
// inside or just outside [SIGMA_MIN, SIGMA_MAX]; the price may be nudged by
// a few units in the last place, to land on either side of the tolerances.
LaneInputs priced_option(const double raw[5], bool is_put, std::uint8_t nudge) {
  LaneInputs o{in_range(raw[0], 1.0, 1000.0), 0.0, in_range(raw[2], 1.0 / 365.0, 30.0),
               in_range(raw[3], -0.05, 0.2),  0.0, is_put};
  o.strike = o.spot * in_range(raw[1], 0.2, 5.0);
  const double sigma = in_range(raw[4], 0.005, 5.2);
  o.price = bs_price(sigma, testing::prepared_lane(o), 0);
  const int ulps = (nudge & 0x7) - 3;
  for (int i = 0; i < std::abs(ulps); ++i) {
    o.price = std::nextafter(o.price, ulps > 0 ? INFINITY : -INFINITY);
  }
  return o;
}

Option decode(const std::uint8_t* record) {
  const std::uint8_t mode = record[0];
  double raw[5];
  for (int j = 0; j < 5; ++j) raw[j] = read_double(record + 1 + 8 * j);
  const std::uint8_t* kind = record + 1 + 5 * sizeof(double);
  Option option;
  option.kind.assign(reinterpret_cast<const char*>(kind + 1), kind[0] % (KIND_BYTES + 1));
  // The rule, restated: "p" or "put" in any ASCII case.
  const bool is_put = option.kind == "p" || option.kind == "P" ||
                      (option.kind.size() == 3 && (option.kind[0] | 0x20) == 'p' && (option.kind[1] | 0x20) == 'u' &&
                       (option.kind[2] | 0x20) == 't');
  if (mode & 1) {
    option.inputs = priced_option(raw, is_put, static_cast<std::uint8_t>(mode >> 1));
  } else {
    option.inputs = {raw[0], raw[1], raw[2], raw[3], raw[4], is_put};
  }
  return option;
}

[[noreturn]] void mismatch(std::size_t i, const LaneInputs& o, double got, double want) {
  std::fprintf(stderr,
               "option %zu (spot %a strike %a tte %a rate %a price %a put %d): "
               "batch gives %a, alone %a\n",
               i, o.spot, o.strike, o.tte, o.rate, o.price, o.is_put ? 1 : 0, got, want);
  std::abort();
}

double solved_alone(const LaneInputs& option) {
  LaneBlock block = testing::prepared_lane(option);
  testing::solve_block(block);
  return block.result[0];
}

}  // namespace
}  // namespace kestra

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestra;
  if (size < 1) return -1;
  const std::uint8_t layout = data[0];
  const std::size_t n = std::min((size - 1) / RECORD_SIZE, MAX_OPTIONS);
  std::vector<Option> options;
  for (std::size_t i = 0; i < n; ++i) options.push_back(decode(data + 1 + i * RECORD_SIZE));

  // Columns; bits 0-4 of the layout byte lend the matching numeric column,
  // bits 5-7 (values 1-6) make that input one option short.
  std::vector<double> columns[5];
  StringArray kinds;
  kinds.reserve(n);
  for (const Option& o : options) {
    const LaneInputs& in = o.inputs;
    const double values[5] = {in.spot, in.strike, in.tte, in.rate, in.price};
    for (int j = 0; j < 5; ++j) columns[j].push_back(values[j]);
  }
  const unsigned short_input = layout >> 5;  // 0 and 7: every input complete
  const bool lengths_differ = n > 0 && short_input >= 1 && short_input <= 6;
  if (lengths_differ && short_input <= 5) columns[short_input - 1].pop_back();
  for (std::size_t i = 0; i < n; ++i) {
    if (!(lengths_differ && short_input == 6 && i + 1 == n)) kinds.push_back(options[i].kind);
  }
  FloatInput inputs[5];
  for (int j = 0; j < 5; ++j) {
    if (layout & (1u << j)) {
      inputs[j] = FloatInput::lent(columns[j]);
    } else {
      inputs[j] = FloatArray(columns[j].begin(), columns[j].end());
    }
  }
  EngineOutcome outcome = implied_vol_py(std::move(inputs[0]), std::move(inputs[1]), std::move(inputs[2]),
                                         std::move(inputs[3]), std::move(inputs[4]), std::move(kinds));
  if (lengths_differ) {
    if (outcome || outcome.error() != EngineError::length_mismatch) {
      std::fprintf(stderr, "inputs of different lengths were accepted\n");
      std::abort();
    }
    return 0;
  }
  if (!outcome || outcome->size() != n) {
    std::fprintf(stderr, "a batch of %zu options gave no result of its size\n", n);
    std::abort();
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double got = (*outcome)[i];
    const double want = solved_alone(options[i].inputs);
    if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want)) {
      mismatch(i, options[i].inputs, got, want);
    }
  }
  return 0;
}
