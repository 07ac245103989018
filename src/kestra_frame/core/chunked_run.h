// Runs work over [0, n) in contiguous chunks of whole blocks, on the calling
// thread and up to threads - 1 threads of its own, which take the next chunk
// as they finish one. Chunks shrink as the options run out, so that the
// threads finish close together. Every thread is joined before the function
// returns. Each option's result depends on its own inputs only, so how the
// chunks fall to threads changes no value.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "helper_threads.h"
#include "lane_block.h"

namespace kestra::frame {

// The largest chunk: a fraction of a millisecond of one core's work, against
// some tens of microseconds to start a thread.
inline constexpr std::size_t CHUNK_OPTIONS = 8192;
// The smallest, but for the last: the end of a call is taken in chunks this
// small, so that a thread that takes the last whole chunk does not run on
// alone for long.
inline constexpr std::size_t SMALLEST_CHUNK = 1024;
static_assert(CHUNK_OPTIONS % BLOCK_LANES == 0 && SMALLEST_CHUNK % BLOCK_LANES == 0);

// The chunk to take with left options left on wanted threads: half an even
// share of them, in whole blocks, from SMALLEST_CHUNK to CHUNK_OPTIONS.
inline std::size_t chunk_for(std::size_t left, int wanted) {
  if (wanted <= 1) return CHUNK_OPTIONS;  // one thread has no other to wait for
  const std::size_t share = left / (2 * static_cast<std::size_t>(wanted));
  const std::size_t size = std::clamp(share, SMALLEST_CHUNK, CHUNK_OPTIONS);
  return (size + BLOCK_LANES - 1) / BLOCK_LANES * BLOCK_LANES;
}

// The threads a call of n options uses: no more than it has chunks, so that a
// call of fewer than two chunks stays on the calling thread.
inline int threads_for(std::size_t n, int threads) {
  const std::size_t chunks = (n + CHUNK_OPTIONS - 1) / CHUNK_OPTIONS;
  return static_cast<int>(std::clamp<std::size_t>(chunks, 1, static_cast<std::size_t>(std::max(threads, 1))));
}

// work(begin, end) must not throw: it runs on threads that have no caller to
// hand an exception to.
template <class Work>
void for_each_chunk(std::size_t n, int threads, const Work& work) {
  static_assert(noexcept(work(std::size_t{}, std::size_t{})));
  const int wanted = threads_for(n, threads);
  std::atomic<std::size_t> next{0};
  const auto take_chunks = [&]() noexcept {
    std::size_t begin = next.load(std::memory_order_relaxed);
    while (begin < n) {
      const std::size_t size = chunk_for(n - begin, wanted);
      // On failure begin is reloaded with where the next chunk now starts.
      if (!next.compare_exchange_weak(begin, begin + size, std::memory_order_relaxed)) continue;
      work(begin, std::min(n, begin + size));
      begin = next.load(std::memory_order_relaxed);
    }
  };
  if (wanted == 1) {
    take_chunks();
    return;
  }
  using TakeChunks = decltype(take_chunks);
  const HelperThreads::Run run = [](const void* take) noexcept { (*static_cast<const TakeChunks*>(take))(); };
  // Declared after what they read, so that they are joined before it goes.
  HelperThreads helpers(run, &take_chunks, wanted - 1);
  for (int t = 1; t < wanted; ++t) {
    if (!helpers.start()) break;  // no more threads to be had: the ones running share the work
  }
  take_chunks();
}

}  // namespace kestra::frame
