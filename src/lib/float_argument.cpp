/*
 * Keeps one argument in one of two states, a held buffer or an owned array, told apart by whether
 * buffer_ has a view.
 */
#include "float_argument.h"

#include <utility>

namespace kestra {

std::span<const double> FloatArgument::in_place() const {
  const Py_buffer* view = buffer_.get();
  if (view == nullptr) return {};
  return {static_cast<const double*>(view->buf), static_cast<std::size_t>(view->shape[0])};
}

void FloatArgument::copy_out() {
  if (buffer_.get() == nullptr) return;
  const std::span<const double> values = in_place();
  copied_.assign(values.begin(), values.end());
  // Released last, because the span points into the buffer.
  buffer_ = BufferView();
}

FloatInput FloatArgument::hand_over() {
  if (buffer_.get() != nullptr) return FloatInput::lent(in_place());
  return FloatInput(std::move(copied_));
}

}  // namespace kestra
