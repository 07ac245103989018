// The implied-volatility engine: plain C++, no Python. The boundary converts
// Python sequences into these inputs (copies, or doubles lent from a buffer),
// hands them over, and turns the outcome back into a list or an exception.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "float_input.h"
#include "string_array.h"

namespace kestra {

// The one whole-call error the engine reports as a value.
enum class EngineError { length_mismatch };

inline constexpr std::string_view engine_error_message(EngineError error) {
  switch (error) {
    case EngineError::length_mismatch:
      break;
  }
  return "all input sequences must have the same length";
}

using EngineOutcome = std::expected<FloatArray, EngineError>;

// Solves every option of the batch. Takes ownership of the six inputs and
// frees what it owns of them before it returns (lent doubles stay with their
// owner). Element i of the result is option i's implied volatility, or the
// canonical quiet NaN. Throws std::bad_alloc only.
EngineOutcome implied_vol_py(FloatInput spot, FloatInput strike, FloatInput tte, FloatInput rate, FloatInput price,
                             StringArray kinds);

}  // namespace kestra
