// A one-word reader-writer lock for critical sections of a few instructions (a cell's value
// copy). Uncontended it costs one atomic operation per side, far less than a pthread rwlock;
// under contention it yields the processor between attempts.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace morvith::value {

class SpinSharedMutex {
 public:
  void lock() noexcept {
    for (int tries = 0;; ++tries) {
      uint32_t expected = 0;
      if (state_.compare_exchange_weak(expected, kWriter, std::memory_order_acquire,
                                       std::memory_order_relaxed))
        return;
      backoff(tries);
    }
  }
  void unlock() noexcept { state_.store(0, std::memory_order_release); }

  void lock_shared() noexcept {
    for (int tries = 0;; ++tries) {
      uint32_t s = state_.load(std::memory_order_relaxed);
      if (!(s & kWriter) && state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                                         std::memory_order_relaxed))
        return;
      backoff(tries);
    }
  }
  void unlock_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }

 private:
  static constexpr uint32_t kWriter = 1u << 31;
  static void backoff(int tries) noexcept {
    if (tries > 16) std::this_thread::yield();
  }
  std::atomic<uint32_t> state_{0};
};

}  // namespace morvith::value
