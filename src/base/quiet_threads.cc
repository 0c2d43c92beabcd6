#include "base/quiet_threads.h"

#include <atomic>

namespace morvith::base {
namespace {
std::atomic<int64_t> quiet{0};
}  // namespace

void AddQuietThread() noexcept { quiet.fetch_add(1, std::memory_order_acq_rel); }
void RemoveQuietThread() noexcept { quiet.fetch_sub(1, std::memory_order_acq_rel); }
int64_t QuietThreads() noexcept { return quiet.load(std::memory_order_acquire); }

}  // namespace morvith::base
