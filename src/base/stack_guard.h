// Stack headroom for recursive walks over trees whose depth the input decides, and a large
// stack to run such walks on.
#pragma once

#include <cstdint>
#include <functional>

namespace morvith::base {

namespace detail {
// Constant-initialised, so reading it needs no per-access check for a dynamic initialiser.
extern constinit thread_local uintptr_t tStackLimit;
uintptr_t ComputeStackLimit();
}  // namespace detail

// True when the calling thread has used its stack down to a fixed reserve, which is kept for
// the frames that report the failure. Recursive walks check this once per level.
inline bool StackNearlyExhausted() {
  uintptr_t limit = detail::tStackLimit;
  if (!limit) [[unlikely]]
    limit = detail::ComputeStackLimit();
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < limit;
}

// Bytes of stack the calling thread has left before the reserve.
inline uintptr_t StackHeadroom() {
  uintptr_t limit = detail::tStackLimit;
  if (!limit) [[unlikely]]
    limit = detail::ComputeStackLimit();
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here > limit ? here - limit : 0;
}

// Runs `fn` on a thread whose stack is large enough for deep syntax trees and waits for it;
// runs it on the calling thread when no such thread can be made. Returns fn's result.
int RunWithLargeStack(const std::function<int()>& fn);
// The same, with `meanwhile` called on the calling thread once fn's thread runs, before waiting
// for it, or `alone` called before fn when fn runs on the calling thread.
int RunWithLargeStack(const std::function<int()>& fn, const std::function<void()>& meanwhile,
                      const std::function<void()>& alone);
// Runs `fn` on the calling thread, on a large stack mapped for it (the thread's own stack waits
// meanwhile), and stores its result: no thread is started. False, with nothing run, when no such
// stack can be had, or in builds whose checkers cannot follow a thread that changes stacks.
bool RunOnOwnLargeStack(const std::function<int()>& fn, int& result);

}  // namespace morvith::base
