// One numeric input of a call as the engine reads it: an array the engine owns
// and frees, or doubles lent by the caller, who keeps them alive and unchanged
// until the engine returns.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace kestra {

using FloatArray = std::vector<double>;

class FloatInput {
 public:
  FloatInput() = default;
  // Implicit: an array of the engine's own is an input as it stands.
  FloatInput(FloatArray owned) : owned_(std::move(owned)) {}
  static FloatInput lent(std::span<const double> values) {
    FloatInput input;
    input.lent_ = values;
    input.is_lent_ = true;
    return input;
  }

  std::span<const double> values() const { return is_lent_ ? lent_ : std::span<const double>(owned_); }
  std::size_t size() const { return values().size(); }
  // Frees owned storage; lent doubles stay with their owner.
  void release() {
    FloatArray().swap(owned_);
    lent_ = {};
  }

 private:
  FloatArray owned_;
  std::span<const double> lent_;
  bool is_lent_ = false;
};

}  // namespace kestra
