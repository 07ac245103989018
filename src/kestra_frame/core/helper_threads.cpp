#include "helper_threads.h"

#include <mutex>
#include <system_error>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kestra::frame {

#if defined(_WIN32)

HelperThreads::~HelperThreads() {
  for (std::thread& t : threads_) t.join();
}

bool HelperThreads::start() noexcept {
  if (threads_.size() == most_) return false;
  try {
    threads_.emplace_back([this] { run_(arg_); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

std::size_t kept_helper_stacks() { return 0; }

#else

namespace {

// HELPER_GUARD_BYTES in whole pages, of whatever size the system's are.
std::size_t guard_bytes() noexcept {
  static const std::size_t guard = [] {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (HELPER_GUARD_BYTES + page - 1) / page * page;
  }();
  return guard;
}

// Stacks of HELPER_STACK_BYTES, each above its guard, kept for reuse.
class Stacks {
 public:
  Stacks() { kept_.reserve(KEPT_HELPER_STACKS); }

  // The lowest usable byte of a stack, or nullptr where none can be had.
  void* take() noexcept {
    {
      const std::lock_guard lock(mutex_);
      if (!kept_.empty()) {
        void* stack = kept_.back();
        kept_.pop_back();
        return stack;
      }
    }
    const std::size_t guard = guard_bytes();
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_STACK)
    flags |= MAP_STACK;
#endif
    void* block = mmap(nullptr, guard + HELPER_STACK_BYTES, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Stacks grow down on every target this is built for, so the guard goes
    // below the stack.
    if (mprotect(block, guard, PROT_NONE) != 0) {
      munmap(block, guard + HELPER_STACK_BYTES);
      return nullptr;
    }
    return static_cast<unsigned char*>(block) + guard;
  }

  void give_back(void* stack) noexcept {
    {
      const std::lock_guard lock(mutex_);
      if (kept_.size() < KEPT_HELPER_STACKS) {
        kept_.push_back(stack);  // within the capacity reserved: cannot throw
        return;
      }
    }
    const std::size_t guard = guard_bytes();
    munmap(static_cast<unsigned char*>(stack) - guard, guard + HELPER_STACK_BYTES);
  }

  std::size_t kept() const noexcept {
    const std::lock_guard lock(mutex_);
    return kept_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<void*> kept_;
};

// Never destroyed, so that a call still running on another thread while the
// process exits keeps its stacks.
Stacks& stacks() {
  static Stacks* const instance = new Stacks;
  return *instance;
}

}  // namespace

HelperThreads::~HelperThreads() {
  for (const Started& t : threads_) {
    pthread_join(t.id, nullptr);
    stacks().give_back(t.stack);
  }
}

void* HelperThreads::thread_main(void* self) noexcept {
  const auto* helpers = static_cast<const HelperThreads*>(self);
  helpers->run_(helpers->arg_);
  return nullptr;
}

bool HelperThreads::start() noexcept {
  if (threads_.size() == most_) return false;
  void* stack = stacks().take();
  if (stack == nullptr) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    stacks().give_back(stack);
    return false;
  }
  pthread_t id;
  int failed = pthread_attr_setstack(&attr, stack, HELPER_STACK_BYTES);
  if (failed == 0) failed = pthread_create(&id, &attr, &thread_main, this);
  pthread_attr_destroy(&attr);
  if (failed != 0) {
    stacks().give_back(stack);
    return false;
  }
  threads_.push_back({id, stack});  // within the capacity reserved: cannot throw
  return true;
}

std::size_t kept_helper_stacks() { return stacks().kept(); }

#endif

HelperThreads::HelperThreads(Run run, const void* arg, int most)
    : run_(run), arg_(arg), most_(most > 0 ? static_cast<std::size_t>(most) : 0) {
#if !defined(_WIN32)
  // The kept stacks are made here, where an exception can still reach the
  // call's caller; start only takes from them.
  stacks();
#endif
  threads_.reserve(most_);
}

}  // namespace kestra::frame
