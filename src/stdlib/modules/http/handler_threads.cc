#include "stdlib/modules/http/handler_threads.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/quiet_threads.h"
#include "value/gc.h"

namespace morvith::stdlib::modules::http {
namespace {

using Job = std::move_only_function<void()>;
using Clock = std::chrono::steady_clock;

// How long a thread without work waits for more before it ends.
constexpr auto kIdleLife = std::chrono::seconds(5);
// Past as many running handlers as there are cores, a request waits this long for one of them
// to finish before a thread is started for it: handlers that compute are better served by the
// threads that run than by more threads taking turns on the same cores, and handlers that block
// get their threads a moment later.
constexpr auto kLag = std::chrono::milliseconds(2);

size_t cores() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(1, CPU_COUNT(&cpus));
  return std::max(1u, std::thread::hardware_concurrency());
}

class Pool {
 public:
  Pool() : eager_(cores()) {}

  void Run(Job job) {
    size_t start = 0;
    {
      std::lock_guard lock(mu_);
      jobs_.push_back({std::move(job), Clock::now()});
      // Every waiting or starting thread takes one job; more jobs than that need a thread.
      if (jobs_.size() > idle_ + starting_) {
        if (threads_ - idle_ < eager_) {
          start = 1;
          ++starting_;
          ++threads_;
        } else if (!watching_) {
          watching_ = true;
          watch_.notify_one();
        }
      }
    }
    if (start) return spawn(start);
    ready_.notify_one();
  }

 private:
  struct Queued {
    Job job;
    Clock::time_point at;
  };

  void spawn(size_t n) {
    if (!watcher_) startWatcher();
    for (size_t i = 0; i < n; ++i) {
      try {
        value::StartScriptThread([this] { work(); });
      } catch (const std::system_error&) {
        // No thread can be started now: the job waits for a thread to finish the one it runs.
        std::lock_guard lock(mu_);
        --starting_;
        --threads_;
      }
    }
  }

  void work() {
    {
      std::lock_guard lock(mu_);
      --starting_;
    }
    for (;;) {
      Job job;
      {
        // Waiting for work touches no script value: collections may run meanwhile.
        value::ParkedScope parked;
        std::unique_lock lock(mu_);
        if (jobs_.empty()) {
          ++idle_;
          bool got = ready_.wait_for(lock, kIdleLife, [&] { return !jobs_.empty(); });
          --idle_;
          if (!got) {
            --threads_;
            return;
          }
        }
        job = std::move(jobs_.front().job);
        jobs_.pop_front();
      }
      try {
        job();
      } catch (...) {
      }
      job = nullptr;  // what it captured goes while this thread is still running
    }
  }

  // Starts threads for the jobs that waited longer than kLag while every thread was busy. It
  // touches no script value (a quiet thread for the cycle collector).
  void startWatcher() {
    std::call_once(watcherOnce_, [this] {
      std::thread([this] {
        base::AddQuietThread();
        std::unique_lock lock(mu_);
        for (;;) {
          watch_.wait(lock, [&] { return watching_; });
          size_t first = idle_ + starting_;
          if (jobs_.size() <= first) {
            watching_ = false;
            continue;
          }
          auto now = Clock::now();
          if (jobs_[first].at + kLag > now) {
            watch_.wait_until(lock, jobs_[first].at + kLag);
            continue;
          }
          size_t n = 0;
          while (first + n < jobs_.size() && jobs_[first + n].at + kLag <= now) ++n;
          starting_ += n;
          threads_ += n;
          lock.unlock();
          spawn(n);
          lock.lock();
        }
      }).detach();
      watcher_ = true;
    });
  }

  std::mutex mu_;
  std::condition_variable ready_, watch_;
  std::deque<Queued> jobs_;
  size_t idle_ = 0, starting_ = 0, threads_ = 0;
  const size_t eager_;
  bool watching_ = false;
  std::once_flag watcherOnce_;
  std::atomic<bool> watcher_{false};
};

Pool& pool() {
  static Pool* p = new Pool();  // lives for the process: its threads never see it go
  return *p;
}

}  // namespace

void RunOnHandlerThread(std::move_only_function<void()> job) { pool().Run(std::move(job)); }

}  // namespace morvith::stdlib::modules::http
