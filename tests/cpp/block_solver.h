// One block solved alone, the reference that the batch loop is tested
// against: the passes, the stop test and the final evaluation of
// newton_steps.h run in sequence, with nothing in flight beside them.
#pragma once

#include "lane_block.h"

namespace kestra::testing {

// The pass (1 to MAX_ITERATIONS) in which each lane finished; 0 if it never
// ran (not admissible) or never finished.
using FinishedInPass = Lanes<int>;

// Newton-Raphson on the volatility of every lane, in lockstep, starting from
// initial_sigma, for at most MAX_ITERATIONS passes.
FinishedInPass iterate_block(LaneBlock& b);

// Prices every lane once more at its final sigma and sets its result: the
// sigma if every acceptance test holds, else CANONICAL_NAN.
void accept_block(LaneBlock& b);

// iterate_block, then accept_block.
FinishedInPass solve_block(LaneBlock& b);

}  // namespace kestra::testing
