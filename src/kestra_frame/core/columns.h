// The companion's inputs as the native core reads them: a column of one value
// per option, or one value broadcast to every option.
#pragma once

#include <algorithm>
#include <cstddef>

namespace kestra::frame {

template <class T>
struct Column {
  const T* data = nullptr;
  bool broadcast = false;  // data holds one value, for every option

  T at(std::size_t i) const { return data[broadcast ? 0 : i]; }

  // The values of options [start, start + count) as a contiguous array: the
  // column's own memory, or buffer filled with the one value.
  const T* values(std::size_t start, std::size_t count, T* buffer) const {
    if (!broadcast) return data + start;
    std::fill_n(buffer, count, data[0]);
    return buffer;
  }
};

}  // namespace kestra::frame
