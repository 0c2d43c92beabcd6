#include "lint/format_write.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/os_error.h"
#include "base/path.h"

namespace morvith::lint {

namespace {

// Writes everything, retrying short writes; false with errno set on failure.
bool writeAll(const FileOps& ops, int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ops.write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

mode_t currentUmask() {
  mode_t old = ::umask(0);
  ::umask(old);
  return old;
}

// Creates dir and its missing parents with mode 0755.
bool makeDirs(const std::string& dir) {
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return true;
  std::string parent = base::DirPath(dir);
  if (parent != dir && !makeDirs(parent)) return false;
  return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

FileOps::FileOps() : write(::write), fsync(::fsync), rename(::rename) {}

std::expected<std::string, std::string> CreateBackup(const std::string& path, const FileOps& ops) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return std::unexpected("failed to open source file for backup: " +
                           base::PathError("open", path, errno));
  }
  ::fstat(in, &st);
  const mode_t mode = st.st_mode & 0777;
  const std::string base = path + ".backup." + stamp();
  std::string name = base;
  int out = -1;
  // A backup is never overwritten: a name taken within the same second gets a counter.
  for (int n = 1; n <= 10000; ++n) {
    out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (out >= 0 || errno != EEXIST) break;
    name = base + "." + std::to_string(n);
  }
  if (out < 0) {
    int err = errno;
    ::close(in);
    return std::unexpected("failed to create backup file: " + base::PathError("open", name, err));
  }
  ::fchmod(out, mode);
  char buf[65536];
  std::string failure;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = base::PathError("read", path, errno);
      break;
    }
    if (n == 0) break;
    if (!writeAll(ops, out, buf, static_cast<size_t>(n))) {
      failure = base::PathError("write", name, errno);
      break;
    }
  }
  if (failure.empty() && ops.fsync(out) != 0) failure = base::PathError("sync", name, errno);
  ::close(in);
  ::close(out);
  if (!failure.empty()) {
    ::unlink(name.c_str());
    return std::unexpected("failed to copy content to backup: " + failure);
  }
  return name;
}

std::expected<void, std::string> WriteFileAtomically(const std::string& path,
                                                     const std::string& text, const FileOps& ops) {
  // The real file: a symbolic link stays a link and its target gets the new content.
  std::string target = path;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
      return std::unexpected(base::PathError("realpath", path, errno));
    }
    target = resolved;
  } else if (errno != ENOENT) {
    return std::unexpected(base::PathError("stat", path, errno));
  }
  const std::string dir = base::DirPath(target);
  if (!exists && !makeDirs(dir)) return std::unexpected(base::PathError("mkdir", dir, errno));
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());

  std::string temp = dir + "/." + base::BasePath(target) + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(base::PathError("open", temp, errno));
  auto fail = [&](std::string what) -> std::expected<void, std::string> {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(base::PathError(what, temp, err));
  };
  if (!writeAll(ops, fd, text.data(), text.size())) return fail("write");
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // Best effort: keep the owner where the system lets us.
    [[maybe_unused]] int ignored = ::fchown(fd, st.st_uid, st.st_gid);
  }
  if (ops.fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(base::PathError("close", temp, err));
  }
  if (ops.rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(base::LinkError("rename", temp, target, err));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace morvith::lint
