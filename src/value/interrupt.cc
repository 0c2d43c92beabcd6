/*
 * Delivers an interrupt by publishing a target group and a request count, then raising a bit in
 * the shared safepoint word. Each thread keeps its own group and the last count it took, so one
 * request reaches every thread of the group without a list of threads. Polls and sliced waits both
 * end in TakeInterrupt, which compares the two sides.
 */
#include "value/interrupt.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "value/safepoint.h"

namespace morvith::value {
namespace {

thread_local uint64_t tGroup = 0;
// The value of gRequests when this thread last took an interrupt.
thread_local uint32_t tTaken = 0;

// Starts at 1 because group 0 means none and is never interrupted.
std::atomic<uint64_t> gNextGroup{1};
// The group the latest request is for, and the number of requests so far.
std::atomic<uint64_t> gStoppedGroup{0};
std::atomic<uint32_t> gRequests{0};
std::atomic<bool> gEnabled{false};

static_assert(std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<uint8_t>::is_always_lock_free,
              "RequestInterrupt must be safe in a signal handler");

}  // namespace

InterruptGroupState CurrentInterruptGroup() noexcept { return {tGroup, tTaken}; }

// Copying `taken` along with the group keeps a new thread from taking again a request its starter
// already took, while one still pending reaches both.
void SetCurrentInterruptGroup(InterruptGroupState state) noexcept {
  tGroup = state.group;
  tTaken = state.taken;
}

void EnterNewInterruptGroup() noexcept {
  tGroup = gNextGroup.fetch_add(1, std::memory_order_relaxed);
}

void RequestInterrupt(uint64_t group) noexcept {
  // The group goes in before the count: a thread that sees the new count then reads this group or
  // a later one, not the previous target.
  gStoppedGroup.store(group, std::memory_order_seq_cst);
  gRequests.fetch_add(1, std::memory_order_seq_cst);
  internal::gSafepointRequested.fetch_or(internal::kInterruptAsked, std::memory_order_seq_cst);
}

void ClearInterruptRequest() noexcept {
  internal::gSafepointRequested.fetch_and(static_cast<uint8_t>(~internal::kInterruptAsked),
                                          std::memory_order_seq_cst);
}

bool TakeInterrupt() noexcept {
  if (!(internal::gSafepointRequested.load(std::memory_order_relaxed) &
        internal::kInterruptAsked)) {
    return false;
  }
  uint32_t requests = gRequests.load(std::memory_order_seq_cst);
  if (tGroup == 0 || requests == tTaken ||
      gStoppedGroup.load(std::memory_order_seq_cst) != tGroup) {
    return false;
  }
  // Recorded only on success, so a poll that returns false consumes nothing. With tTaken 3 and
  // gRequests 4 this call returns true and the next one false.
  tTaken = requests;
  return true;
}

void EnableInterrupts() noexcept { gEnabled.store(true, std::memory_order_relaxed); }

bool InterruptsEnabled() noexcept { return gEnabled.load(std::memory_order_relaxed); }

bool InterruptibleSleep(std::chrono::nanoseconds d) {
  if (!InterruptsEnabled()) {
    std::this_thread::sleep_for(d);
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + d;
  return WaitInterruptibly([&](std::chrono::nanoseconds slice) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    // Capped at the time left: a 50 ms sleep goes in slices of about 20, 20 and 10 ms.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(slice, deadline - now));
    return std::chrono::steady_clock::now() >= deadline;
  });
}

}  // namespace morvith::value
