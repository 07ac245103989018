/*
 * Copies the table row that each option's reason byte selects into that option's own output row,
 * padding included, without checking the byte's range.
 */
#include "reason_text.h"

namespace kestra::frame {

void spell_reasons(const std::uint8_t* reasons, std::size_t begin, std::size_t end, const ReasonText& text) noexcept {
  const std::size_t width = text.width;
  char32_t* row = text.out + begin * width;
  for (std::size_t i = begin; i < end; ++i, row += width) {
    const char32_t* code = text.table + static_cast<std::size_t>(reasons[i]) * width;
    for (std::size_t k = 0; k < width; ++k) row[k] = code[k];
  }
}

}  // namespace kestra::frame
