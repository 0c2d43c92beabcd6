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
  // A regular file is read into a string of its size: growing by doubling would leave the
  // smaller copies behind as freed but resident heap, about as large as the file again. The
  // bytes go straight into the string (a buffer on the stack would take pages of it that
  // nothing else reaches).
  std::string data;
  struct stat st {};
  bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  data.resize(sized ? static_cast<size_t>(st.st_size) + 1 : 4096);
  size_t length = 0;
  for (;;) {
    // A file that grew since fstat, or one of no known size: room for more.
    if (length == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(fd, data.data() + length, data.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(PathError("read", path, err));
    }
    if (n == 0) break;
    length += static_cast<size_t>(n);
  }
  data.resize(length);
  ::close(fd);
  return data;
}

}  // namespace morvith::base
