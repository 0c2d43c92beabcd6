// Mutex and RWMutex records of the sync module: a main lock that any thread may release (a
// script's task may unlock what another task locked) and bookkeeping guarded by Mu().
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "value/task.h"
#include "value/value.h"

namespace morvith::value {

// Binary lock without thread ownership.
class ReleasableLock {
 public:
  void Lock();
  bool TryLock();
  // False when the timeout passed first.
  bool LockFor(std::chrono::nanoseconds timeout);
  // False when the lock was not held.
  bool Unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

// Reader-writer lock without thread ownership; a waiting writer holds back new readers.
class ReleasableRWLock {
 public:
  void Lock();
  bool TryLock();
  bool Unlock();
  void RLock();
  bool TryRLock();
  bool RUnlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t readers_ = 0;
  bool writer_ = false;
  int64_t waitingWriters_ = 0;
};

using WallClock = std::chrono::system_clock;

struct MutexState {
  bool locked = false;
  std::string owner;
  Ref<CancelToken> ownerCtx;  // none when free
  WallClock::time_point lockTime{};
};

class Mutex final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kMutex;
  explicit Mutex(std::string id) : Object(kKind), id_(std::move(id)) {}

  const std::string& ID() const noexcept { return id_; }
  ReleasableLock& MainLock() noexcept { return main_; }
  std::shared_mutex& Mu() const noexcept { return mu_; }
  // Read and written only under Mu().
  MutexState& State() noexcept { return state_; }
  const MutexState& State() const noexcept { return state_; }

  std::string_view Type() const override { return "MUTEX"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string id_;
  ReleasableLock main_;
  mutable std::shared_mutex mu_;
  MutexState state_;
};

struct RWMutexState {
  int64_t readLocks = 0;
  bool writeLock = false;
  std::string owner;
  Ref<CancelToken> ownerCtx;
  std::unordered_map<std::string, int64_t> readOwners;
  WallClock::time_point lockTime{};
};

class RWMutex final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kRWMutex;
  explicit RWMutex(std::string id) : Object(kKind), id_(std::move(id)) {}

  const std::string& ID() const noexcept { return id_; }
  ReleasableRWLock& MainLock() noexcept { return main_; }
  std::shared_mutex& Mu() const noexcept { return mu_; }
  RWMutexState& State() noexcept { return state_; }
  const RWMutexState& State() const noexcept { return state_; }

  std::string_view Type() const override { return "RWMUTEX"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string id_;
  ReleasableRWLock main_;
  mutable std::shared_mutex mu_;
  RWMutexState state_;
};

}  // namespace morvith::value
