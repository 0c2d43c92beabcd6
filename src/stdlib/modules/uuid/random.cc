/*
 * Loops over getrandom until the span is full, since one call may return fewer bytes than asked
 * for.
 */
#include "stdlib/modules/uuid/random.h"

#include <sys/random.h>

#include <cerrno>

#include "base/os_error.h"

namespace morvith::stdlib::modules::uuid {

std::expected<void, std::string> FillRandom(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal interrupted the call before it stored anything, so the same remainder is
      // requested again.
      if (errno == EINTR) continue;
      return std::unexpected(base::SyscallError("getrandom", errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace morvith::stdlib::modules::uuid
