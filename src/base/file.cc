#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "base/quiet_threads.h"

namespace morvith::base {

std::expected<std::string, std::string> ReadFile(const std::string& path) {
  BlockingScope blocking;  // a slow disk or a FIFO touches no script value
  int fd = NoNulByte(path) ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return std::unexpected(PathError("open", path, errno));
  std::string data;
  // A regular file is read into a string of its size: growing by doubling would leave the
  // smaller copies behind as freed but resident heap, about as large as the file again.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size) + 1);
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(PathError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace morvith::base
