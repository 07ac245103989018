// The reasons spelled out: each option's reason byte as its code's text, one
// fixed-width row of UCS-4 characters an option, which is the memory of a
// NumPy 'U' array. Spelled by the threads that solve, chunk by chunk, while
// the chunk's reasons are still in cache.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestra::frame {

struct ReasonText {
  const char32_t* table = nullptr;  // row r: the text of reason r, width characters, NUL-padded
  std::size_t width = 0;
  char32_t* out = nullptr;  // row i: the text of option i's reason
};

// Rows [begin, end) of text.out from reasons[begin, end), each below the
// table's row count.
void spell_reasons(const std::uint8_t* reasons, std::size_t begin, std::size_t end, const ReasonText& text) noexcept;

}  // namespace kestra::frame
