// The owning type for a Python buffer: the destructor releases it, so a buffer
// taken is released on every path.
#pragma once

#include <memory>
#include <utility>

#include "py_ref.h"

namespace kestra {

class BufferView {
 public:
  BufferView() = default;
  // The object's buffer with its shape, strides and format, or an empty view
  // when it has none (that error is cleared: the caller then reads the object
  // another way). May throw std::bad_alloc.
  static BufferView request(PyObject* object) {
    // The Py_buffer stays where the exporter filled it in: some point its
    // fields into the struct itself (array.array's strides at its itemsize),
    // so it must not move while it is held.
    auto view = std::make_unique<Py_buffer>();
    if (PyObject_GetBuffer(object, view.get(), PyBUF_RECORDS_RO) != 0) {
      PyErr_Clear();
      return BufferView();
    }
    BufferView held;
    held.view_ = std::move(view);
    return held;
  }

  BufferView(BufferView&&) noexcept = default;
  BufferView& operator=(BufferView&& other) noexcept {
    BufferView(std::move(other)).swap(*this);
    return *this;
  }
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  ~BufferView() {
    if (view_) PyBuffer_Release(view_.get());
  }

  const Py_buffer* get() const { return view_.get(); }
  void swap(BufferView& other) noexcept { view_.swap(other.view_); }

 private:
  std::unique_ptr<Py_buffer> view_;
};

}  // namespace kestra
