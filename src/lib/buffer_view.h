// The owning type for a Python buffer: the destructor releases it, so a buffer
// taken is released on every path.
#pragma once

#include "py_ref.h"

#include <utility>

namespace kestra {

class BufferView {
 public:
  BufferView() = default;
  // The object's buffer with its shape, strides and format, or an empty view
  // when it has none (that error is cleared: the caller then reads the object
  // another way).
  static BufferView request(PyObject* object) {
    BufferView view;
    view.held_ = PyObject_GetBuffer(object, &view.view_, PyBUF_RECORDS_RO) == 0;
    if (!view.held_) PyErr_Clear();
    return view;
  }

  BufferView(BufferView&& other) noexcept : view_(other.view_), held_(std::exchange(other.held_, false)) {}
  BufferView& operator=(BufferView&& other) noexcept {
    BufferView(std::move(other)).swap(*this);
    return *this;
  }
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  ~BufferView() {
    if (held_) PyBuffer_Release(&view_);
  }

  const Py_buffer* get() const { return held_ ? &view_ : nullptr; }
  void swap(BufferView& other) noexcept {
    std::swap(view_, other.view_);
    std::swap(held_, other.held_);
  }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

}  // namespace kestra
