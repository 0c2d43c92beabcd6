// The process-wide switch between single-threaded and concurrent use of script values. Until the
// first task thread starts, containers are touched by one thread only and need no lock; from
// then on their light per-object locks are engaged. The test is one predictable branch.
#pragma once

#include <atomic>

#include "value/spin_lock.h"

namespace morvith::value {

namespace internal {
inline std::atomic<bool> gConcurrentUse{false};
}  // namespace internal

// True once a second thread may run script code.
inline bool ConcurrentUse() noexcept {
  return internal::gConcurrentUse.load(std::memory_order_relaxed);
}

// Called on the starting thread before the first task thread starts (thread start orders the
// store before everything the new thread does). It is never switched back. Reference counts
// are plain (non-atomic) until then (object.h), so EVERY thread that may copy, keep or drop a
// value (task threads, library worker threads, test threads) must start after this call.
inline void BeginConcurrentUse() noexcept {
  internal::gConcurrentUse.store(true, std::memory_order_seq_cst);
}

// Holds an array's, map's or struct's lock for reading while tasks run; a no-op before. Keep the
// section short (copy values out) and never run script code inside it.
class ReadAccess {
 public:
  template <class T>
  explicit ReadAccess(const T& object) noexcept
      : lock_(ConcurrentUse() ? &object.accessLock() : nullptr) {
    if (lock_) lock_->lock_shared();
  }
  ~ReadAccess() {
    if (lock_) lock_->unlock_shared();
  }
  ReadAccess(const ReadAccess&) = delete;
  ReadAccess& operator=(const ReadAccess&) = delete;

 private:
  SpinSharedMutex* lock_;
};

// The same for changes. Not re-entrant: nothing inside may take the same object's lock again.
class WriteAccess {
 public:
  template <class T>
  explicit WriteAccess(const T& object) noexcept
      : lock_(ConcurrentUse() ? &object.accessLock() : nullptr) {
    if (lock_) lock_->lock();
  }
  ~WriteAccess() {
    if (lock_) lock_->unlock();
  }
  WriteAccess(const WriteAccess&) = delete;
  WriteAccess& operator=(const WriteAccess&) = delete;

 private:
  SpinSharedMutex* lock_;
};

}  // namespace morvith::value
