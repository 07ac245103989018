// Stores of a block's results into their columns. The results of a large
// call are far larger than the caches, so that a store through the caches
// first reads each line from memory only to overwrite all of it; on x86-64
// such a call's results are written with non-temporal stores, which write
// whole lines without reading them. Smaller results are stored as usual, so
// that they are still in cache for whoever reads them next. Only where the
// values go changes, never what they are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define KESTRA_FRAME_STREAMED_STORES 1
#endif

namespace kestra::frame {

// Results of a call of this many bytes or more are streamed: about the
// last-level cache of a server, beyond which they are not kept there anyway.
inline constexpr std::size_t STREAMED_FROM = std::size_t{32} << 20;

inline bool streams_results(std::size_t bytes) noexcept { return bytes >= STREAMED_FROM; }

// Whether a column can take streamed stores: none at all, or 16-byte aligned,
// as the core's own results are.
inline bool streamable(const double* column) noexcept { return reinterpret_cast<std::uintptr_t>(column) % 16 == 0; }

// to[0, count) = from[0, count), streamed where asked; a streamed column is
// streamable and each block's start in it is an even option.
inline void store_results(double* to, const double* from, int count, bool streamed) noexcept {
#ifdef KESTRA_FRAME_STREAMED_STORES
  if (streamed) {
    int k = 0;
    for (; k + 2 <= count; k += 2) _mm_stream_pd(to + k, _mm_loadu_pd(from + k));
    if (k < count) to[k] = from[k];
    return;
  }
#else
  (void)streamed;
#endif
  std::copy_n(from, count, to);
}

// Streamed stores are not ordered with other stores: a thread fences them
// before it hands its results on (ends, or returns them).
inline void finish_streamed_stores(bool streamed) noexcept {
#ifdef KESTRA_FRAME_STREAMED_STORES
  if (streamed) _mm_sfence();
#else
  (void)streamed;
#endif
}

}  // namespace kestra::frame
