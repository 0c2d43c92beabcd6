// Completion signals, tasks, task groups.
#include "value/task.h"

#include <algorithm>

#include "base/stdio.h"
#include "value/gc.h"

namespace morvith::value {

// Lets threads block until work finishes, on one signal or on the first of several. A single wait
// sleeps on the signal's own condition variable, while WaitAny lists one stack-held Waiter with
// the signals and sleeps on that. Signal sets the flag once and wakes both kinds. A task claims
// its outcome, stores it and then signals, so readers must see the signal first.
struct CompletionSignal::Waiter {
  std::mutex mu;
  std::condition_variable cv;
  int fired = -1;
};

bool CompletionSignal::Signal() {
  std::lock_guard lock(mu_);
  if (done_.load(std::memory_order_relaxed)) return false;
  done_.store(true, std::memory_order_release);
  // Lock order: signal, then waiter. A waiter unregisters under the signal's lock, so it stays
  // alive while we touch it here.
  for (auto& [waiter, index] : waiters_) {
    std::lock_guard wl(waiter->mu);
    // The first signal to arrive fixes the index; later ones leave it alone.
    if (waiter->fired < 0) waiter->fired = index;
    waiter->cv.notify_one();
  }
  waiters_.clear();
  cv_.notify_all();
  return true;
}

void CompletionSignal::Wait() const {
  if (IsSignaled()) return;
  ParkedScope parked;
  base::BeforeBlocking();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_.load(std::memory_order_acquire); });
}

bool CompletionSignal::WaitFor(std::chrono::nanoseconds timeout) const {
  if (IsSignaled()) return true;
  ParkedScope parked;
  if (timeout.count() > 0) base::BeforeBlocking();
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return done_.load(std::memory_order_acquire); });
}

int CompletionSignal::WaitAny(std::span<const CompletionSignal* const> signals,
                              std::optional<std::chrono::nanoseconds> timeout) {
  for (size_t i = 0; i < signals.size(); ++i)
    if (signals[i]->IsSignaled()) return static_cast<int>(i);
  // With nothing to wait for and no timeout, the wait below could never end.
  if (signals.empty() && !timeout) return -1;
  ParkedScope parked;
  if (!timeout || timeout->count() > 0) base::BeforeBlocking();

  Waiter waiter;
  size_t registered = 0;
  for (; registered < signals.size(); ++registered) {
    const CompletionSignal* s = signals[registered];
    std::lock_guard lock(s->mu_);
    // Checked again under the lock: a signal given since the first scan has already emptied its
    // list and would never wake a waiter added now. If index 2 is found done, registered stays 2
    // and only signals 0 and 1 need unregistering.
    if (s->done_.load(std::memory_order_relaxed)) {
      std::lock_guard wl(waiter.mu);
      if (waiter.fired < 0) waiter.fired = static_cast<int>(registered);
      break;
    }
    s->waiters_.emplace_back(&waiter, static_cast<int>(registered));
  }

  int result;
  {
    std::unique_lock wl(waiter.mu);
    auto fired = [&] { return waiter.fired >= 0; };
    if (timeout) {
      waiter.cv.wait_for(wl, *timeout, fired);
    } else {
      waiter.cv.wait(wl, fired);
    }
    result = waiter.fired;
  }

  // Runs after waiter.mu is released, since Signal takes the locks in the opposite order, and
  // before the stack-held waiter dies.
  for (size_t i = 0; i < registered; ++i) {
    const CompletionSignal* s = signals[i];
    std::lock_guard lock(s->mu_);
    std::erase_if(s->waiters_, [&](const auto& w) { return w.first == &waiter; });
  }
  return result;
}

void Task::Complete(Value result) {
  // Of racing Complete and Fail calls, one gets false here and alone writes the outcome.
  if (claimed_.exchange(true)) return;
  result_ = std::move(result);
  done_.Signal();
}

void Task::Fail(std::string message) {
  if (claimed_.exchange(true)) return;
  failed_ = true;
  error_ = std::move(message);
  done_.Signal();
}

void Task::InspectTo(std::string& out) const {
  if (!done_.IsSignaled()) {
    out += "[task pending]";
    return;
  }
  out += "[task done result=";
  result_.InspectTo(out);
  out += ']';
}

void TaskGroup::Add(Ref<Task> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
}

void TaskGroup::Clear() {
  std::lock_guard lock(mu_);
  tasks_.clear();
}

std::vector<Ref<Task>> TaskGroup::Tasks() const {
  std::lock_guard lock(mu_);
  return tasks_;
}

size_t TaskGroup::size() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

void TaskGroup::InspectTo(std::string& out) const {
  out += "[task_group size=";
  // size() takes mu_ itself, so the lock must not be held here.
  out += std::to_string(size());
  out += ']';
}

}  // namespace morvith::value
