// The task lock of the sequential containers (stack, queue, set, linked list, tree, tree
// iterator). Scripts must serialise their changes to these, but a race must never corrupt memory,
// so once tasks run (value::ConcurrentUse()) every method holds the container's lock; before that
// the guard is one predictable branch and takes nothing.
#pragma once

#include <utility>

#include "value/concurrency.h"
#include "value/spin_lock.h"

namespace morvith::value::containers {

// Base of the engines that carry a task lock.
class TaskLocked {
 public:
  SpinSharedMutex& taskLock() const noexcept { return taskLock_; }

 private:
  mutable SpinSharedMutex taskLock_;
};

// Holds one or two task locks for a scope. A lock this thread already holds is not taken again:
// a tree comparing by printed form may print a container that holds the tree itself. Two locks
// are taken in ascending address order, so crossing calls (a.union(b) and b.union(a)) never wait
// on each other.
class TaskGuard {
 public:
  enum Mode { kExclusive, kShared };

  explicit TaskGuard(const TaskLocked& engine, Mode mode = kExclusive) noexcept : mode_(mode) {
    if (ConcurrentUse()) take(&engine.taskLock());
  }
  TaskGuard(const TaskLocked& a, const TaskLocked& b) noexcept : mode_(kExclusive) {
    if (!ConcurrentUse()) return;
    SpinSharedMutex* first = &a.taskLock();
    SpinSharedMutex* second = &b.taskLock();
    if (second < first) std::swap(first, second);
    take(first);
    if (second != first) take(second);
  }
  ~TaskGuard() {
    for (int i = count_ - 1; i >= 0; --i) release(taken_[i]);
  }
  TaskGuard(const TaskGuard&) = delete;
  TaskGuard& operator=(const TaskGuard&) = delete;

 private:
  // The locks this thread holds now; a few at most (a method's own lock, the second set of a
  // union, one container copied out for printing while a tree compares).
  static constexpr int kMaxHeld = 8;
  struct Held {
    const SpinSharedMutex* locks[kMaxHeld];
    int count = 0;
  };
  static Held& held() noexcept {
    thread_local Held h;
    return h;
  }

  void take(SpinSharedMutex* lock) noexcept {
    Held& h = held();
    for (int i = 0; i < h.count; ++i)
      if (h.locks[i] == lock) return;
    if (mode_ == kShared)
      lock->lock_shared();
    else
      lock->lock();
    // Past kMaxHeld the lock is still held, only not recorded for the re-entry test.
    if (h.count < kMaxHeld) h.locks[h.count++] = lock;
    taken_[count_++] = lock;
  }
  void release(SpinSharedMutex* lock) noexcept {
    Held& h = held();
    for (int i = h.count - 1; i >= 0; --i) {
      if (h.locks[i] == lock) {
        for (int j = i; j + 1 < h.count; ++j) h.locks[j] = h.locks[j + 1];
        --h.count;
        break;
      }
    }
    if (mode_ == kShared)
      lock->unlock_shared();
    else
      lock->unlock();
  }

  Mode mode_;
  SpinSharedMutex* taken_[2] = {nullptr, nullptr};
  int count_ = 0;
};

}  // namespace morvith::value::containers
