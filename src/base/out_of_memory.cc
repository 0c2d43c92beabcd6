/*
 * Ends the process through _exit, which runs no exit handlers, so FlushAll must come first.
 */
#include "base/out_of_memory.h"

#include <unistd.h>

#include "base/stdio.h"

namespace morvith::base {

void ExitOutOfMemory() {
  static constexpr char kMessage[] = "morvith: out of memory\n";
  FlushAll();
  ssize_t ignored = ::write(2, kMessage, sizeof kMessage - 1);
  (void)ignored;
  ::_exit(1);
}

}  // namespace morvith::base
