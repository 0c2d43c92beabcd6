// Ownerless locks and the printed forms of the sync module's lock records.
#include "value/mutex.h"

#include "base/duration.h"
#include "base/stdio.h"
#include "value/gc.h"

namespace morvith::value {

// The uncontended path is a single TryLock; only a caller that finds the lock held goes through
// ParkedScope and BeforeBlocking before it sleeps.
void ReleasableLock::Lock() {
  if (TryLock()) return;
  ParkedScope parked;
  base::BeforeBlocking();
  std::unique_lock lock(mu_);
  // The predicate is rechecked under mu_, so a spurious wakeup, or another thread taking the lock
  // first, just means waiting again.
  cv_.wait(lock, [&] { return !held_; });
  held_ = true;
}

bool ReleasableLock::TryLock() {
  std::lock_guard lock(mu_);
  if (held_) return false;
  held_ = true;
  return true;
}

bool ReleasableLock::LockFor(std::chrono::nanoseconds timeout) {
  if (TryLock()) return true;
  ParkedScope parked;
  if (timeout.count() > 0) base::BeforeBlocking();
  std::unique_lock lock(mu_);
  // A zero or negative timeout doesn't sleep: the predicate is tested once more and its result
  // decides.
  if (!cv_.wait_for(lock, timeout, [&] { return !held_; })) return false;
  held_ = true;
  return true;
}

bool ReleasableLock::Unlock() {
  {
    std::lock_guard lock(mu_);
    if (!held_) return false;
    held_ = false;
  }
  // One wakeup is enough, since only one waiter can take the lock.
  cv_.notify_one();
  return true;
}

void ReleasableRWLock::Lock() {
  if (TryLock()) return;
  ParkedScope parked;
  base::BeforeBlocking();
  std::unique_lock lock(mu_);
  // Counted before waiting, so new readers hold back while existing ones drain.
  ++waitingWriters_;
  cv_.wait(lock, [&] { return !writer_ && readers_ == 0; });
  --waitingWriters_;
  writer_ = true;
}

bool ReleasableRWLock::TryLock() {
  std::lock_guard lock(mu_);
  if (writer_ || readers_ > 0) return false;
  writer_ = true;
  return true;
}

bool ReleasableRWLock::Unlock() {
  {
    std::lock_guard lock(mu_);
    if (!writer_) return false;
    writer_ = false;
  }
  // Readers and writers share cv_. Waking just one could pick a reader that sleeps again because a
  // writer is waiting, leaving that writer asleep.
  cv_.notify_all();
  return true;
}

void ReleasableRWLock::RLock() {
  if (TryRLock()) return;
  ParkedScope parked;
  base::BeforeBlocking();
  std::unique_lock lock(mu_);
  // Even a task that already holds a read lock waits here while a writer is queued.
  cv_.wait(lock, [&] { return !writer_ && waitingWriters_ == 0; });
  ++readers_;
}

bool ReleasableRWLock::TryRLock() {
  std::lock_guard lock(mu_);
  if (writer_ || waitingWriters_ > 0) return false;
  ++readers_;
  return true;
}

bool ReleasableRWLock::RUnlock() {
  bool last;
  {
    std::lock_guard lock(mu_);
    if (readers_ == 0) return false;
    last = --readers_ == 0;
  }
  // Going from 2 readers to 1 unblocks no one; from 1 to 0 lets a writer in.
  if (last) cv_.notify_all();
  return true;
}

namespace {

std::string heldFor(WallClock::time_point since) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now() - since);
  return base::FormatDuration(ns.count());
}

}  // namespace

void Mutex::InspectTo(std::string& out) const {
  // Takes the bookkeeping lock, not main_, so a held mutex can still be printed.
  std::shared_lock lock(mu_);
  out += "[mutex id=" + id_ + " locked=" + (state_.locked ? "true" : "false");
  if (state_.locked) out += " owner=" + state_.owner + " duration=" + heldFor(state_.lockTime);
  out += ']';
}

void RWMutex::InspectTo(std::string& out) const {
  std::shared_lock lock(mu_);
  out += "[rwmutex id=" + id_ + " reads=" + std::to_string(state_.readLocks) +
         " write=" + (state_.writeLock ? "true" : "false");
  if (state_.writeLock) out += " owner=" + state_.owner + " duration=" + heldFor(state_.lockTime);
  out += ']';
}

}  // namespace morvith::value
