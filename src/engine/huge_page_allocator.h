// Allocator for the batch's big arrays. Memory for an array of several
// megabytes is asked for in whole, aligned 2 MiB huge pages where the kernel
// offers them (transparent huge pages in "madvise" mode): a fresh array is
// written once, and taking a page fault per 2 MiB rather than per 4 KiB makes
// filling it several times cheaper. Small arrays use the ordinary heap.
#pragma once

#include <cstddef>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestra {

inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T) - HUGE_PAGE_BYTES) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < HUGE_PAGE_BYTES) return static_cast<T*>(::operator new(bytes));
    const std::size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    void* p = ::operator new(rounded, std::align_val_t{HUGE_PAGE_BYTES});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(p, rounded, MADV_HUGEPAGE);  // advice only: if it fails, nothing changes
#endif
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < HUGE_PAGE_BYTES) {
      ::operator delete(p);
    } else {
      ::operator delete(p, std::align_val_t{HUGE_PAGE_BYTES});
    }
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace kestra
