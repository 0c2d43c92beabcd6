#include "stdlib/modules/http/server_budgets.h"

#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/stdio.h"
#include "value/gc.h"

namespace morvith::stdlib::modules::http {
namespace {

using Clock = std::chrono::steady_clock;

// Memory given back to the system once this much of large bodies has been freed.
constexpr int64_t kTrimAfter = int64_t{8} << 20;

class ConnectionSlots {
 public:
  ConnectionSlots() {
    rlimit r{};
    size_t limit = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
      limit = static_cast<size_t>(r.rlim_cur);
    } else if (r.rlim_cur == RLIM_INFINITY) {
      limit = size_t{1} << 20;
    }
    descriptors_ = limit;
    // The rest stays for the files, databases and child processes of the handlers.
    size_t reserve = std::max<size_t>(64, limit / 10);
    cap_ = limit > reserve + 16 ? limit - reserve : 16;
  }

  void Take() {
    std::unique_lock lock(mu_);
    if (open_ >= cap_) {
      auto now = Clock::now();
      if (!logged_ || now - lastLog_ >= std::chrono::minutes(1)) {
        logged_ = true;
        lastLog_ = now;
        base::Err().Write(fmt::format(
            "http: {} connections open, the most the descriptor limit of {} allows (ulimit -n); "
            "new connections wait until one closes\n",
            open_, descriptors_));
      }
      lock.unlock();
      {
        value::ParkedScope parked;
        std::unique_lock wait(mu_);
        room_.wait(wait, [&] { return open_ < cap_; });
        ++open_;
      }
      return;
    }
    ++open_;
  }

  void Return() {
    {
      std::lock_guard lock(mu_);
      --open_;
    }
    room_.notify_one();
  }

  size_t Open() {
    std::lock_guard lock(mu_);
    return open_;
  }
  size_t Cap() const { return cap_; }

 private:
  std::mutex mu_;
  std::condition_variable room_;
  size_t open_ = 0, cap_ = 0, descriptors_ = 0;
  bool logged_ = false;
  Clock::time_point lastLog_;
};

ConnectionSlots& slots() {
  static ConnectionSlots* s = new ConnectionSlots();  // lives for the process
  return *s;
}

std::atomic<int64_t> bodyBytes{0};
std::atomic<int64_t> freedSinceTrim{0};

}  // namespace

void TakeConnectionSlot() { slots().Take(); }
void ReturnConnectionSlot() { slots().Return(); }
size_t OpenConnections() { return slots().Open(); }
size_t ConnectionCap() { return slots().Cap(); }

bool ReserveBodyBytes(int64_t bytes) {
  int64_t held = bodyBytes.load(std::memory_order_relaxed);
  do {
    if (bytes > kBodyBudget - held) return false;
  } while (!bodyBytes.compare_exchange_weak(held, held + bytes, std::memory_order_acq_rel));
  return true;
}

void ReleaseBodyBytes(int64_t bytes) {
  if (bytes <= 0) return;
  int64_t left = bodyBytes.fetch_sub(bytes, std::memory_order_acq_rel) - bytes;
  int64_t freed = freedSinceTrim.fetch_add(bytes, std::memory_order_acq_rel) + bytes;
  // Large bodies were taken from the heaps of many threads; without this their pages stay with
  // the process long after the load is gone.
  if (left == 0 && freed >= kTrimAfter &&
      freedSinceTrim.compare_exchange_strong(freed, 0, std::memory_order_acq_rel))
    ::malloc_trim(0);
}

}  // namespace morvith::stdlib::modules::http
