/*
 * Trims each fixed-width string's padding so that kind_code can classify it by length.
 */
#include "kind_codes.h"

namespace kestra::frame {

void kind_codes_ucs4(const char32_t* text, std::size_t n, std::size_t width, std::uint8_t* codes) {
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t* item = text + i * width;
    // An item of NULs alone shrinks to length 0, which kind_code reports as unknown.
    std::size_t length = width;
    while (length > 0 && item[length - 1] == U'\0') --length;
    codes[i] = static_cast<std::uint8_t>(kind_code(length, [item](std::size_t j) { return item[j]; }));
  }
}

}  // namespace kestra::frame
