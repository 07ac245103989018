// The batch's allocator: arrays of 2 MiB and more come from whole, aligned
// huge pages and go back the way they came (ASan, in scripts/sanitize,
// reports an aligned allocation freed as an ordinary one); smaller arrays use
// the heap; a count whose size in bytes would wrap is refused.
#include "huge_page_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace kestra {
namespace {

template <class T>
void fill_and_check(std::size_t n) {
  std::vector<T, HugePageAllocator<T>> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<T>(i);
  const auto address = reinterpret_cast<std::uintptr_t>(values.data());
  if (n * sizeof(T) >= HUGE_PAGE_BYTES) {
    EXPECT_EQ(address % HUGE_PAGE_BYTES, 0u) << n << " items";
  }
  EXPECT_EQ(values[n - 1], static_cast<T>(n - 1));
}

TEST(HugePageAllocator, ArraysOnEitherSideOfTheThresholdAreUsableAndFreedAlike) {
  for (std::size_t bytes : {HUGE_PAGE_BYTES - 8, HUGE_PAGE_BYTES, 3 * HUGE_PAGE_BYTES + 8}) {
    fill_and_check<double>(bytes / sizeof(double));
    fill_and_check<std::uint8_t>(bytes);
  }
}

TEST(HugePageAllocator, ASizeThatWouldWrapIsRefused) {
  HugePageAllocator<double> allocator;
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  EXPECT_THROW((void)allocator.allocate(most / sizeof(double)), std::bad_alloc);
  EXPECT_THROW((void)allocator.allocate(most / sizeof(double) - HUGE_PAGE_BYTES + 1), std::bad_alloc);
}

}  // namespace
}  // namespace kestra
