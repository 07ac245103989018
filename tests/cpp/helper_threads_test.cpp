// The helpers a call starts: each runs once and is joined when the call's
// HelperThreads goes, their stacks are kept for later calls up to a number,
// and each stack has room above a guard.
#include "helper_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kestra::frame {
namespace {

void count(const void* arg) noexcept { ++*static_cast<std::atomic<int>*>(const_cast<void*>(arg)); }

// Counts after running longer than the caller polls for its helpers' end.
void count_late(const void* arg) noexcept {
  std::this_thread::sleep_for(4 * HELPER_JOIN_POLL);
  count(arg);
}

TEST(HelperThreads, EachHelperRunsOnceAndIsJoinedWhenTheyGo) {
  for (const auto& [run, most] : {std::pair{&count, 0}, {&count, 1}, {&count, 7}, {&count, 70}, {&count_late, 3}}) {
    std::atomic<int> ran{0};
    int started = 0;
    {
      HelperThreads helpers(run, &ran, most);
      while (helpers.start()) ++started;
    }
    EXPECT_EQ(started, most);
    EXPECT_EQ(ran, most) << "every helper has ended when its HelperThreads is gone";
  }
}

#if defined(__linux__)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTRA_TEST_SANITIZED 1
#endif
#endif
#if defined(KESTRA_TEST_SANITIZED)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

void* stack_low() noexcept {
  pthread_attr_t attr;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  return low;
}

// The lowest addresses of the stacks of a call's helpers.
std::vector<void*> stacks_of_a_call(int helpers_wanted) {
  std::vector<void*> lows(static_cast<std::size_t>(helpers_wanted));
  std::atomic<std::size_t> next{0};
  struct Record {
    std::vector<void*>* lows;
    std::atomic<std::size_t>* next;
  } record{&lows, &next};
  const auto run = [](const void* arg) noexcept {
    const auto& r = *static_cast<const Record*>(arg);
    (*r.lows)[r.next->fetch_add(1)] = stack_low();
  };
  {
    HelperThreads helpers(run, &record, helpers_wanted);
    for (int t = 0; t < helpers_wanted; ++t) EXPECT_TRUE(helpers.start());
  }
  std::sort(lows.begin(), lows.end());
  return lows;
}

TEST(HelperThreads, StacksAreKeptForLaterCallsUpToTheirNumber) {
  const std::vector<void*> first = stacks_of_a_call(7);
  EXPECT_EQ(stacks_of_a_call(7), first) << "a second call runs on the stacks of the first";
  EXPECT_GE(kept_helper_stacks(), 7u);
  stacks_of_a_call(static_cast<int>(KEPT_HELPER_STACKS) + 6);
  EXPECT_EQ(kept_helper_stacks(), KEPT_HELPER_STACKS) << "stacks beyond the number kept are freed";
}

// Writes to the byte just below the helper's stack, which must be its guard
// rather than memory of anything else.
void write_below_stack(const void*) noexcept { *(static_cast<volatile unsigned char*>(stack_low()) - 1) = 0; }

// The room below a helper's first frame is HELPER_STACK_BYTES less the few
// frames that start it, whatever the size of the thread-local storage above
// it (most of a megabyte under ThreadSanitizer).
TEST(HelperThreads, EachHelperHasItsRoomBelowItsThreadLocalStorage) {
  std::atomic<std::size_t> least{SIZE_MAX};
  const auto run = [](const void* arg) noexcept {
    auto& least = *static_cast<std::atomic<std::size_t>*>(const_cast<void*>(arg));
    unsigned char here = 0;
    const std::size_t room = reinterpret_cast<std::uintptr_t>(&here) - reinterpret_cast<std::uintptr_t>(stack_low());
    std::size_t seen = least.load();
    while (room < seen && !least.compare_exchange_weak(seen, room)) {
    }
  };
  {
    HelperThreads helpers(run, &least, 4);
    for (int t = 0; t < 4; ++t) ASSERT_TRUE(helpers.start());
  }
  EXPECT_GE(least.load(), HELPER_STACK_BYTES - (std::size_t{32} << 10));
}

// A fork while another thread holds the kept stacks' lock waits for it, so
// that the child can start helpers of its own instead of waiting for ever on
// a lock whose holder it does not have.
TEST(HelperThreads, AForkLeavesTheChildAbleToStartHelpers) {
  // ThreadSanitizer ends a child of a threaded process that starts threads.
  if (SANITIZED) GTEST_SKIP() << "a sanitizer's runtime and fork";
  std::atomic<bool> held{false};
  std::thread holder([&held] {
    const std::lock_guard lock(kept_stacks_lock());
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  while (!held) std::this_thread::yield();
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);  // a child that hangs is ended, and the parent sees it
    std::atomic<int> ran{0};
    {
      HelperThreads helpers(&count, &ran, 1);
      if (!helpers.start()) _exit(2);
    }
    _exit(ran == 1 ? 0 : 3);
  }
  holder.join();
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(HelperThreadsDeathTest, AHelperThatOverrunsItsStackFaultsOnItsGuard) {
  // A sanitizer reports the fault this test expects, and its run counts every report.
  if (SANITIZED) GTEST_SKIP() << "the sanitizers report the fault";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        HelperThreads helpers(&write_below_stack, nullptr, 1);
        helpers.start();
      },
      "");
}
#endif

}  // namespace
}  // namespace kestra::frame
