// The batch loop solves two blocks at a time; every block must still come out
// exactly as the block solved alone (block_solver.h).
#include "block_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "block_solver.h"
#include "lane_block.h"
#include "prepare_block.h"
#include "pricing.h"

namespace kestra {
namespace {

struct Options {
  std::vector<double> spot, strike, tte, rate, price;
  std::vector<std::uint8_t> put;

  std::size_t size() const { return spot.size(); }
};

// A deep in-the-money call on which Newton oscillates for all 32 passes.
constexpr LaneInputs NEVER_CONVERGES{
    100.0, 13.559612552127307, 3.9053702626078772, 0.065427271951405339, 94.628747197830421, false};
// An at-the-money call priced at volatility 0.2: done within three passes.
constexpr LaneInputs QUICK{100.0, 100.0, 1.0, 0.05, 10.450583572185565, false};

// Options of every sort: random well-posed ones, quick blocks, blocks with a
// lane that never converges, inadmissible options and blocks of nothing else,
// in an order that puts each sort in both blocks in flight.
Options mixed_options(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Options o;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t sort = (i / BLOCK_LANES) % 7, lane = i % BLOCK_LANES;
    LaneInputs option{100.0,
                      100.0 * std::exp(unit(random) * 3.0 - 1.5),
                      std::exp(unit(random) * 8.0 - 6.0),
                      unit(random) * 0.1 - 0.02,
                      1.0,
                      unit(random) < 0.5};
    LaneBlock priced;
    priced.set_lane(0, option, true);
    for (int k = 1; k < BLOCK_LANES; ++k) priced.set_lane(k, FILLER_LANE, false);
    prepare_block(priced);
    option.price = bs_price(0.02 + unit(random) * 3.0, priced, 0);
    if (sort == 3 || unit(random) < 0.05) option.price = unit(random) < 0.5 ? NAN : -1.0;
    if (sort == 5) option = QUICK;
    if (sort == 6 && lane == 2) option = NEVER_CONVERGES;
    o.spot.push_back(option.spot);
    o.strike.push_back(option.strike);
    o.tte.push_back(option.tte);
    o.rate.push_back(option.rate);
    o.price.push_back(option.price);
    o.put.push_back(option.is_put ? 1 : 0);
  }
  return o;
}

struct SolvedAlone {
  LaneBlock block;
  testing::FinishedInPass finished;
};

// The block of options starting at start, solved alone.
SolvedAlone solved_alone(const Options& o, std::size_t start) {
  LaneBlock block;
  const int m = static_cast<int>(std::min<std::size_t>(o.size() - start, BLOCK_LANES));
  for (int k = 0; k < BLOCK_LANES; ++k) {
    const std::size_t i = start + static_cast<std::size_t>(k);
    if (k < m) {
      block.set_lane(k, {o.spot[i], o.strike[i], o.tte[i], o.rate[i], o.price[i], o.put[i] != 0}, true);
    } else {
      block.set_lane(k, FILLER_LANE, false);
    }
  }
  prepare_block(block);
  const testing::FinishedInPass finished = testing::solve_block(block);
  return {block, finished};
}

// Every block that kernel gives equals the block solved alone, on data that
// reaches the paths that differ between blocks in flight.
void expect_blocks_solved_alone(void (*kernel)(const BatchView&)) {
  int never_finished = 0, quick = 0, all_inadmissible = 0;
  for (std::size_t n : {1u, 8u, 9u, 16u, 17u, 24u, 25u, 40u, 3001u}) {
    const Options o = mixed_options(n, static_cast<std::uint32_t>(n));
    std::vector<double> results(n, 0.0);
    kernel(
        {o.spot.data(), o.strike.data(), o.tte.data(), o.rate.data(), o.price.data(), o.put.data(), results.data(), n});
    for (std::size_t start = 0; start < n; start += BLOCK_LANES) {
      const auto [alone, finished] = solved_alone(o, start);
      int passes = 0;
      bool any_admissible = false;
      for (int k = 0; k < BLOCK_LANES && start + static_cast<std::size_t>(k) < n; ++k) {
        const std::size_t i = start + static_cast<std::size_t>(k);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(results[i]), std::bit_cast<std::uint64_t>(alone.result[k]))
            << n << " options, option " << i;
        if (alone.admissible[k] != 0) {
          any_admissible = true;
          never_finished += finished[k] == 0;
        }
        passes = std::max(passes, finished[k]);
      }
      quick += any_admissible && passes <= 3;
      all_inadmissible += !any_admissible;
    }
  }
  EXPECT_GT(never_finished, 0);
  EXPECT_GT(quick, 0);
  EXPECT_GT(all_inadmissible, 0);
}

TEST(BlockPipeline, EveryBlockEqualsTheBlockSolvedAlone) { expect_blocks_solved_alone(solve_batch); }

#if defined(KESTRA_DISPATCH_POINTER)
// solve_batch runs the variant for this processor; each one it can run must
// give the same bits.
TEST(BlockPipeline, EveryKernelVariantHereGivesTheSameBits) {
  for (SimdLevel level : {SimdLevel::baseline, SimdLevel::x86_64_v2, SimdLevel::avx2}) {
    if (level > cpu_simd_level()) {
      std::printf("variant %d: not supported here, skipped\n", static_cast<int>(level));
      continue;
    }
    SCOPED_TRACE(static_cast<int>(level));
    expect_blocks_solved_alone(batch_kernel(level));
  }
}
#endif

}  // namespace
}  // namespace kestra
