#include "solve_options.h"

#include <algorithm>

#include "block_pipeline.h"
#include "chunked_run.h"

namespace kestra::frame {
namespace {

// Options whose inputs are gathered at a time where a column is broadcast or
// the spot is formed: small enough to stay in the first-level cache, and to
// keep the buffers (on the stack) well inside a small thread's stack: Python
// lets a thread have as little as 32 KiB.
constexpr std::size_t GATHER_BLOCK = 256;

struct Gathered {
  alignas(64) double spot[GATHER_BLOCK];
  alignas(64) double strike[GATHER_BLOCK];
  alignas(64) double tte[GATHER_BLOCK];
  alignas(64) double rate[GATHER_BLOCK];
  alignas(64) double price[GATHER_BLOCK];
  alignas(64) std::uint8_t put_flags[GATHER_BLOCK];
};

bool reads_in_place(const OptionColumns& in) {
  return in.form == SpotForm::spot && !in.first.broadcast && !in.strike.broadcast && !in.tte.broadcast &&
         !in.rate.broadcast && !in.price.broadcast && !in.put_flags.broadcast;
}

std::uint8_t* reasons_at(std::uint8_t* reasons, std::size_t i) { return reasons == nullptr ? nullptr : reasons + i; }

// Apart from solve_range, so that the buffers take stack only on this path.
[[gnu::noinline]] void solve_gathered(const OptionColumns& in, double* vols, std::uint8_t* reasons, std::size_t begin,
                                      std::size_t end) noexcept {
  Gathered g;
  DiscountFactors factors;
  for (std::size_t start = begin; start < end; start += GATHER_BLOCK) {
    const std::size_t count = std::min(GATHER_BLOCK, end - start);
    solve_batch({engine_spots(in, start, count, factors, g.spot), in.strike.values(start, count, g.strike),
                 in.tte.values(start, count, g.tte), in.rate.values(start, count, g.rate),
                 in.price.values(start, count, g.price), in.put_flags.values(start, count, g.put_flags), vols + start,
                 count, reasons_at(reasons, start)});
  }
}

void solve_range(const OptionColumns& in, double* vols, std::uint8_t* reasons, std::size_t begin,
                 std::size_t end) noexcept {
  if (!reads_in_place(in)) {
    solve_gathered(in, vols, reasons, begin, end);
    return;
  }
  solve_batch({in.first.data + begin, in.strike.data + begin, in.tte.data + begin, in.rate.data + begin,
               in.price.data + begin, in.put_flags.data + begin, vols + begin, end - begin,
               reasons_at(reasons, begin)});
}

}  // namespace

const double* engine_spots(const OptionColumns& in, std::size_t start, std::size_t count, DiscountFactors& factors,
                           double* buffer) {
  if (in.form == SpotForm::spot) return in.first.values(start, count, buffer);
  const Column<double>& carry = in.form == SpotForm::forward ? in.rate : in.dividend_yield;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = start + k;
    buffer[k] = in.first.at(i) * factors(carry.at(i), in.tte.at(i));
  }
  return buffer;
}

void solve_options(const OptionColumns& in, double* vols, std::uint8_t* reasons, int threads, const ReasonText* text) {
  for_each_chunk(in.n, threads, [&](std::size_t begin, std::size_t end) noexcept {
    solve_range(in, vols, reasons, begin, end);
    if (text != nullptr && reasons != nullptr) spell_reasons(reasons, begin, end, *text);
  });
}

}  // namespace kestra::frame
