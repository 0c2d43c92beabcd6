/*
 * Keeps an atomic count of quiet threads and two hooks, which a scope calls as a pair: unpark runs
 * on exit only if park returned true.
 */
#include "base/quiet_threads.h"

#include <atomic>

namespace morvith::base {
namespace {
std::atomic<int64_t> quiet{0};
std::atomic<bool (*)() noexcept> parkHook{nullptr};
std::atomic<void (*)() noexcept> unparkHook{nullptr};
}  // namespace

void AddQuietThread() noexcept { quiet.fetch_add(1, std::memory_order_acq_rel); }
void RemoveQuietThread() noexcept { quiet.fetch_sub(1, std::memory_order_acq_rel); }
int64_t QuietThreads() noexcept { return quiet.load(std::memory_order_acquire); }

void SetParkHooks(bool (*park)() noexcept, void (*unpark)() noexcept) noexcept {
  // Stored first, so that a scope which sees the new park hook also sees the unpark hook it will
  // need.
  unparkHook.store(unpark, std::memory_order_release);
  parkHook.store(park, std::memory_order_release);
}

BlockingScope::BlockingScope() noexcept {
  auto park = parkHook.load(std::memory_order_acquire);
  parked_ = park && park();
}

BlockingScope::~BlockingScope() {
  if (parked_) unparkHook.load(std::memory_order_acquire)();
}

}  // namespace morvith::base
