// The evaluator's polls, at every loop back-edge and call entry: a cycle collection may stop the
// thread there, and an interrupt (the shell's Ctrl-C) ends the evaluation with an error that
// passes up like any other. Both ride on one relaxed load (value/safepoint.h).
#pragma once

#include <chrono>
#include <optional>

#include "interp/objects.h"
#include "value/safepoint.h"

namespace morvith::value {
class CompletionSignal;
}

namespace morvith::interp {

// The slow path of a poll: stops for a collection asked for, then gives the error that ends the
// evaluation when an interrupt of this thread's group has come, or null.
[[gnu::cold, gnu::noinline]] Value AtSafepoint();

// The error an interrupted evaluation ends with.
Value InterruptedError();

// Waits for a task or token signal, at most `timeout` when one is given; while the shell runs,
// an interrupt of the waiting thread ends the wait too.
enum class WaitEnd { kSignaled, kTimedOut, kInterrupted };
WaitEnd WaitForSignal(const value::CompletionSignal& signal,
                      std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

}  // namespace morvith::interp

// In a function that returns a Value.
#define MORVITH_INTERP_POLL()                                                            \
  do {                                                                                   \
    if (::morvith::value::SafepointRequested()) [[unlikely]] {                           \
      if (::morvith::interp::Value stop_ = ::morvith::interp::AtSafepoint(); !stop_.isNull()) \
        return stop_;                                                                    \
    }                                                                                    \
  } while (0)
