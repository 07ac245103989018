// Memory for a large result. Fresh pages cost a fault each the first time they
// are written, which for tens of megabytes of 4 KiB pages is a good part of a
// call; where the system offers transparent huge pages on request, the
// result asks for them, as NumPy does for its own arrays of 4 MiB or more.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestra::frame {

inline constexpr std::size_t HUGE_PAGES_FROM = std::size_t{1} << 22;

// Advice only: nothing changes if the kernel declines it.
inline void advise_huge_pages(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes < HUGE_PAGES_FROM) return;
  constexpr std::uintptr_t page = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  if (first - start >= bytes) return;
  madvise(reinterpret_cast<void*>(first), bytes - (first - start), MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace kestra::frame
