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
#pragma once

#include <atomic>

namespace morvith::value {

namespace internal {
inline std::atomic<bool> gSafepointRequested{false};
}  // namespace internal

// True while a collection waits for running script threads to stop.
[[gnu::always_inline]] inline bool SafepointRequested() noexcept {
  return internal::gSafepointRequested.load(std::memory_order_relaxed);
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
