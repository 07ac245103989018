#include "helper_threads.h"

#include <mutex>
#include <system_error>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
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

std::size_t whole_pages(std::size_t bytes) noexcept {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// HELPER_GUARD_BYTES in whole pages, of whatever size the system's are.
std::size_t guard_bytes() noexcept {
  static const std::size_t guard = whole_pages(HELPER_GUARD_BYTES);
  return guard;
}

// The C library places a thread's static thread-local storage at the top of
// a stack it is given, so each stack has that much more than
// HELPER_STACK_BYTES, as the library's own stacks do. glibc says how much
// through __pthread_get_minstack (its storage, a page and PTHREAD_STACK_MIN);
// elsewhere the storage is small or kept apart from the stack.
std::size_t stack_bytes() noexcept {
  static const std::size_t bytes = [] {
    std::size_t extra = 0;
    using MinStack = std::size_t (*)(const pthread_attr_t*);
    if (void* symbol = dlsym(RTLD_DEFAULT, "__pthread_get_minstack")) {
      pthread_attr_t attr;
      if (pthread_attr_init(&attr) == 0) {
        extra = reinterpret_cast<MinStack>(symbol)(&attr);
        pthread_attr_destroy(&attr);
      }
    }
    return whole_pages(HELPER_STACK_BYTES + extra);
  }();
  return bytes;
}

class Stacks;
Stacks& stacks();

// Stacks of stack_bytes(), each above its guard, kept for reuse.
class Stacks {
 public:
  Stacks() {
    kept_.reserve(KEPT_HELPER_STACKS);
    // A fork waits until no thread holds the lock, so that the child, whose
    // only thread is the one that forked, never finds it held by a thread it
    // does not have.
    pthread_atfork([] { stacks().mutex_.lock(); }, [] { stacks().mutex_.unlock(); }, [] { stacks().mutex_.unlock(); });
  }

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
    const std::size_t guard = guard_bytes(), bytes = stack_bytes();
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_STACK)
    flags |= MAP_STACK;
#endif
    void* block = mmap(nullptr, guard + bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Stacks grow down on every target this is built for, so the guard goes
    // below the stack.
    if (mprotect(block, guard, PROT_NONE) != 0) {
      munmap(block, guard + bytes);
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
    munmap(static_cast<unsigned char*>(stack) - guard, guard + stack_bytes());
  }

  std::size_t kept() const noexcept {
    const std::lock_guard lock(mutex_);
    return kept_.size();
  }

  std::mutex& mutex() noexcept { return mutex_; }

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

// Joins the thread, polling for its end while the clock is before until,
// then waiting for it.
void join(pthread_t id, std::chrono::steady_clock::time_point until) noexcept {
#if defined(__linux__)
  while (std::chrono::steady_clock::now() < until) {
    if (pthread_tryjoin_np(id, nullptr) == 0) return;
    sched_yield();  // a thread waiting for this core runs first
  }
#else
  (void)until;
#endif
  pthread_join(id, nullptr);
}

}  // namespace

HelperThreads::~HelperThreads() {
  // The helpers end within a chunk of the caller, as they share out the last
  // chunks. A caller that waits for them asleep leaves its core idle, and a
  // virtual machine then halts it: waking it when the last helper ends costs
  // tens of microseconds, as much as the wait itself. So it polls first.
  const auto until = std::chrono::steady_clock::now() + HELPER_JOIN_POLL;
  for (const Started& t : threads_) {
    join(t.id, until);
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
  int failed = pthread_attr_setstack(&attr, stack, stack_bytes());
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

std::mutex& kept_stacks_lock() { return stacks().mutex(); }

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
