#include "kinds.h"

namespace kestra {
namespace {

// Folds only 'A'..'Z'; every other byte, UTF-8 included, stays as it is.
char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_put_kind(std::string_view kind) {
  if (kind.size() == 3) {
    return fold_ascii(kind[0]) == 'p' && fold_ascii(kind[1]) == 'u' && fold_ascii(kind[2]) == 't';
  }
  return kind.size() == 1 && fold_ascii(kind[0]) == 'p';
}

}  // namespace kestra
