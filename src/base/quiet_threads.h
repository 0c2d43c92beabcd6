// Threads of this process that never touch script values: the signal watcher, and the first
// thread while it only waits for the thread that runs the program. The cycle collector needs to
// know that every thread it did not start is one of these.
//
// Blocking calls inside base (an output stream's lock and writes, reads of standard input and
// of whole files) touch no script value either: a script thread inside one counts as parked for
// the collector (value::ParkedScope), through the hooks the value layer installs here.
#pragma once

#include <cstdint>

namespace morvith::base {

void AddQuietThread() noexcept;
void RemoveQuietThread() noexcept;
int64_t QuietThreads() noexcept;

// park returns whether the thread was parked (and unpark must follow).
void SetParkHooks(bool (*park)() noexcept, void (*unpark)() noexcept) noexcept;

// Parks the calling thread for the lifetime of the scope, when hooks are installed.
class BlockingScope {
 public:
  BlockingScope() noexcept;
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  bool parked_;
};

}  // namespace morvith::base
