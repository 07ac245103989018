// Arrow's C data interface (its stream, arrays and schemas, as the Arrow
// project specifies them for any producer and consumer), and the kinds of a
// stream of string arrays. pyarrow and polars hand their strings over this
// way, chunk by chunk and without a copy; polars without pyarrow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Guarded by the names the interface gives, so that another header that
// defines the same structs (Arrow's, nanoarrow's) can stand beside this.
extern "C" {
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE
struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  std::int64_t flags;
  std::int64_t n_children;
  ArrowSchema** children;
  ArrowSchema* dictionary;
  void (*release)(ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  std::int64_t length;
  std::int64_t null_count;
  std::int64_t offset;
  std::int64_t n_buffers;
  std::int64_t n_children;
  const void** buffers;
  ArrowArray** children;
  ArrowArray* dictionary;
  void (*release)(ArrowArray*);
  void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE
struct ArrowArrayStream {
  int (*get_schema)(ArrowArrayStream*, ArrowSchema* out);
  int (*get_next)(ArrowArrayStream*, ArrowArray* out);
  const char* (*get_last_error)(ArrowArrayStream*);
  void (*release)(ArrowArrayStream*);
  void* private_data;
};
#endif  // ARROW_C_STREAM_INTERFACE
}

namespace kestra::frame {

// The KindCode of every string the stream holds, appended to codes, a null
// as missing. Strings are "u", "U" or "vu" (Arrow's string, large string and
// string view). Returns false with error set where the stream fails, holds
// something else, or an array is plainly malformed (offsets that fall, too
// few buffers, lengths beyond any memory); the interface gives no buffer's
// size, so offsets that rise past the data cannot be told. The stream itself
// stays the caller's to release.
bool kind_codes_arrow_stream(ArrowArrayStream& stream, std::vector<std::uint8_t>& codes, std::string& error);

}  // namespace kestra::frame
