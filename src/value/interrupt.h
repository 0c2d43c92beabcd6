// Interrupts of a running evaluation: the shell's Ctrl-C stops the block it runs, on the thread
// that runs it and on every task thread the block started, and leaves everything else running.
//
// Every thread belongs to an interrupt group (0: none, the group of every thread of a file run).
// The shell puts its thread into a group of its own for each block; StartScriptThread puts a new
// thread into the group of the thread that starts it. An interrupt of a group reaches each of the
// group's threads once, at its next safepoint poll (the request rides on the safepoint word, so
// the engines' loops pay nothing for it) or inside an interruptible wait.
#pragma once

#include <chrono>
#include <cstdint>

namespace morvith::value {

// The calling thread's group and the number of interrupts it has taken, as a new thread
// inherits them.
struct InterruptGroupState {
  uint64_t group = 0;
  uint32_t taken = 0;
};
InterruptGroupState CurrentInterruptGroup() noexcept;
void SetCurrentInterruptGroup(InterruptGroupState state) noexcept;

// Puts the calling thread into a new group of its own (a shell block about to run).
void EnterNewInterruptGroup() noexcept;

// Asks every thread of `group` to stop. Safe in a signal handler.
void RequestInterrupt(uint64_t group) noexcept;
// Ends the request, so that polls take their fast path again (interrupts not taken by then are
// dropped).
void ClearInterruptRequest() noexcept;

// True once per interrupt of the calling thread's group: the caller ends what it evaluates.
bool TakeInterrupt() noexcept;

// Waits made interruptible (sleeping, awaiting a task) wait in slices of this length while
// interrupts may come; EnableInterrupts is called by the shell at its start.
inline constexpr std::chrono::milliseconds kInterruptSlice{20};
void EnableInterrupts() noexcept;
bool InterruptsEnabled() noexcept;

// Sleeps for `d`; false when an interrupt of the calling thread's group cut it short (taken).
bool InterruptibleSleep(std::chrono::nanoseconds d);

// Waits with `waitFor(slice)` (true once what it waits for has come) until it returns true, or
// an interrupt of the calling thread's group arrives: false then (taken).
template <class WaitFor>
bool WaitInterruptibly(WaitFor&& waitFor) {
  for (;;) {
    if (waitFor(std::chrono::nanoseconds(kInterruptSlice))) return true;
    if (TakeInterrupt()) return false;
  }
}

}  // namespace morvith::value
