/*
 * Turns a pending interrupt into an error value and waits on signals so that an interrupt can end
 * the wait. With interrupts off the wait simply blocks; otherwise it runs in slices, each cut to
 * the time left.
 */
#include "interp/poll.h"

#include <algorithm>

#include "value/interrupt.h"
#include "value/task.h"

namespace morvith::interp {

Value AtSafepoint() {
  value::StopAtSafepoint();
  if (value::TakeInterrupt()) return InterruptedError();
  return Value();
}

Value InterruptedError() { return MakePlainError("interrupted"); }

WaitEnd WaitForSignal(const value::CompletionSignal& signal,
                      std::optional<std::chrono::nanoseconds> timeout) {
  if (!value::InterruptsEnabled()) {
    if (!timeout) {
      signal.Wait();
      return WaitEnd::kSignaled;
    }
    return signal.WaitFor(*timeout) ? WaitEnd::kSignaled : WaitEnd::kTimedOut;
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  bool signaled = false;
  bool ended = value::WaitInterruptibly([&](std::chrono::nanoseconds slice) {
    if (timeout) {
      auto left = *timeout - (Clock::now() - start);
      // Once the time is used up, a zero wait still catches a signal that has already come, which
      // then counts as kSignaled.
      if (left.count() <= 0) {
        signaled = signal.WaitFor({});
        return true;
      }
      slice = std::min<std::chrono::nanoseconds>(slice, left);
    }
    signaled = signal.WaitFor(slice);
    return signaled;
  });
  if (!ended) return WaitEnd::kInterrupted;
  return signaled ? WaitEnd::kSignaled : WaitEnd::kTimedOut;
}

}  // namespace morvith::interp
