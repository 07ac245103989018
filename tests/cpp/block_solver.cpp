/*
 * Solves one block by itself as a plain sequence, passes until newton_update reports nothing
 * running and then one acceptance step, and records the pass in which each lane finished.
 */
#include "block_solver.h"

#include "gaussian_block.h"
#include "newton.h"
#include "newton_steps.h"

namespace kestra::testing {

FinishedInPass iterate_block(LaneBlock& b) {
  FinishedInPass finished{};
  start_iteration(b);
  // The stop test is taken once per pass for the whole block.
  for (int pass = 1; pass <= MAX_ITERATIONS; ++pass) {
    // newton_update changes the flags in place, so this copy tells a lane that finished in this
    // pass from one already done, whose entry must stay as it is.
    const Lanes<LaneFlag> done_before = b.done;
    GaussianBlock g;
    gaussian_block(b, b.sigma, g);
    const bool running = newton_update(b, g);
    for (int k = 0; k < BLOCK_LANES; ++k) {
      if (done_before[k] == 0 && b.done[k] != 0) finished[k] = pass;
    }
    if (!running) break;
  }
  return finished;
}

void accept_block(LaneBlock& b) {
  GaussianBlock g;
  gaussian_block(b, b.sigma, g);
  accept_lanes(b, g);
}

FinishedInPass solve_block(LaneBlock& b) {
  FinishedInPass finished = iterate_block(b);
  accept_block(b);
  return finished;
}

}  // namespace kestra::testing
