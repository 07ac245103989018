// Two blocks are solved at a time, their passes alternating: while the libm
// exponentials of one block run, the vector arithmetic of the other is placed
// between those calls, in three steps: its Newton update, then d1 and d2, then
// the polynomials of its next evaluation. Neither block depends on the other,
// so the processor overlaps the arithmetic with the calls instead of waiting
// for each in turn; split in three, each dependency chain is short enough to
// finish while the calls around it run. Each block still goes through exactly
// the passes, stop test and final evaluation it would get alone, and
// lanes never see each other, so the results are those of solving the blocks
// one by one.
#include "block_pipeline.h"

#include <algorithm>
#include <cstdint>

#include "gaussian_block.h"
#include "lane_block.h"
#include "nan_reason.h"
#include "newton_steps.h"
#include "prepare_block.h"
#include "simd_dispatch.h"

namespace kestra {
namespace {

// The pass number of a block whose Gaussian terms are for its final evaluation.
constexpr std::int64_t FINAL_EVALUATION = 0;

struct BlockInFlight {
  LaneBlock lanes;
  GaussianBlock gauss;    // at lanes.sigma, once its exponentials have run
  std::size_t start = 0;  // index of the option in lane 0
  int real_lanes = 0;
  std::int64_t pass = FINAL_EVALUATION;  // the pass that gauss is evaluated for
  bool empty = true;                     // no block left to load into it
};

// Loads the next block of the batch, screens and seeds it for its first pass;
// leaves the slot empty at the end of the batch.
KESTRA_INLINE void load_next(BlockInFlight& f, const BatchView& batch, std::size_t& next) {
  f.empty = next >= batch.n;
  if (f.empty) return;
  f.start = next;
  f.real_lanes = static_cast<int>(std::min<std::size_t>(batch.n - next, BLOCK_LANES));
  for (int k = 0; k < f.real_lanes; ++k) {
    const std::size_t i = next + static_cast<std::size_t>(k);
    f.lanes.set_lane(
        k, {batch.spot[i], batch.strike[i], batch.tte[i], batch.rate[i], batch.price[i], batch.put_flags[i] != 0},
        true);
  }
  for (int k = f.real_lanes; k < BLOCK_LANES; ++k) f.lanes.set_lane(k, FILLER_LANE, false);
  next += static_cast<std::size_t>(f.real_lanes);
  prepare_block(f.lanes);
  start_iteration(f.lanes);
  f.pass = 1;
}

// The exponentials of block x, with the arithmetic of block y (whose own
// exponentials ran in the previous phase) between them. The split points are
// where timing put them; any split gives the same results.
template <bool WithReasons>
KESTRA_INLINE void overlapped_phase(BlockInFlight& x, BlockInFlight& y, const BatchView& batch, std::size_t& next) {
  if (!x.empty) gaussian_exps(x.gauss, 0, 2);
  if (!y.empty) {
    if (y.pass == FINAL_EVALUATION) {
      accept_lanes(y.lanes, y.gauss);
      std::copy_n(y.lanes.result.begin(), y.real_lanes, batch.results + y.start);
      if constexpr (WithReasons) {
        for (int k = 0; k < y.real_lanes; ++k) {
          batch.reasons[y.start + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(lane_reason(y.lanes, k));
        }
      }
      load_next(y, batch, next);
    } else {
      // The stop test, once per pass for the block.
      const bool running = newton_update(y.lanes, y.gauss);
      y.pass = running && y.pass < MAX_ITERATIONS ? y.pass + 1 : FINAL_EVALUATION;
    }
  }
  // A pass, the final evaluation and a newly loaded block's first pass all
  // evaluate at the lanes' current sigma.
  if (!x.empty) gaussian_exps(x.gauss, 2, 4);
  if (!y.empty) gaussian_arguments(y.lanes, y.lanes.sigma, y.gauss);
  if (!x.empty) gaussian_exps(x.gauss, 4, 6);
  if (!y.empty) gaussian_polynomials(y.gauss);
  if (!x.empty) gaussian_exps(x.gauss, 6, BLOCK_LANES);
}

// The whole batch loop. Each variant of the kernel below is this function
// with everything it calls inlined.
template <bool WithReasons>
KESTRA_INLINE void solve_all_blocks(const BatchView& batch) {
  std::size_t next = 0;
  BlockInFlight a, b;
  load_next(a, batch, next);
  load_next(b, batch, next);
  if (!a.empty) gaussian_block(a.lanes, a.lanes.sigma, a.gauss);
  if (!b.empty) gaussian_arithmetic(b.lanes, b.lanes.sigma, b.gauss);
  // Invariant at the top: a's exponentials have run, b's have not.
  while (!a.empty || !b.empty) {
    overlapped_phase<WithReasons>(b, a, batch, next);
    overlapped_phase<WithReasons>(a, b, batch, next);
  }
}

// The loop with reasons or the one without, each inlined whole.
KESTRA_INLINE void solve_either(const BatchView& batch) {
  if (batch.reasons != nullptr) {
    solve_all_blocks<true>(batch);
  } else {
    solve_all_blocks<false>(batch);
  }
}

}  // namespace

#if defined(KESTRA_DISPATCH_POINTER)

namespace {

KESTRA_FLATTEN void solve_batch_baseline(const BatchView& batch) { solve_either(batch); }
KESTRA_KERNEL_X86_64_V2 void solve_batch_x86_64_v2(const BatchView& batch) { solve_either(batch); }
KESTRA_KERNEL_AVX2 void solve_batch_avx2(const BatchView& batch) { solve_either(batch); }

}  // namespace

BatchKernel batch_kernel(SimdLevel level) {
  switch (level) {
    case SimdLevel::avx2:
      return solve_batch_avx2;
    case SimdLevel::x86_64_v2:
      return solve_batch_x86_64_v2;
    case SimdLevel::baseline:
      break;
  }
  return solve_batch_baseline;
}

void solve_batch(const BatchView& batch) {
  static const BatchKernel kernel = batch_kernel(cpu_simd_level());
  kernel(batch);
}

#else

KESTRA_BATCH_KERNEL void solve_batch(const BatchView& batch) { solve_either(batch); }

#endif

}  // namespace kestra
