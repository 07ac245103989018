#include "arrow_stream.h"

#include <cstdint>
#include <cstring>

#include "kind_codes.h"

namespace kestra::frame {
namespace {

// Releases what the producer handed over, on every path.
struct SchemaHeld {
  ArrowSchema schema{};
  ~SchemaHeld() {
    if (schema.release != nullptr) schema.release(&schema);
  }
};
struct ArrayHeld {
  ArrowArray array{};
  ~ArrayHeld() {
    if (array.release != nullptr) array.release(&array);
  }
};

enum class Layout { offsets32, offsets64, views };

bool layout_of(const char* format, Layout& layout) {
  if (std::strcmp(format, "u") == 0) {
    layout = Layout::offsets32;
  } else if (std::strcmp(format, "U") == 0) {
    layout = Layout::offsets64;
  } else if (std::strcmp(format, "vu") == 0) {
    layout = Layout::views;
  } else {
    return false;
  }
  return true;
}

// The codes of an offsets layout's n strings from start. Its data is as long
// as its last offset says: the interface gives no other length, so the
// offsets are only checked to rise (a producer such as pyarrow has checked
// the last against its data). Offsets not aligned for their type (a buffer
// sliced at an odd byte) are copied first, so that each is read whole.
template <class Offset>
bool append_utf8(const ArrowArray& a, std::size_t start, std::size_t n, std::uint8_t* out) {
  const auto* bytes = static_cast<const std::uint8_t*>(a.buffers[1]) + sizeof(Offset) * start;
  std::vector<Offset> copied;
  const auto* offsets = reinterpret_cast<const Offset*>(bytes);
  if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(Offset) != 0) {
    copied.resize(n + 1);
    std::memcpy(copied.data(), bytes, sizeof(Offset) * (n + 1));
    offsets = copied.data();
  }
  const Offset last = offsets[n];
  return last >= 0 && kind_codes_utf8(offsets, static_cast<const std::uint8_t*>(a.buffers[2]),
                                      static_cast<std::size_t>(last), n, out);
}

// One array's codes after those of the arrays before it.
bool append_codes(const ArrowArray& a, Layout layout, std::vector<std::uint8_t>& codes, std::string& error) {
  // Far beyond any memory: the views' byte offsets below cannot wrap.
  constexpr std::int64_t LARGEST = std::int64_t{1} << 56;
  if (a.length < 0 || a.offset < 0 || a.length > LARGEST || a.offset > LARGEST) {
    error = "an Arrow array of strings with a negative or impossible length or offset";
    return false;
  }
  if (a.n_buffers < (layout == Layout::views ? 2 : 3)) {
    error = "an Arrow array of strings with too few buffers";
    return false;
  }
  const auto n = static_cast<std::size_t>(a.length), start = static_cast<std::size_t>(a.offset);
  const std::size_t before = codes.size();
  codes.resize(before + n);
  std::uint8_t* out = codes.data() + before;
  if (n == 0) return true;
  bool fine = true;
  if (layout == Layout::views) {
    kind_codes_utf8_views(static_cast<const std::uint8_t*>(a.buffers[1]) + 16 * start, n, out);
  } else if (layout == Layout::offsets32) {
    fine = append_utf8<std::int32_t>(a, start, n, out);
  } else {
    fine = append_utf8<std::int64_t>(a, start, n, out);
  }
  if (!fine) {
    error = "an Arrow string array whose offsets do not rise within its data (its validate(full=True) fails)";
    return false;
  }
  const auto* validity = static_cast<const std::uint8_t*>(a.buffers[0]);
  if (a.null_count != 0 && validity != nullptr) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t bit = start + i;
      if (((validity[bit / 8] >> (bit % 8)) & 1U) == 0) out[i] = static_cast<std::uint8_t>(KindCode::missing);
    }
  }
  return true;
}

}  // namespace

bool kind_codes_arrow_stream(ArrowArrayStream& stream, std::vector<std::uint8_t>& codes, std::string& error) {
  const auto failed = [&](const char* what) {
    const char* last = stream.get_last_error != nullptr ? stream.get_last_error(&stream) : nullptr;
    error = std::string(what) + (last != nullptr && *last != '\0' ? std::string(": ") + last : std::string());
    return false;
  };
  SchemaHeld schema;
  if (stream.get_schema(&stream, &schema.schema) != 0) return failed("the Arrow stream gave no schema");
  Layout layout{};
  if (schema.schema.format == nullptr || !layout_of(schema.schema.format, layout)) {
    error =
        std::string("an Arrow stream of ") + (schema.schema.format ? schema.schema.format : "?") + ", not of strings";
    return false;
  }
  for (;;) {
    ArrayHeld next;
    if (stream.get_next(&stream, &next.array) != 0) return failed("the Arrow stream failed");
    if (next.array.release == nullptr) return true;  // the end of the stream
    if (!append_codes(next.array, layout, codes, error)) return false;
  }
}

}  // namespace kestra::frame
