// The memory kept for results: large blocks come back for results of about
// their size, small ones never stay, and the limit holds whatever is given
// back.
#include "result_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace kestra::frame {
namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;
constexpr std::size_t LIMIT = 256 * MIB;

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % RESULT_ALIGNMENT == 0; }

TEST(ResultMemory, ALargeBlockComesBackForAResultOfAboutItsSize) {
  struct Case {
    std::size_t given, asked;
    bool reused;
  };
  const std::vector<Case> cases{
      {8 * MIB, 8 * MIB, true},         {8 * MIB, 7 * MIB, true},
      {8 * MIB, 8 * MIB + 1, false},    {8 * MIB, 6 * MIB, false},
      {KEPT_FROM, KEPT_FROM, true},     {KEPT_FROM - 64, KEPT_FROM - 64, false},  // never kept
      {8 * MIB + 5, 8 * MIB + 5, true},
  };
  for (const Case& c : cases) {
    ResultMemory memory(LIMIT);
    void* first = memory.take(c.given);
    ASSERT_TRUE(aligned(first));
    std::memset(first, 0x5a, c.given);
    memory.give_back(first);
    EXPECT_EQ(memory.kept_bytes() != 0, c.given >= KEPT_FROM) << c.given;
    void* second = memory.take(c.asked);
    EXPECT_TRUE(aligned(second));
    if (c.given >= KEPT_FROM) {
      // The heap may hand a freed small block back too: only a kept one's
      // return is the pool's.
      EXPECT_EQ(second == first, c.reused) << c.given << " then " << c.asked;
      EXPECT_EQ(memory.kept_bytes() == 0, c.reused) << c.given << " then " << c.asked;
    }
    std::memset(second, 0xa5, c.asked);  // the whole of it is the result's (AddressSanitizer checks)
    memory.give_back(second);
  }
}

TEST(ResultMemory, TheSmallestFittingBlockIsTaken) {
  ResultMemory memory(LIMIT);
  void* large = memory.take(10 * MIB);
  void* small = memory.take(8 * MIB);
  memory.give_back(large);
  memory.give_back(small);
  void* first = memory.take(8 * MIB);
  void* second = memory.take(8 * MIB);
  EXPECT_EQ(first, small);
  EXPECT_EQ(second, large);
  EXPECT_EQ(memory.kept_bytes(), 0u);
  memory.give_back(first);
  memory.give_back(second);
}

TEST(ResultMemory, TheLimitHoldsAndTheLongestKeptGoesFirst) {
  ResultMemory memory(20 * MIB);
  std::vector<void*> blocks;
  for (int i = 0; i < 3; ++i) blocks.push_back(memory.take(8 * MIB));
  for (void* b : blocks) memory.give_back(b);
  EXPECT_EQ(memory.kept_bytes(), 16 * MIB);  // the first went to make room for the third
  void* again = memory.take(8 * MIB);
  EXPECT_NE(again, blocks[0]);
  memory.give_back(again);
  memory.set_limit(0);
  EXPECT_EQ(memory.kept_bytes(), 0u);
  void* b = memory.take(2 * MIB);
  memory.give_back(b);
  EXPECT_EQ(memory.kept_bytes(), 0u);  // a limit of 0 keeps nothing
  memory.set_limit(4 * MIB);
  memory.give_back(memory.take(8 * MIB));  // larger than the whole limit
  EXPECT_EQ(memory.kept_bytes(), 0u);
}

TEST(ResultMemory, ManyBlocksNeverOverflowItsSlots) {
  ResultMemory memory(1024 * MIB);
  std::vector<void*> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(memory.take(KEPT_FROM));
  for (void* b : blocks) memory.give_back(b);
  const std::size_t kept = memory.kept_bytes();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 40 * KEPT_FROM);
  EXPECT_EQ(kept % KEPT_FROM, 0u);
}

TEST(ResultMemory, MemoryUnusedForItsTimeIsFreedAtTheNextTakeOrGiveBack) {
  ResultMemory kept_a_while(LIMIT, std::chrono::hours(1));
  ResultMemory kept_no_time(LIMIT, std::chrono::seconds(0));
  for (ResultMemory* memory : {&kept_a_while, &kept_no_time}) {
    memory->give_back(memory->take(8 * MIB));
    void* other = memory->take(64);  // a small result looks at the time too
    EXPECT_EQ(memory->kept_bytes(), memory == &kept_a_while ? 8 * MIB : 0u);
    memory->give_back(other);
  }
}

TEST(ResultMemory, ThreadsTakeAndGiveBackAtOnce) {
  // Python threads free results and start calls at once (ThreadSanitizer
  // checks the sharing): each block stays its taker's until given back.
  ResultMemory memory(12 * MIB);
  std::vector<std::jthread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::size_t bytes = KEPT_FROM * static_cast<std::size_t>(1 + (t + i) % 3);
        auto* block = static_cast<unsigned char*>(memory.take(bytes));
        block[0] = block[bytes - 1] = static_cast<unsigned char>(t);
        std::this_thread::yield();
        if (block[0] != t || block[bytes - 1] != t) ++wrong;
        memory.give_back(block);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(memory.kept_bytes(), 12 * MIB);
}

TEST(ResultMemory, SizesNoObjectCanHaveAreRefused) {
  ResultMemory memory(LIMIT);
  EXPECT_THROW((void)memory.take(static_cast<std::size_t>(-1)), std::bad_alloc);
  EXPECT_THROW((void)memory.take(static_cast<std::size_t>(-1) / 2), std::bad_alloc);
  memory.give_back(nullptr);
  EXPECT_EQ(memory.kept_bytes(), 0u);
}

}  // namespace
}  // namespace kestra::frame
