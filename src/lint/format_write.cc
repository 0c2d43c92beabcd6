#include "lint/format_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <mutex>
#include <set>

#include "base/os_error.h"
#include "base/path.h"
#include "base/timefmt.h"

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
  std::tm tm = base::LocalTm(now);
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

// A temporary file of ours: ".<name>.morvith-format-<pid>-XXXXXX", so that one left behind by
// a killed run is recognised, and its process id tells whether that run has ended.
constexpr std::string_view kTempMark = ".morvith-format-";

std::string tempTemplate(const std::string& dir, const std::string& name) {
  return dir + "/." + name + std::string(kTempMark) + std::to_string(::getpid()) + "-XXXXXX";
}

// The process id in the name of one of our temporary files, or 0 when it is none.
pid_t tempOwner(std::string_view name) {
  if (!name.starts_with('.')) return 0;
  size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos) return 0;
  std::string_view rest = name.substr(mark + kTempMark.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (ec != std::errc() || pid <= 0 ||
      std::string_view(end, rest.data() + rest.size()).size() != 7 || *end != '-') {
    return 0;
  }
  return pid;
}

// Removes the temporary files that runs which ended (killed part-way) left in the folder; once
// per folder and process.
void removeStaleTemps(const std::string& dir) {
  static std::mutex mu;
  static std::set<std::string> cleaned;
  {
    std::lock_guard lock(mu);
    if (!cleaned.insert(dir).second) return;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    pid_t pid = tempOwner(e->d_name);
    if (pid == 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // that run is still going
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

// Overwrites the file where it stands, for a file whose owner a new file could not keep. The
// backup, made before, holds the old content should this fail part-way.
std::expected<void, std::string> writeInPlace(const std::string& target, const std::string& text,
                                              const FileOps& ops) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::PathError("open", target, errno));
  auto fail = [&](std::string what) -> std::expected<void, std::string> {
    int err = errno;
    ::close(fd);
    return std::unexpected(base::PathError(what, target, err));
  };
  if (!writeAll(ops, fd, text.data(), text.size())) return fail("write");
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return fail("truncate");
  if (ops.fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) return std::unexpected(base::PathError("close", target, errno));
  return {};
}

}  // namespace

std::expected<void, std::string> CheckWritable(const std::string& path) {
  if (::access(path.c_str(), W_OK) == 0 || errno == ENOENT) return {};
  return std::unexpected(base::PathError("open", path, errno));
}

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

  removeStaleTemps(dir);
  std::string temp = tempTemplate(dir, base::BasePath(target));
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(base::PathError("open", temp, errno));
  auto fail = [&](std::string what) -> std::expected<void, std::string> {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(base::PathError(what, temp, err));
  };
  // The new file must have the old one's owner and group; where the system does not let us
  // give it them, the file is written where it stands instead.
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    return writeInPlace(target, text, ops);
  }
  if (!writeAll(ops, fd, text.data(), text.size())) return fail("write");
  // After the owner: a change of owner clears the set-id bits.
  if (::fchmod(fd, mode) != 0) return fail("chmod");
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
