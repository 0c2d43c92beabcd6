#include "stdlib/modules/http/handler_threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "value/gc.h"

namespace morvith::stdlib::modules::http {
namespace {

using Job = std::move_only_function<void()>;

// How long a thread without work waits for more before it ends.
constexpr auto kIdleLife = std::chrono::seconds(5);

class Pool {
 public:
  void Run(Job job) {
    bool start = false;
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
      // Every waiting or starting thread takes one job; more jobs than that need a new thread.
      if (jobs_.size() > idle_ + starting_) {
        start = true;
        ++starting_;
      }
    }
    if (!start) {
      ready_.notify_one();
      return;
    }
    try {
      value::StartScriptThread([this] { work(); });
    } catch (const std::system_error&) {
      // No thread can be started now: the job waits for a thread to finish the one it runs.
      std::lock_guard lock(mu_);
      --starting_;
    }
  }

 private:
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
          if (!got) return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (...) {
      }
      job = nullptr;  // what it captured goes while this thread is still running
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  size_t idle_ = 0, starting_ = 0;
};

Pool& pool() {
  static Pool* p = new Pool();  // lives for the process: its threads never see it go
  return *p;
}

}  // namespace

void RunOnHandlerThread(std::move_only_function<void()> job) { pool().Run(std::move(job)); }

}  // namespace morvith::stdlib::modules::http
