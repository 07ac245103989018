// Memory for results. A fresh page costs a fault, and the kernel's zeroing,
// the first time it is written: for the tens of megabytes of a large call's
// results that is a good part of the call, and the part that more threads do
// not shorten. So the memory of a large result, once NumPy frees it, is kept
// for a later result of about its size, up to a limit, as the allocators of
// Arrow and polars keep theirs; smaller results come from the heap, which
// reuses their memory anyway.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>

namespace kestra::frame {

// Results of this size or more are kept once freed; smaller ones go back to
// the heap.
inline constexpr std::size_t KEPT_FROM = std::size_t{1} << 20;
// Every result starts on a cache line.
inline constexpr std::size_t RESULT_ALIGNMENT = 64;
// Memory unused this long is freed at the next result taken or given back,
// so that a process that has moved on does not hold it for good.
inline constexpr std::chrono::steady_clock::duration KEPT_FOR = std::chrono::seconds(10);

class ResultMemory {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ResultMemory(std::size_t limit, Clock::duration kept_for = KEPT_FOR) noexcept
      : limit_(limit), kept_for_(kept_for) {}
  ~ResultMemory();
  ResultMemory(const ResultMemory&) = delete;
  ResultMemory& operator=(const ResultMemory&) = delete;

  // Memory for bytes, RESULT_ALIGNMENT-aligned: kept memory of at least that
  // size and at most a quarter more, the smallest such, or new memory; where
  // none can be had, all that is kept is freed and the allocation tried once
  // more, since no other allocator can reach it. Throws std::bad_alloc.
  void* take(std::size_t bytes);
  // Memory from take, kept if it is large and fits under the limit (the
  // memory kept longest goes first to make room), freed otherwise.
  void give_back(void* data) noexcept;
  // A new limit; what is kept beyond it is freed. 0 keeps nothing.
  void set_limit(std::size_t limit) noexcept;
  std::size_t kept_bytes() const noexcept;

 private:
  struct Kept {
    void* data = nullptr;
    std::size_t capacity = 0;
    Clock::time_point since{};
  };
  // Kept memory for bytes, or nullptr; frees what has gone unused first.
  void* take_kept(std::size_t bytes) noexcept;
  // Frees what has been kept longer than kept_for_.
  void drop_unused(Clock::time_point now) noexcept;
  // Frees the memory kept longest until no more than limit is kept.
  void trim(std::size_t limit) noexcept;
  // Frees kept_[0, k).
  void drop_longest_kept(std::size_t k) noexcept;

  mutable std::mutex mutex_;
  std::array<Kept, 16> kept_{};  // kept_[0, count_), the longest kept first
  std::size_t count_ = 0;
  std::size_t kept_bytes_ = 0;
  std::size_t limit_;
  Clock::duration kept_for_;
};

// The process's own, which the module's results use. It keeps nothing until
// the package sets its limit. It is never destroyed, so that arrays freed
// while the interpreter shuts down still find it.
ResultMemory& result_memory() noexcept;

// Advice only, on Linux: huge pages for a region of 4 MiB or more, as NumPy
// asks for its own large arrays. Nothing changes if the kernel declines it.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace kestra::frame
