// The companion's reading of an option's kind: "c", "call", "p" or "put" in
// any ASCII letter case. Any other text is not a kind, where the module
// itself reads it as a call; the caller decides what to do with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestra::frame {

// One byte per option. call and put are the put flags the engine reads.
enum class KindCode : std::uint8_t {
  call = 0,
  put = 1,
  unknown = 2,   // text that is not one of the four kinds
  missing = 3,   // no kind (set by the caller: a null, a masked entry)
  not_text = 4,  // an item that is not a string at all
};

// The code of a string of length code points, read(i) giving the i-th. Only
// 'A' to 'Z' fold to lower case, so no other character can pass for a letter
// of a kind. This is the rule as it reads; the readers below reach its
// answers without a branch on the text, and the tests hold them to it.
template <class Read>
KindCode kind_code(std::size_t length, const Read& read) {
  if (length != 1 && length != 3 && length != 4) return KindCode::unknown;
  char folded[4] = {};
  for (std::size_t i = 0; i < length; ++i) {
    const char32_t c = read(i);
    if (c >= U'A' && c <= U'Z') {
      folded[i] = static_cast<char>(c - U'A' + U'a');
    } else if (c >= U'a' && c <= U'z') {
      folded[i] = static_cast<char>(c);
    } else {
      return KindCode::unknown;
    }
  }
  const auto is = [&](const char* word) {
    for (std::size_t i = 0; i < length; ++i) {
      if (folded[i] != word[i]) return false;
    }
    return true;
  };
  if (length == 1) return is("c") ? KindCode::call : is("p") ? KindCode::put : KindCode::unknown;
  if (length == 3) return is("put") ? KindCode::put : KindCode::unknown;
  return is("call") ? KindCode::call : KindCode::unknown;
}

// The code of a string of length characters of char_bytes bytes each (1, 2 or
// 4, as CPython keeps its strings), chars the first: kind_code's answer,
// reached without a branch on the text.
KindCode kind_code_of_chars(const void* chars, int char_bytes, std::size_t length);

// The codes of n fixed-width UCS-4 strings of width code points each, laid out
// one after another (NumPy's 'U' arrays): trailing NULs are padding.
void kind_codes_ucs4(const char32_t* text, std::size_t n, std::size_t width, std::uint8_t* codes);

// The codes of n UTF-8 strings laid out as an Arrow string array: item i is
// data[offsets[i], offsets[i + 1]). A kind is ASCII, so its bytes are its
// characters, and no other text matches it byte for byte. Returns false,
// having read no byte outside data, where the offsets do not rise within
// data_size.
template <class Offset>
bool kind_codes_utf8(const Offset* offsets, const std::uint8_t* data, std::size_t data_size, std::size_t n,
                     std::uint8_t* codes);

// The codes of n Arrow string views, 16 bytes each: the length (a 32-bit
// integer) first, and a string of up to 12 bytes inline after it. A longer
// string is no kind, so the buffers views point into are never read.
void kind_codes_utf8_views(const std::uint8_t* views, std::size_t n, std::uint8_t* codes);

}  // namespace kestra::frame
