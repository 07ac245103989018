// The threads a call starts to share its work, every one joined before the
// call returns. Where POSIX threads are had, each runs on a stack kept from an
// earlier call. A thread on a stack of the C library's making costs it a
// mapping when it starts, and when it ends the advice to drop that stack's
// pages, and for stacks beyond its cache an unmapping: each takes the
// process's memory-map lock, and the last two interrupt the threads still
// running to flush their TLBs. For a call of a few milliseconds on several
// threads that is a part worth having back.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <thread>
#else
#include <pthread.h>
#endif

namespace kestra::frame {

// Each helper's stack below the C library's thread-local storage, which is
// placed at its top. The core's work keeps some tens of kilobytes on it; the
// rest leaves room for sanitizers' larger frames.
inline constexpr std::size_t HELPER_STACK_BYTES = std::size_t{1} << 20;
// The inaccessible region below each stack: larger than any frame of the
// core's (its gathering buffers take some 14 KiB), so that an overrun faults
// on it instead of stepping over it into other memory.
inline constexpr std::size_t HELPER_GUARD_BYTES = std::size_t{64} << 10;
// Stacks kept for later calls; a call that needs more makes them and frees
// those beyond this number when it ends.
inline constexpr std::size_t KEPT_HELPER_STACKS = 64;

// How long a caller polls for its helpers' end before it waits for them
// asleep: a few of the smallest chunks' time.
inline constexpr std::chrono::microseconds HELPER_JOIN_POLL{500};

class HelperThreads {
 public:
  using Run = void (*)(const void*) noexcept;

  // Helpers that will run run(arg), at most most of them.
  HelperThreads(Run run, const void* arg, int most);
  // Joins every helper started.
  ~HelperThreads();
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

  // Starts one more helper; false where no thread, or no stack for it, can be
  // had, or most are running.
  bool start() noexcept;

 private:
  Run run_;
  const void* arg_;
  std::size_t most_;
#if defined(_WIN32)
  std::vector<std::thread> threads_;
#else
  struct Started {
    pthread_t id;
    void* stack;
  };
  static void* thread_main(void* self) noexcept;
  std::vector<Started> threads_;
#endif
};

// The stacks kept for helpers now (0 where stacks are not kept).
std::size_t kept_helper_stacks();

#if !defined(_WIN32)
// The lock over the kept stacks, which a fork waits for (for tests).
std::mutex& kept_stacks_lock();
#endif

}  // namespace kestra::frame
