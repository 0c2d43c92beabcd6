#include "base/stack_guard.h"

#include <pthread.h>
#include <sys/mman.h>

namespace morvith::base {

namespace detail {

constinit thread_local uintptr_t tStackLimit = 0;

uintptr_t ComputeStackLimit() {
  // Enough for the frames between two checks and for building the error that ends the walk.
  constexpr uintptr_t kReserve = 256 * 1024;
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

}  // namespace

int RunWithLargeStack(const std::function<int()>& fn) { return RunWithLargeStack(fn, {}, {}); }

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
