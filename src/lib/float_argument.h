// The doubles of one numeric argument: copied into an array, or read in place
// from the argument's contiguous float64 buffer, which is then held until the
// engine has run.
#pragma once

#include <cstddef>
#include <span>

#include "buffer_view.h"
#include "implied_vol.h"
#include "py_ref.h"

namespace kestra {

class FloatArgument {
 public:
  FloatArgument() = default;
  explicit FloatArgument(FloatArray copied) : copied_(std::move(copied)) {}
  // The buffer must be one-dimensional, contiguous, aligned native doubles.
  explicit FloatArgument(BufferView in_place) : buffer_(std::move(in_place)) {}

  // Turns a read in place into a copy of the same doubles and releases the
  // buffer. May throw std::bad_alloc.
  void copy_out();
  // For the engine: the copied array, or the doubles in the buffer, lent for
  // as long as this object holds it.
  FloatInput hand_over();

 private:
  std::span<const double> in_place() const;

  FloatArray copied_;
  BufferView buffer_;
};

// The numeric arguments already converted in a call. Python code may change
// what a buffer holds, so a later conversion calls secure() before any step
// that may run Python code: copying the buffers then gives exactly the doubles
// that copying them when they were read would have given.
class EarlierArguments {
 public:
  explicit EarlierArguments(std::span<FloatArgument> arguments) : arguments_(arguments) {}
  void secure() const {
    for (FloatArgument& argument : arguments_) argument.copy_out();
  }

 private:
  std::span<FloatArgument> arguments_;
};

}  // namespace kestra
