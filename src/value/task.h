// Tasks and their completion signals: a flag under a mutex with a condition variable, plus a
// list of registered multi-waiters, so waiting on many signals never spins or starts threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "value/value.h"

namespace morvith::value {

class CompletionSignal {
 public:
  CompletionSignal() = default;
  CompletionSignal(const CompletionSignal&) = delete;
  CompletionSignal& operator=(const CompletionSignal&) = delete;

  // Gives the signal and wakes every waiter; false when it had been given already.
  bool Signal();
  bool IsSignaled() const noexcept { return done_.load(std::memory_order_acquire); }
  void Wait() const;
  // False when the timeout passed first.
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  // Blocks until one of the signals is given and returns its index (the lowest already given
  // one, if any); -1 when the timeout passed first. Without a timeout it waits indefinitely.
  static int WaitAny(std::span<const CompletionSignal* const> signals,
                     std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

 private:
  struct Waiter;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::atomic<bool> done_{false};
  // Registered WaitAny callers with the index they wait under.
  mutable std::vector<std::pair<Waiter*, int>> waiters_;
};

// A `do` task. Its result (or error text) is stored before Done() is signalled and is read only
// after the signal was seen.
class Task final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kTask;
  Task() : Object(kKind) {}

  const CompletionSignal& Done() const noexcept { return done_; }
  // Stores the result and signals completion; later completions are ignored.
  void Complete(Value result);
  // Stores an error text and signals completion; later completions are ignored.
  void Fail(std::string message);
  bool Finished() const noexcept { return done_.IsSignaled(); }

  // Valid once Finished().
  const Value& Result() const noexcept { return result_; }
  bool Failed() const noexcept { return failed_; }
  const std::string& ErrorMessage() const noexcept { return error_; }

  std::string_view Type() const override { return "TASK"; }
  void InspectTo(std::string& out) const override;

 private:
  CompletionSignal done_;
  std::atomic<bool> claimed_{false};
  Value result_;
  bool failed_ = false;
  std::string error_;
};

class TaskGroup final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kTaskGroup;
  TaskGroup() : Object(kKind) {}

  void Add(Ref<Task> task);
  // Empties the member list; copies handed out earlier keep their tasks.
  void Clear();
  // A copy of the member list, safe to use while tasks are being added.
  std::vector<Ref<Task>> Tasks() const;
  size_t size() const;

  std::string_view Type() const override { return "TASK_GROUP"; }
  void InspectTo(std::string& out) const override;

 private:
  mutable std::mutex mu_;
  std::vector<Ref<Task>> tasks_;
};

class CancelToken final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kCancelToken;
  CancelToken() : Object(kKind) {}

  const CompletionSignal& Done() const noexcept { return done_; }
  // Cancels once; false when already cancelled.
  bool Cancel() { return done_.Signal(); }
  bool Cancelled() const noexcept { return done_.IsSignaled(); }

  std::string_view Type() const override { return "CANCEL_TOKEN"; }
  void InspectTo(std::string& out) const override { out += "[cancel_token]"; }

 private:
  CompletionSignal done_;
};

}  // namespace morvith::value
