// The one way a run ends when memory runs out.
#pragma once

#include <new>
#include <stdexcept>

namespace morvith::base {

// Flushes what was printed, writes "morvith: out of memory" to standard error without
// allocating, and ends the process with status 1.
[[noreturn]] void ExitOutOfMemory();

// Runs `fn` and returns its result; an allocation failure inside it ends the process as above.
template <class F>
auto CatchOutOfMemory(F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    ExitOutOfMemory();
  } catch (const std::length_error&) {
    ExitOutOfMemory();
  }
}

}  // namespace morvith::base
