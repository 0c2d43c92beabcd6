// Rotation moves the live file to "<name>.<YYYYMMDD>-<HHMMSS>" (local time; ".1", ".2", ... added
// when a rotation in the same second already took the name), compresses it on a thread of its
// own when asked, prunes old copies and opens a fresh live file. Only names of that pattern, with
// or without ".gz", count as rotated copies: other files beside the log are never touched. Files
// are created 0644 whatever the process's permission mask.
#include "stdlib/modules/log/rotating_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <vector>

#include "base/os_error.h"
#include "base/path.h"
#include "base/quiet_threads.h"
#include "base/stdio.h"
#include "base/timefmt.h"
#include "stdlib/modules/os/file_system.h"

namespace morvith::stdlib::modules::log {
namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "<base>.YYYYMMDD-HHMMSS", then optionally ".N", then optionally ".gz".
bool isRotatedName(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || name.size() < base.size() + 16 || name[base.size()] != '.') {
    return false;
  }
  std::string_view rest = name.substr(base.size() + 1);
  if (!allDigits(rest.substr(0, 8)) || rest[8] != '-' || !allDigits(rest.substr(9, 6))) {
    return false;
  }
  rest.remove_prefix(15);
  if (rest.ends_with(".gz")) rest.remove_suffix(3);
  return rest.empty() || (rest[0] == '.' && allDigits(rest.substr(1)));
}

std::string rotationStamp() {
  time_t now = ::time(nullptr);
  struct tm tm = base::LocalTm(now);
  char buf[32];
  ::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Renames without replacing an existing file; false with errno set on failure. A name whose
// compressed copy exists counts as taken too: compressing the new file would overwrite it.
bool renameNoReplace(const std::string& from, const std::string& to) {
  struct stat gz;
  if (::lstat((to + ".gz").c_str(), &gz) == 0) {
    errno = EEXIST;
    return false;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace flag: test first.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Compression threads running now, so tests can wait for their files.
struct Compressions {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
  // Held while a rotation picks a free name and while a finished copy takes "<name>.gz" and
  // removes "<name>": a rotation must never see the name free between those two steps, or the
  // next copy of that name would replace this one.
  std::mutex names;
};

Compressions& compressions() {
  static auto* c = new Compressions();  // never destroyed: threads may outlive main
  return *c;
}

// Writes path.gz and removes path once every step succeeded. The compressed copy is written
// under a temporary name and renamed into place only when complete, and the source goes last,
// so a full disk or a crash never leaves a cut-short .gz in place of a whole copy. Failures
// leave the source as it was and are not reported.
void compressFile(const std::string& path) {
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  std::string gzPath = path + ".gz";
  std::string partPath = gzPath + ".part";
  int out = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (out < 0) {
    ::close(in);
    return;
  }
  // The compressor closes its own descriptor; ours is kept to flush the file to the disk.
  int gzFd = ::dup(out);
  gzFile gz = gzFd >= 0 ? ::gzdopen(gzFd, "wb") : nullptr;
  bool ok = gz != nullptr;
  if (!gz && gzFd >= 0) ::close(gzFd);
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (::gzwrite(gz, buf, static_cast<unsigned>(n)) != n) ok = false;
  }
  if (gz) ok = ::gzclose(gz) == Z_OK && ok;
  // A disk that fills up may say so only now.
  ok = ::fsync(out) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  ::close(in);
  bool placed = false;
  if (ok) {
    std::lock_guard lock(compressions().names);
    placed = ::rename(partPath.c_str(), gzPath.c_str()) == 0;
    if (placed) ::unlink(path.c_str());
  }
  if (!placed) ::unlink(partPath.c_str());
}

void startCompression(std::string path) {
  Compressions& c = compressions();
  {
    std::lock_guard lock(c.mu);
    ++c.running;
  }
  auto done = [&c] {
    {
      std::lock_guard lock(c.mu);
      --c.running;
    }
    c.idle.notify_all();
  };
  try {
    std::thread([path = std::move(path), done] {
      // Touches files only, no script value: cycle collection may run beside it.
      base::AddQuietThread();
      compressFile(path);
      done();
      base::RemoveQuietThread();
    }).detach();
  } catch (const std::system_error&) {
    done();  // no thread to spare: the copy stays uncompressed
  }
}

int64_t nanos(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

RotatingWriter::RotatingWriter(std::string filename, int64_t maxSize, int64_t maxBackups,
                               int64_t maxAgeDays, bool compress)
    : filename_(std::move(filename)),
      maxSize_(maxSize),
      maxBackups_(maxBackups),
      maxAgeDays_(maxAgeDays),
      compress_(compress) {}

RotatingWriter::~RotatingWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::shared_ptr<RotatingWriter>, std::string> RotatingWriter::Open(
    std::string filename, int64_t maxSize, int64_t maxBackups, int64_t maxAgeDays, bool compress) {
  std::shared_ptr<RotatingWriter> w(
      new RotatingWriter(std::move(filename), maxSize, maxBackups, maxAgeDays, compress));
  if (std::string err = w->openNew(); !err.empty()) return std::unexpected(err);
  return w;
}

void RotatingWriter::WaitForCompressions() {
  Compressions& c = compressions();
  std::unique_lock lock(c.mu);
  c.idle.wait(lock, [&] { return c.running == 0; });
}

std::string RotatingWriter::openNew() {
  if (auto made = os::MakeDirectories(base::DirPath(filename_), kDirMode); !made) {
    return made.error();
  }
  int fd = base::NoNulByte(filename_)
               ? ::open(filename_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode)
               : -1;
  if (fd < 0) return base::PathError("open", filename_, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return base::PathError("stat", filename_, err);
  }
  fd_ = fd;
  size_ = st.st_size;
  return "";
}

std::string RotatingWriter::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  std::string rotated = filename_ + "." + rotationStamp();
  std::string target = rotated;
  bool moved;
  int err = 0;
  {
    std::lock_guard lock(compressions().names);
    for (int n = 1;; ++n) {
      moved = renameNoReplace(filename_, target);
      err = errno;
      if (moved || err != EEXIST) break;
      target = rotated + "." + std::to_string(n);
    }
  }
  if (!moved) {
    std::string message = base::LinkError("rename", filename_, target, err);
    // The live file stays where it is: reopen it and keep writing rather than drop records.
    return openNew().empty() ? "" : message;
  }
  if (compress_) startCompression(target);
  cleanup();
  return openNew();
}

void RotatingWriter::cleanup() {
  std::string dir = base::DirPath(filename_);
  std::string base = base::BasePath(filename_);
  auto entries = os::ReadDirSorted(dir);
  if (!entries) return;
  struct Candidate {
    std::string path;
    int64_t modified;
  };
  std::vector<Candidate> candidates;
  for (const os::DirEntry& e : *entries) {
    if (!isRotatedName(e.name, base)) continue;
    std::string path = base::JoinPath({dir, e.name});
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) candidates.push_back({path, nanos(st.st_mtim)});
  }
  if (maxAgeDays_ > 0) {
    // The same wall-clock time maxAgeDays calendar days ago.
    time_t now = ::time(nullptr);
    struct tm tm = base::LocalTm(now);
    // Beyond ten thousand years nothing on disk is old enough anyway.
    tm.tm_mday -= static_cast<int>(std::min<int64_t>(maxAgeDays_, 3650000));
    tm.tm_isdst = -1;
    int64_t cutoff = static_cast<int64_t>(base::LocalMktime(tm)) * 1000000000;
    for (const Candidate& c : candidates)
      if (c.modified < cutoff) ::unlink(c.path.c_str());
  }
  if (maxBackups_ > 0) {
    while (candidates.size() > static_cast<size_t>(maxBackups_)) {
      auto oldest = std::min_element(
          candidates.begin(), candidates.end(),
          [](const Candidate& a, const Candidate& b) { return a.modified < b.modified; });
      ::unlink(oldest->path.c_str());
      candidates.erase(oldest);
    }
  }
}

// Writes the whole record, however many writes it takes. When the disk refuses part of it, the
// part already written is cut off again, so the file still ends with a whole record.
std::string RotatingWriter::append(std::string_view record) {
  size_t written = 0;
  while (written < record.size()) {
    ssize_t n = ::write(fd_, record.data() + written, record.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      struct stat st;
      if (written > 0 && ::fstat(fd_, &st) == 0 &&
          ::ftruncate(fd_, std::max<off_t>(0, st.st_size - static_cast<off_t>(written))) == 0) {
        written = 0;
      }
      size_ += static_cast<int64_t>(written);  // what could not be taken back
      return base::PathError("write", filename_, err);
    }
    written += static_cast<size_t>(n);
  }
  size_ += static_cast<int64_t>(written);
  return "";
}

std::string RotatingWriter::Write(std::string_view record) {
  std::lock_guard lock(mu_);
  std::string err;
  if (fd_ < 0) err = openNew();
  if (err.empty() && maxSize_ > 0 && size_ + static_cast<int64_t>(record.size()) > maxSize_) {
    err = rotate();
  }
  if (err.empty()) err = append(record);
  if (!err.empty() && !reported_) {
    // Once per writer: a script that ignores the logging builtins' results still hears of it.
    reported_ = true;
    base::Err().Write("log: records for " + filename_ + " are being lost: " + err + "\n");
  }
  return err;
}

}  // namespace morvith::stdlib::modules::log
