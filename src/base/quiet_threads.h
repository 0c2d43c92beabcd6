// Threads of this process that never touch script values: the signal watcher, and the first
// thread while it only waits for the thread that runs the program. The cycle collector needs to
// know that every thread it did not start is one of these.
#pragma once

#include <cstdint>

namespace morvith::base {

void AddQuietThread() noexcept;
void RemoveQuietThread() noexcept;
int64_t QuietThreads() noexcept;

}  // namespace morvith::base
