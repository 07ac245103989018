// The engine under allocation failure: for every allocation a call makes,
// failing exactly that one must end the call with std::bad_alloc and leave
// nothing allocated behind.
#include <gtest/gtest.h>

#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "implied_vol.h"

namespace {

// Counting replacements of the global allocation functions. While armed, the
// allocation numbered fail_at (from 0) fails; live counts what is not freed.
long allocations = 0;
long fail_at = -1;
long live = 0;
bool armed = false;

// Windows has no aligned_alloc: its C library aligns with _aligned_malloc,
// whose blocks only _aligned_free may free.
void* aligned_block(std::size_t size, std::size_t alignment) {
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
#if defined(_WIN32)
  return _aligned_malloc(rounded, alignment);
#else
  return std::aligned_alloc(alignment, rounded);
#endif
}

void free_aligned_block(void* p) {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

void* counted_allocation(std::size_t size, std::size_t alignment) {
  if (armed && allocations++ == fail_at) throw std::bad_alloc();
  void* p = alignment > 0 ? aligned_block(size, alignment) : std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  if (armed) ++live;
  return p;
}

void counted_free(void* p, bool aligned) {
  if (p && armed) --live;
  if (aligned) {
    free_aligned_block(p);
  } else {
    std::free(p);
  }
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return counted_allocation(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { counted_free(p, false); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p, false); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p, true); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p, true); }

namespace kestra {
namespace {

struct Inputs {
  FloatArray spot, strike, tte, rate, price;
  StringArray kinds;
};

Inputs batch(std::size_t n) {
  Inputs in;
  for (std::size_t i = 0; i < n; ++i) {
    in.spot.push_back(100.0);
    in.strike.push_back(80.0 + static_cast<double>(i));
    in.tte.push_back(1.0);
    in.rate.push_back(0.01);
    in.price.push_back(10.0);
    in.kinds.push_back(i % 2 ? "put" : "call");
  }
  return in;
}

TEST(AllocationFailure, EveryAllocationOfACallMayFailWithoutLeaking) {
  // The seven input buffers (five arrays, the kinds' text and offsets) belong
  // to the call, so after it they are gone whatever happened; the result is
  // the only thing that may be left.
  constexpr long INPUT_BUFFERS = 7;
  long succeeded_at = -1;
  for (long k = 0; k < 64 && succeeded_at < 0; ++k) {
    Inputs in = batch(20);
    std::optional<EngineOutcome> out;
    allocations = 0;
    live = 0;
    fail_at = k;
    armed = true;
    try {
      out.emplace(implied_vol_py(std::move(in.spot), std::move(in.strike), std::move(in.tte), std::move(in.rate),
                                 std::move(in.price), std::move(in.kinds)));
    } catch (const std::bad_alloc&) {
    }
    armed = false;
    if (out) {
      ASSERT_TRUE(out->has_value());
      EXPECT_EQ((*out)->size(), 20u);
      EXPECT_EQ(live, 1 - INPUT_BUFFERS) << "allocation " << k;
      succeeded_at = k;
    } else {
      EXPECT_EQ(live, -INPUT_BUFFERS) << "allocation " << k;
    }
  }
  // put_flags and results: the call fails at either, then succeeds.
  EXPECT_EQ(succeeded_at, 2);
}

}  // namespace
}  // namespace kestra
