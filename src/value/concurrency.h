// The process-wide switch between single-threaded and concurrent use of script values. Until the
// first task thread starts, containers are touched by one thread only and need no lock; from
// then on their light per-object locks are engaged. The test is one predictable branch.
#pragma once

#include <atomic>

namespace morvith::value {

namespace internal {
inline std::atomic<bool> gConcurrentUse{false};
}  // namespace internal

// True once a second thread may run script code.
inline bool ConcurrentUse() noexcept {
  return internal::gConcurrentUse.load(std::memory_order_relaxed);
}

// Called on the starting thread before the first task thread starts (thread start orders the
// store before everything the new thread does). It is never switched back.
inline void BeginConcurrentUse() noexcept {
  internal::gConcurrentUse.store(true, std::memory_order_seq_cst);
}

}  // namespace morvith::value
