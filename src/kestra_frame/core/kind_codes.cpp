#include "kind_codes.h"

#include <cstring>

namespace kestra::frame {
namespace {

// Up to four characters as one word, a byte each from the lowest, and zero
// bytes after the text. Setting bit 0x20 lowers an ASCII capital and leaves
// a small letter as it is, and the only characters it turns into a given
// small letter are that letter and its capital; every other character gets a
// byte no kind holds, never zero. So text is a kind exactly where its word
// is the kind's: its letters, then zero bytes. Comparing words decides the
// kind without a branch on the text, so a column of calls and puts in any
// order costs the same.
constexpr std::uint32_t word_of(const char* text) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; text[i] != '\0'; ++i) word |= static_cast<std::uint32_t>(text[i]) << (8 * i);
  return word;
}

constexpr std::uint32_t C = word_of("c"), CALL = word_of("call"), P = word_of("p"), PUT = word_of("put");

std::uint8_t code_of(std::uint32_t word) {
  const unsigned call = (word == C) | (word == CALL), put = (word == P) | (word == PUT);
  static_assert(static_cast<unsigned>(KindCode::unknown) == 2 && static_cast<unsigned>(KindCode::put) == 1);
  return static_cast<std::uint8_t>(2U - 2U * call - put);
}

// UTF-8 text of length bytes, whose first four (fewer where available ends
// first) are at text. A kind is ASCII, so its bytes are its characters, and
// no other text matches it byte for byte. A NUL byte is text here, and sets
// to 0x20, which no kind holds.
std::uint8_t code_of_utf8(const std::uint8_t* text, std::size_t available, std::size_t length) {
  if (length == 0 || length > 4) return static_cast<std::uint8_t>(KindCode::unknown);
  std::uint32_t raw = 0;
  if (available >= 4) {
    std::memcpy(&raw, text, 4);  // bytes in memory order: the first is the lowest
  } else {
    for (std::size_t j = 0; j < available; ++j) raw |= static_cast<std::uint32_t>(text[j]) << (8 * j);
  }
  // The first length bytes, for length 1 to 4 alike (a mask, not a branch).
  const auto kept = static_cast<std::uint32_t>((std::uint64_t{1} << (8 * length)) - 1);
  return code_of((raw | 0x20202020U) & kept);
}

// Text of length characters at chars: its first four (the last again past
// its end, which reads nothing beyond it) in a word, then as UTF-8's is set.
template <class Char>
std::uint8_t code_of_chars(const Char* chars, std::size_t length) {
  if (length == 0 || length > 4) return static_cast<std::uint8_t>(KindCode::unknown);
  std::uint32_t word = 0, wide = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    const std::size_t at = j < length ? j : length - 1;
    const std::uint32_t inside = 0U - static_cast<std::uint32_t>(j < length);
    const std::uint32_t c = static_cast<std::uint32_t>(chars[at]) & inside;
    wide |= c;
    word |= c << (8 * j);
  }
  const auto kept = static_cast<std::uint32_t>((std::uint64_t{1} << (8 * length)) - 1);
  const std::uint8_t code = code_of((word | 0x20202020U) & kept);
  return wide >= 0x80 ? static_cast<std::uint8_t>(KindCode::unknown) : code;
}

}  // namespace

KindCode kind_code_of_chars(const void* chars, int char_bytes, std::size_t length) {
  std::uint8_t code = 0;
  if (char_bytes == 1) {
    code = code_of_chars(static_cast<const std::uint8_t*>(chars), length);
  } else if (char_bytes == 2) {
    code = code_of_chars(static_cast<const std::uint16_t*>(chars), length);
  } else {
    code = code_of_chars(static_cast<const std::uint32_t*>(chars), length);
  }
  return static_cast<KindCode>(code);
}

void kind_codes_ucs4(const char32_t* text, std::size_t n, std::size_t width, std::uint8_t* codes) {
  const std::size_t head = width < 4 ? width : 4;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t* item = text + i * width;
    // The first four characters side by side, each in a byte if it is ASCII
    // (wide says whether one is not), then bit 0x20 set in each byte that is
    // not NUL. Padding is trailing NULs, which leave zero bytes; so an inner
    // NUL leaves one where no kind has it, and text of more than four
    // characters (rest) is no kind.
    std::uint32_t word = 0, wide = 0, rest = 0;
    for (std::size_t j = 0; j < head; ++j) {
      const auto c = static_cast<std::uint32_t>(item[j]);
      wide |= c;
      word |= c << (8 * j);
    }
    for (std::size_t j = head; j < width; ++j) rest |= static_cast<std::uint32_t>(item[j]);
    const std::uint32_t not_nul = ((word & 0x7F7F7F7FU) + 0x7F7F7F7FU) & 0x80808080U;
    const std::uint8_t code = code_of(word | (not_nul >> 2));
    const bool other = (wide >= 0x80) | (rest != 0);
    codes[i] = other ? static_cast<std::uint8_t>(KindCode::unknown) : code;
  }
}

template <class Offset>
bool kind_codes_utf8(const Offset* offsets, const std::uint8_t* data, std::size_t data_size, std::size_t n,
                     std::uint8_t* codes) {
  if (n > 0 && (offsets[0] < 0 || static_cast<std::size_t>(offsets[0]) > data_size)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const Offset begin = offsets[i], end = offsets[i + 1];
    if (end < begin || static_cast<std::size_t>(end) > data_size) return false;
    const auto at = static_cast<std::size_t>(begin);
    codes[i] = code_of_utf8(data + at, data_size - at, static_cast<std::size_t>(end - begin));
  }
  return true;
}

template bool kind_codes_utf8(const std::int32_t*, const std::uint8_t*, std::size_t, std::size_t, std::uint8_t*);
template bool kind_codes_utf8(const std::int64_t*, const std::uint8_t*, std::size_t, std::size_t, std::uint8_t*);

void kind_codes_utf8_views(const std::uint8_t* views, std::size_t n, std::uint8_t* codes) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* view = views + 16 * i;
    std::int32_t length = 0;
    std::memcpy(&length, view, sizeof length);
    // Up to 12 bytes are inline after the length, and a kind has at most 4.
    codes[i] = length < 0 ? static_cast<std::uint8_t>(KindCode::unknown)
                          : code_of_utf8(view + 4, 12, static_cast<std::size_t>(length));
  }
}

}  // namespace kestra::frame
