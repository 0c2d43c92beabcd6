// The safepoint poll. A cycle collection needs every script thread to stand still; threads that
// compute reach a safepoint often (both engines poll at every loop back-edge and every call) and
// stop there while a collection is asked for. The poll is one relaxed load and a branch that is
// almost never taken:
//
//   MORVITH_SAFEPOINT();
//
// Where a poll may stand: between two steps of script code, where the thread holds every value
// it uses by a counted reference (a stack slot, a local Value) and holds no lock another script
// thread may wait for without being parked (a container's access lock, a registry mutex, the
// output stream's lock). Loop back-edges and calls of the run loops are such places.
//
// The same word carries a second request: an interrupt of a running evaluation (the shell's
// Ctrl-C, value/interrupt.h). The engines' polls see either; StopAtSafepoint serves only the
// collection, and an engine that honours interrupts asks TakeInterrupt after it.
#pragma once

#include <atomic>
#include <cstdint>

namespace morvith::value {

namespace internal {
// The reasons a poll takes its slow path.
inline constexpr uint8_t kCollectionAsked = 1;
inline constexpr uint8_t kInterruptAsked = 2;
inline std::atomic<uint8_t> gSafepointRequested{0};
}  // namespace internal

// True while a collection waits for running script threads to stop, or while an interrupt is
// asked for.
[[gnu::always_inline]] inline bool SafepointRequested() noexcept {
  return internal::gSafepointRequested.load(std::memory_order_relaxed) != 0;
}

// Stops the calling script thread until the collection asked for has run (or runs it itself
// when no other thread has taken it on). A no-op on threads that are no script threads.
[[gnu::cold, gnu::noinline]] void StopAtSafepoint() noexcept;

}  // namespace morvith::value

#define MORVITH_SAFEPOINT()                                                     \
  do {                                                                          \
    if (::morvith::value::SafepointRequested()) [[unlikely]]                    \
      ::morvith::value::StopAtSafepoint();                                      \
  } while (0)
