/*
 * Carries out file system work for scripts through POSIX calls, turning a failed call into a text
 * made of the operation, the path and the errno reason. Listings go from ReadDirSorted to
 * readNames, which consumes the directory stream, and ListDirDetailed then adds a status to each
 * name. RemoveTree tries the cheap single calls first and leaves a filled directory to
 * removeAllAt, which recurses on descriptors. Temporary files and directories share createUnique
 * and differ only in the call that creates the entry. Since errno carries the reason, it has to be
 * saved before any cleanup call.
 */
#include "stdlib/modules/os/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <random>

#include "base/os_error.h"
#include "base/timefmt.h"
#include "stdlib/modules/os/environment.h"
#include "value/gc.h"

namespace morvith::stdlib::modules::os {
namespace {

using value::Value;

std::unexpected<std::string> pathError(std::string_view op, std::string_view path, int err) {
  return std::unexpected(base::PathError(op, path, err));
}

// Reads every name of an open directory (the stream is closed); "." and ".." left out.
std::expected<std::vector<DirEntry>, int> readNames(DIR* d) {
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return std::unexpected(err);
      return out;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    // A symbolic link to a directory counts as not a directory here, so nothing descends through
    // it by this flag.
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      // Some file systems leave the kind out of the listing: ask for it, links not followed.
      struct stat st {};
      // When the status cannot be read either, the entry is kept and reported as not a directory.
      isDir =
          ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(DirEntry{std::string(name), isDir});
  }
}

// Guards the recursion of RemoveAll against hostile depths.
constexpr int kMaxRemoveDepth = 4096;

// Removes one entry and everything below it; nullopt means it is gone, even if something else
// removed it. The name is resolved against parentFd, so renaming a directory higher up does not
// redirect the work; path serves only the error texts.
std::optional<std::string> removeAllAt(int parentFd, const std::string& name,
                                       const std::string& path, int depth) {
  if (::unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
  int unlinkErr = errno;
  // These are the codes unlink may give for a directory, so they are worth a second try as one.
  // Any other error is final.
  if (unlinkErr != EISDIR && unlinkErr != EPERM && unlinkErr != EACCES) {
    return base::PathError("unlinkat", path, unlinkErr);
  }
  std::optional<std::string> firstError;
  // O_NOFOLLOW keeps the removal from entering a link's target. Past the depth limit the comma
  // expression fakes a failed open; the rmdir below still runs, so an empty directory at that
  // depth is removed all the same.
  int fd = depth < kMaxRemoveDepth
               ? ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
               : (errno = ENAMETOOLONG, -1);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    // Not a directory after all, so the unlink error is the true reason.
    if (errno == ENOTDIR || errno == ELOOP) return base::PathError("unlinkat", path, unlinkErr);
    firstError = base::PathError("openfdat", path, errno);
  } else {
    DIR* d = ::fdopendir(fd);
    // The duplicate stays open while the children are removed, so each level of nesting costs one
    // descriptor.
    int dupFd = d ? ::dup(fd) : -1;  // readNames closes the stream and its descriptor
    if (d == nullptr || dupFd < 0) {
      firstError = base::PathError("readdirent", path, errno);
      if (d)
        ::closedir(d);
      else
        ::close(fd);
    } else {
      // The whole listing is read before anything is deleted, so removals cannot disturb the
      // reading.
      auto names = readNames(d);
      if (!names) {
        firstError = base::PathError("readdirent", path, names.error());
      } else {
        for (const DirEntry& e : *names) {
          auto err = removeAllAt(dupFd, e.name, path + "/" + e.name, depth + 1);
          // One failure does not stop the siblings: as much as possible is removed and the first
          // error is kept.
          if (err && !firstError) firstError = std::move(err);
        }
      }
      ::close(dupFd);
    }
  }
  // The final rmdir decides. If it succeeds, errors met on the way no longer matter; if it fails,
  // the first of them explains more than "directory not empty" would.
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
    return std::nullopt;
  }
  if (firstError) return firstError;
  return base::PathError("unlinkat", path, errno);
}

uint32_t randomNumber() {
  // Made on first use: a generator in every thread's local storage would be zeroed at each
  // thread's start.
  thread_local std::unique_ptr<std::mt19937> gen;
  // Each thread seeds its own generator, so no lock is needed.
  if (!gen) gen = std::make_unique<std::mt19937>(std::random_device{}());
  return static_cast<uint32_t>((*gen)());
}

struct TempName {
  std::string prefix;  // the directory, a slash and the part before the last '*'
  std::string suffix;
};

std::expected<TempName, std::string> tempName(const std::string& dir, std::string_view pattern,
                                              std::string_view op) {
  // A slash would place the entry in some directory other than the one asked for.
  if (pattern.find('/') != std::string_view::npos) {
    return std::unexpected(std::string(op) + " " + std::string(pattern) +
                           ": pattern contains path separator");
  }
  TempName t;
  std::string base = dir.empty() ? TempDirectory() : dir;
  if (!base.empty() && base.back() != '/') base += '/';
  // With dir "/tmp", "log*.txt" gives prefix "/tmp/log" and suffix ".txt". Only the last star
  // counts, and without one the number goes at the end.
  size_t star = pattern.rfind('*');
  if (star == std::string_view::npos) {
    t.prefix = base + std::string(pattern);
  } else {
    t.prefix = base + std::string(pattern.substr(0, star));
    t.suffix = std::string(pattern.substr(star + 1));
  }
  return t;
}

// Draws names until `create` (0, or the errno of its failure) makes a new file system entry;
// only a name that is taken already is tried again.
template <class Create>
std::expected<std::string, std::string> createUnique(const std::string& dir,
                                                     std::string_view pattern, std::string_view op,
                                                     std::string_view createOp, Create create) {
  auto name = tempName(dir, pattern, op);
  if (!name) return std::unexpected(name.error());
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string candidate = name->prefix + std::to_string(randomNumber()) + name->suffix;
    // Creating the entry is itself the test for a free name, which leaves no gap between a check
    // and the creation.
    int err = create(candidate);
    if (err == 0) return candidate;
    if (err != EEXIST) return pathError(createOp, candidate, err);
  }
  // Reached only when all 10000 names were taken; the text shows the pattern with its star, as no
  // single name is to blame.
  return pathError(op, name->prefix + "*" + name->suffix, EEXIST);
}

}  // namespace

std::string TimeText(const struct stat& st) {
  // Only whole seconds of the modification time are passed on, in UTC, so the text does not depend
  // on the machine's time zone.
  base::CivilTime t = base::CivilFromUnix(st.st_mtim.tv_sec, 0, 0, "UTC");
  return base::FormatTime("2006-01-02T15:04:05Z07:00", t);
}

Value EntryTuple(std::string_view name, const struct stat& st) {
  return value::MakeTuple({value::MakeString(name), Value::Boolean(S_ISDIR(st.st_mode)),
                           Value::Integer(st.st_size), value::MakeString(TimeText(st))});
}

// Keeps the four places of EntryTuple, so a script can unpack either without checking which it
// got.
Value EntryTupleWithoutStatus(std::string_view name, bool isDir) {
  return value::MakeTuple(
      {value::MakeString(name), Value::Boolean(isDir), Value::Integer(0), value::MakeString("")});
}

std::expected<struct stat, std::string> StatPath(const std::string& path) {
  struct stat st {};
  if (!base::NoNulByte(path) || ::stat(path.c_str(), &st) != 0) {
    return pathError("stat", path, errno);
  }
  return st;
}

// Unlike StatPath, this reports a link itself: a link to a missing target succeeds here and fails
// there.
std::expected<struct stat, std::string> LstatPath(const std::string& path) {
  struct stat st {};
  if (!base::NoNulByte(path) || ::lstat(path.c_str(), &st) != 0) {
    return pathError("lstat", path, errno);
  }
  return st;
}

// ENOTDIR counts too: "a.txt/b" cannot exist while a.txt is a plain file.
bool IsNotExistError(int err) { return err == ENOENT || err == ENOTDIR; }

std::expected<std::vector<DirEntry>, std::string> ReadDirSorted(const std::string& path) {
  int fd = base::NoNulByte(path) ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0) return pathError("open", path, errno);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return pathError("fdopendir", path, err);
  }
  // From here the stream and its descriptor belong to readNames, which closes them on success and
  // failure alike.
  auto names = readNames(d);
  if (!names) return pathError("readdirent", path, names.error());
  // Plain byte order: "B" comes before "a", and "a10" before "a2".
  std::sort(names->begin(), names->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return std::move(*names);
}

std::expected<Value, std::string> ListDirDetailed(const std::string& path) {
  auto entries = ReadDirSorted(path);
  if (!entries) return std::unexpected(entries.error());
  std::vector<Value> out;
  out.reserve(entries->size());
  std::string prefix = path;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  for (const DirEntry& e : *entries) {
    struct stat st {};
    // An entry may vanish between the listing and this call; it is still listed, with size 0 and
    // an empty time.
    if (::lstat((prefix + e.name).c_str(), &st) == 0) {
      out.push_back(EntryTuple(e.name, st));
    } else {
      out.push_back(EntryTupleWithoutStatus(e.name, e.isDir));
    }
  }
  return value::MakeArray(std::move(out));
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // write may take only part of the data: if 4 of 10 bytes go out, the loop continues with the
    // other 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Status WriteWholeFile(const std::string& path, std::string_view data, int flags, mode_t perm) {
  value::ParkedScope parked;  // a slow disk or a FIFO touches no script value
  int fd = base::NoNulByte(path) ? ::open(path.c_str(), flags | O_CLOEXEC, perm) : -1;
  if (fd < 0) return pathError("open", path, errno);
  // A failed write leaves the file in place with whatever had already been written.
  if (int err = WriteAll(fd, data); err != 0) {
    ::close(fd);
    return pathError("write", path, err);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return pathError("close", path, errno);
  return {};
}

Status MakeDirectories(const std::string& path, mode_t perm) {
  struct stat st {};
  if (!base::NoNulByte(path)) return pathError("mkdir", path, EINVAL);
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", path, ENOTDIR);
  }
  // Each element in turn, from the root down; the ones that exist are passed over.
  for (size_t i = 1; i <= path.size(); ++i) {
    // Stops only where an element ends: "a//b/c" yields "a", "a//b" and "a//b/c". The next test
    // skips the empty element between doubled slashes.
    if (i < path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;
    std::string prefix = path.substr(0, i);
    if (::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return pathError("mkdir", prefix, ENOTDIR);
    }
    if (::mkdir(prefix.c_str(), perm) != 0) {
      int err = errno;
      // Another process may have made the directory since the stat above; that is as good as
      // making it here.
      if (::lstat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return pathError("mkdir", prefix, err);
    }
  }
  return {};
}

Status RemovePath(const std::string& path) {
  if (!base::NoNulByte(path)) return pathError("remove", path, EINVAL);
  // The kind of entry is not asked first: unlink handles files and links, rmdir an empty
  // directory. A filled directory fails with rmdir's error.
  if (::unlink(path.c_str()) == 0) return {};
  int unlinkErr = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  // rmdir of a file says ENOTDIR: then the unlink error is the real one.
  int err = errno == ENOTDIR ? unlinkErr : errno;
  return pathError("remove", path, err);
}

Status RemoveTree(const std::string& path) {
  if (path.empty()) return {};
  if (path == "." || (path.size() >= 2 && path.ends_with("/."))) {
    return pathError("RemoveAll", path, EINVAL);
  }
  if (!base::NoNulByte(path)) return pathError("unlinkat", path, EINVAL);
  // A single file, a link or an empty directory ends in these two calls, and a path that does not
  // exist counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
  // Split into the parent directory and the last element, trailing slashes dropped.
  std::string p = path;
  while (p.size() > 1 && p[0] == '/' && p[1] == '/') p.erase(0, 1);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::string dir = ".";
  std::string name = p;
  // "/a/b" splits into "/a" and "b", "/a" into "/" and "a", and a bare "b" keeps "." as its
  // parent. The size test leaves "/" whole.
  if (size_t slash = p.rfind('/'); slash != std::string::npos && p.size() > 1) {
    dir = slash == 0 ? "/" : p.substr(0, slash);
    name = p.substr(slash + 1);
  }
  int parent = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    if (errno == ENOENT) return {};
    return pathError("open", dir, errno);
  }
  auto err = removeAllAt(parent, name, path, 0);
  ::close(parent);
  if (err) return std::unexpected(std::move(*err));
  return {};
}

Status ChangeMode(const std::string& path, int64_t mode) {
  auto bits = static_cast<uint32_t>(mode);
  // Only the low nine permission bits are taken as they stand; the three special modes are read
  // from bits 23, 22 and 20. An octal 04755 therefore loses its 04000 and sets 0755.
  mode_t m = bits & 0777;
  if (bits & (1u << 23)) m |= S_ISUID;
  if (bits & (1u << 22)) m |= S_ISGID;
  if (bits & (1u << 20)) m |= S_ISVTX;
  if (!base::NoNulByte(path) || ::chmod(path.c_str(), m) != 0) {
    return pathError("chmod", path, errno);
  }
  return {};
}

Status ChangeTimes(const std::string& path, int64_t atime, int64_t mtime) {
  // The access time must come first. Both are whole seconds, and with flags 0 a link's target is
  // changed, not the link.
  struct timespec times[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
  if (!base::NoNulByte(path) || ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return pathError("chtimes", path, errno);
  }
  return {};
}

std::string TempDirectory() {
  std::string dir = GetEnv("TMPDIR");
  // A TMPDIR that is set but empty is treated like one that is not set.
  if (dir.empty()) dir = "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::expected<std::string, std::string> CreateTempFile(const std::string& dir,
                                                       std::string_view pattern) {
  return createUnique(dir, pattern, "createtemp", "open", [](const std::string& path) {
    if (!base::NoNulByte(path)) return EINVAL;
    // O_EXCL makes a taken name fail with EEXIST, which createUnique answers with a new draw. The
    // file is closed and left empty; removing it is up to the caller.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  });
}

std::expected<std::string, std::string> CreateTempDir(const std::string& dir,
                                                      std::string_view pattern) {
  return createUnique(dir, pattern, "mkdirtemp", "mkdir", [](const std::string& path) {
    if (!base::NoNulByte(path)) return EINVAL;
    // mkdir also fails with EEXIST on a taken name, so it needs no flag for the retry to work.
    return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
  });
}

}  // namespace morvith::stdlib::modules::os
