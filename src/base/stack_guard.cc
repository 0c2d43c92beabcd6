#include "base/stack_guard.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace morvith::base {

namespace detail {

constinit thread_local uintptr_t tStackLimit = 0;

// Enough for the frames between two checks and for building the error that ends the walk.
constexpr uintptr_t kReserve = 256 * 1024;

uintptr_t ComputeStackLimit() {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  pthread_attr_t attr;
  void* base = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
  }
  uintptr_t low = reinterpret_cast<uintptr_t>(base);
  // Without a usable answer, assume one megabyte below the first frame that asked.
  tStackLimit =
      (!base || size == 0 || low >= here) ? here - 1024 * 1024 + kReserve : low + kReserve;
  return tStackLimit;
}

}  // namespace detail

namespace {

// Virtual size only: pages are committed as the recursion reaches them.
constexpr size_t kLargeStack = size_t{512} * 1024 * 1024;

struct Job {
  const std::function<int()>* fn;
  int result = 0;
};

// A deep recursion touches its stack pages one after the other, and a first touch of a page is
// costly on virtual machines: in huge pages, far fewer of them happen. Out of line, so that its
// attributes take no room above the job's frames.
[[gnu::noinline]] void adviseHugeStack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0 && base) {
      ::madvise(base, size, MADV_HUGEPAGE);
    }
    pthread_attr_destroy(&attr);
  }
}

void* runJob(void* p) {
  auto* job = static_cast<Job*>(p);
  adviseHugeStack();
  job->result = (*job->fn)();
  return nullptr;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MORVITH_SWITCH_STACKS 1

struct StackSwitch {
  const std::function<int()>* fn = nullptr;
  int result = 0;
  ucontext_t back{};
  uintptr_t limit = 0;
};

// The job of the thread that is switching stacks (makecontext passes only int arguments).
thread_local StackSwitch* tSwitch = nullptr;

void runSwitched() {
  StackSwitch* job = tSwitch;
  detail::tStackLimit = job->limit;
  job->result = (*job->fn)();
}

// Runs fn on a stack mapped for it, as a thread's stack is mapped: a guard page below it, and
// huge pages for its deep part (see adviseHugeStack), but not for the top two to four
// megabytes, where every run begins and a huge page would be two megabytes to clear. False when
// the stack cannot be had.
bool runOnOwnStack(const std::function<int()>& fn, int& result) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped = ::mmap(nullptr, kLargeStack + page, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapped == MAP_FAILED) return false;
  char* base = static_cast<char*>(mapped) + page;
  if (::mprotect(base, kLargeStack, PROT_READ | PROT_WRITE) != 0) {
    ::munmap(mapped, kLargeStack + page);
    return false;
  }
  constexpr uintptr_t kHuge = 2 * 1024 * 1024;
  const uintptr_t low = (reinterpret_cast<uintptr_t>(base) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t high = (reinterpret_cast<uintptr_t>(base) + kLargeStack - kHuge) & ~(kHuge - 1);
  if (high > low) ::madvise(reinterpret_cast<void*>(low), high - low, MADV_HUGEPAGE);
  StackSwitch job{};
  job.fn = &fn;
  job.limit = reinterpret_cast<uintptr_t>(base) + detail::kReserve;
  ucontext_t run;
  if (::getcontext(&run) != 0) {
    ::munmap(mapped, kLargeStack + page);
    return false;
  }
  run.uc_stack.ss_sp = base;
  run.uc_stack.ss_size = kLargeStack;
  run.uc_link = &job.back;
  ::makecontext(&run, runSwitched, 0);
  StackSwitch* outer = tSwitch;
  const uintptr_t outerLimit = detail::tStackLimit;
  tSwitch = &job;
  if (::swapcontext(&job.back, &run) != 0) {
    tSwitch = outer;
    ::munmap(mapped, kLargeStack + page);
    return false;
  }
  tSwitch = outer;
  detail::tStackLimit = outerLimit;
  ::munmap(mapped, kLargeStack + page);
  result = job.result;
  return true;
}
#endif

}  // namespace

int RunWithLargeStack(const std::function<int()>& fn) { return RunWithLargeStack(fn, {}, {}); }

bool RunOnOwnLargeStack(const std::function<int()>& fn, int& result) {
#if defined(MORVITH_SWITCH_STACKS)
  return runOnOwnStack(fn, result);
#else
  return false;
#endif
}

int RunWithLargeStack(const std::function<int()>& fn, const std::function<void()>& meanwhile,
                      const std::function<void()>& alone) {
  auto here = [&] {
    if (alone) alone();
    return fn();
  };
  Job job{&fn};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return here();
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, kLargeStack) == 0 &&
                 pthread_create(&thread, &attr, runJob, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return here();
  if (meanwhile) meanwhile();
  pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace morvith::base
