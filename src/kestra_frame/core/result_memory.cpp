/*
 * Hands out aligned memory for results and keeps large freed blocks for reuse. take tries the kept
 * blocks before allocating, and give_back keeps or frees a block by the capacity in its header.
 * kept_, count_ and kept_bytes_ change together under mutex_, which trim, drop_unused and
 * drop_longest_kept leave to their callers to lock.
 */
#include "result_memory.h"

#include <cstdint>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestra::frame {
namespace {

// Each block starts with a header of one cache line that records its
// capacity, so that give_back needs only the result's address.
constexpr std::size_t HEADER = RESULT_ALIGNMENT;
// Large blocks are made in whole steps, so that results of nearly one size
// find each other's memory.
constexpr std::size_t STEP = std::size_t{1} << 16;

// Valid only for addresses that allocate returned.
std::size_t& capacity_of(void* data) noexcept {
  return *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(data) - HEADER);
}

void* allocate(std::size_t capacity) {
  // No object may be larger than PTRDIFF_MAX bytes.
  constexpr auto most = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) - HEADER;
  if (capacity > most) throw std::bad_array_new_length();
  void* block = ::operator new(HEADER + capacity, std::align_val_t{RESULT_ALIGNMENT});
  void* data = static_cast<unsigned char*>(block) + HEADER;
  capacity_of(data) = capacity;
  return data;
}

void release(void* data) noexcept {
  ::operator delete(static_cast<unsigned char*>(data) - HEADER, std::align_val_t{RESULT_ALIGNMENT});
}

}  // namespace

ResultMemory::~ResultMemory() { trim(0); }

void* ResultMemory::take(std::size_t bytes) {
  if (void* kept = take_kept(bytes)) return kept;
  if (bytes < KEPT_FROM) return allocate(bytes);
  // Rounds up to whole steps: 1,100,000 bytes become 17 steps, 1,114,112. A size whose rounding
  // would wrap stays as it is, for allocate to refuse.
  const std::size_t capacity = bytes <= static_cast<std::size_t>(-1) - STEP ? (bytes + STEP - 1) / STEP * STEP : bytes;
  void* data = nullptr;
  try {
    data = allocate(capacity);
  } catch (const std::bad_array_new_length&) {
    // Freeing kept memory cannot help an impossible size. This handler must come first, since the
    // type derives from std::bad_alloc.
    throw;
  } catch (const std::bad_alloc&) {
    {
      const std::lock_guard lock(mutex_);
      // With nothing kept, a retry has nothing to gain.
      if (count_ == 0) throw;
      trim(0);
    }
    data = allocate(capacity);
  }
  advise_huge_pages(data, capacity);
  return data;
}

void* ResultMemory::take_kept(std::size_t bytes) noexcept {
  const std::lock_guard lock(mutex_);
  drop_unused(Clock::now());
  // Checked after drop_unused, so that small requests also free expired memory.
  if (bytes < KEPT_FROM) return nullptr;
  // For 4,000,000 bytes, blocks up to 5,000,000 qualify; best == count_ means none found.
  const std::size_t most = bytes + bytes / 4;
  std::size_t best = count_;
  for (std::size_t i = 0; i < count_; ++i) {
    const std::size_t capacity = kept_[i].capacity;
    if (capacity >= bytes && capacity <= most && (best == count_ || capacity < kept_[best].capacity)) best = i;
  }
  if (best == count_) return nullptr;
  void* data = kept_[best].data;
  kept_bytes_ -= kept_[best].capacity;
  // Closing the gap in order keeps the longest kept first, as drop_unused and trim rely on.
  for (std::size_t i = best + 1; i < count_; ++i) kept_[i - 1] = kept_[i];
  --count_;
  return data;
}

void ResultMemory::give_back(void* data) noexcept {
  if (data == nullptr) return;
  const std::size_t capacity = capacity_of(data);
  {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    drop_unused(now);
    if (capacity >= KEPT_FROM && capacity <= limit_) {
      // Makes room before adding: under a limit of 10 MiB, a 4 MiB block leaves at most 6 MiB of
      // older ones. The check above keeps the subtraction from wrapping.
      trim(limit_ - capacity);
      if (count_ == kept_.size()) drop_longest_kept(1);
      kept_[count_++] = {data, capacity, now};
      kept_bytes_ += capacity;
      return;
    }
  }
  release(data);
}

void ResultMemory::set_limit(std::size_t limit) noexcept {
  const std::lock_guard lock(mutex_);
  limit_ = limit;
  trim(limit);
}

void ResultMemory::trim(std::size_t limit) noexcept {
  std::size_t drop = 0;
  // With 4, 3 and 2 MiB kept and a limit of 5, dropping the first is enough.
  for (std::size_t left = kept_bytes_; drop < count_ && left > limit; ++drop) left -= kept_[drop].capacity;
  drop_longest_kept(drop);
}

void ResultMemory::drop_unused(Clock::time_point now) noexcept {
  // Stops at the first block still young enough; those after it were kept later.
  std::size_t drop = 0;
  while (drop < count_ && now - kept_[drop].since >= kept_for_) ++drop;
  drop_longest_kept(drop);
}

void ResultMemory::drop_longest_kept(std::size_t k) noexcept {
  for (std::size_t i = 0; i < k; ++i) {
    kept_bytes_ -= kept_[i].capacity;
    release(kept_[i].data);
  }
  // Entries left beyond the new count_ are stale and not read again.
  for (std::size_t i = k; i < count_; ++i) kept_[i - k] = kept_[i];
  count_ -= k;
}

std::size_t ResultMemory::kept_bytes() const noexcept {
  const std::lock_guard lock(mutex_);
  return kept_bytes_;
}

ResultMemory& result_memory() noexcept {
  static ResultMemory* const memory = new ResultMemory(0);
  return *memory;
}

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t HUGE_PAGES_FROM = std::size_t{1} << 22;
  if (bytes < HUGE_PAGES_FROM) return;
  constexpr std::uintptr_t page = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // madvise needs a page-aligned start, so the partial first page is skipped: an address 64 bytes
  // into a page moves up by 4032.
  const std::uintptr_t first = (start + page - 1) / page * page;
  if (first - start >= bytes) return;
  madvise(reinterpret_cast<void*>(first), bytes - (first - start), MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace kestra::frame
