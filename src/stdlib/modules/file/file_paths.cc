// The file builtins that work on paths: whole files, copies, removals, tests, temporary names,
// listings and walks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "base/file.h"
#include "base/os_error.h"
#include "base/path.h"
#include "base/unicode.h"
#include "stdlib/modules/file/file_builtins.h"
#include "stdlib/modules/os/file_system.h"
#include "stdlib/modules/os/os_builtins.h"
#include "value/gc.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::file {
namespace {

using os::Done;
using os::WithOneString;
using value::MakeString;
using value::NullValue;

// Two String arguments: the count message names `params`, any kind mismatch gives `kinds`.
template <class Body>
Value withTwoStrings(Args args, std::string_view fn, std::string_view params,
                     std::string_view kinds, Body body) {
  // The count is checked before the kinds, so a call with one wrong argument gets the count
  // message. The first string reaches body as its own std::string, which gives the NUL-terminated
  // c_str that system calls need. The second stays a view into the script's string, so a body that
  // needs it as a path must copy it first, as Copy and Move do.
  if (args.size() != 2) return Fail(Requires(fn, 2, params));
  const auto* a = args[0].as<value::String>();
  const auto* b = args[1].as<value::String>();
  if (!a || !b) return Fail(ArgumentsMustBe(fn, kinds));
  return body(std::string(a->view()), b->view());
}

// Creates the file when it is missing and empties it when it exists. The old content is lost at
// the open, so a write that fails later cannot bring it back.
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC;

// Splits at '\n' and drops one '\r' before it, so "a\r\nb\n" gives "a", "b" and "". The text after
// the last newline always counts as a line, which means empty input gives one empty line, not
// none. The lines are views into data, so the caller must keep that buffer alive while it uses
// them.
std::vector<std::string_view> splitLines(std::string_view data) {
  std::vector<std::string_view> lines;
  for (;;) {
    size_t nl = data.find('\n');
    // With no newline left, nl is npos and substr takes the whole rest.
    std::string_view line = data.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) return lines;
    data.remove_prefix(nl + 1);
  }
}

// Copies everything from one descriptor to the other.
std::expected<void, std::string> copyData(int from, const std::string& src, int to,
                                          const std::string& dst) {
  // Both descriptors stay open here, since closing them is the caller's job. The copy starts at
  // their current offsets and ends at the first read that returns 0 bytes. The error text names
  // src or dst, depending on which side failed.
  value::ParkedScope parked;  // touches no script value
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    // A signal interrupted the read before it delivered bytes, so trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(base::PathError("read", src, errno));
    if (n == 0) return {};
    if (int err = os::WriteAll(to, std::string_view(buf, static_cast<size_t>(n))); err != 0) {
      return std::unexpected(base::PathError("write", dst, err));
    }
  }
}

}  // namespace

// Only the name in the messages is given here; argument checks and reading are shared with the os
// module.
Value Read(Args args) { return os::ReadWholeFile(args, "file.Read"); }

Value ReadLines(Args args) {
  return WithOneString(args, "file.ReadLines", "file path", [](const std::string& path) {
    auto data = base::ReadFile(path);
    if (!data) return Fail("failed to read file: " + data.error());
    std::vector<Value> out;
    // The views point into *data, which lives until the lambda returns, so the strings must be
    // made inside it.
    for (std::string_view line : splitLines(*data)) out.push_back(MakeString(line));
    return Ok(value::MakeArray(std::move(out)));
  });
}

Value Write(Args args) {
  return withTwoStrings(args, "file.Write", "file path, content", "strings",
                        [](const std::string& path, std::string_view content) {
                          return Done(os::WriteWholeFile(path, content, kWriteFlags, 0644),
                                      "failed to write file: ");
                        });
}

Value WriteLines(Args args) {
  if (args.size() != 2) return Fail(Requires("file.WriteLines", 2, "path, lines"));
  const auto* path = args[0].as<value::String>();
  const auto* lines = args[1].as<value::Array>();
  if (!path || !lines) return Fail(ArgumentsMustBe("file.WriteLines", "(string, array)"));
  // The text is put together in full before the file is opened. An element that is not a string
  // therefore fails the call while the file on disk is still as it was. The index in the message
  // counts from 0.
  value::ElementsView elements(*lines);
  std::string text;
  for (size_t i = 0; i < elements.size(); ++i) {
    const auto* s = elements[i].as<value::String>();
    if (!s) return Fail("lines[" + std::to_string(i) + "] must be string");
    // Newlines go between the lines and not after the last: ["a", "b"] becomes "a\nb", which
    // ReadLines splits into the same two. An empty array writes an empty file, and ReadLines gives
    // one empty string for that.
    if (i > 0) text += '\n';
    text += s->view();
  }
  return Done(os::WriteWholeFile(std::string(path->view()), text, kWriteFlags, 0644),
              "failed to write file: ");
}

Value Append(Args args) {
  return withTwoStrings(
      args, "file.Append", "file path, content", "strings",
      [](const std::string& path, std::string_view content) {
        // Declared outside the inner block because the messages are built after the ParkedScope
        // has ended. There fd tells which step failed: negative means the open, otherwise err
        // holds the result of the write.
        int fd, err;
        {
          value::ParkedScope parked;  // touches no script value
          // c_str ends at the first NUL, so without the check a name like "a\0b" would open "a".
          // O_APPEND makes the system put each write at the current end of the file, even when
          // another process has added to it in between.
          fd = base::NoNulByte(path)
                   ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
                   : -1;
          // errno has to be taken right after the open, before another call can change it.
          // WriteAll returns its error number, with 0 for success, so the close that follows
          // cannot disturb it.
          err = fd < 0 ? errno : os::WriteAll(fd, content);
          if (fd >= 0) ::close(fd);
        }
        if (fd < 0) {
          return Fail("failed to open file for append: " + base::PathError("open", path, err));
        }
        if (err != 0)
          return Fail("failed to append to file: " + base::PathError("write", path, err));
        return Ok(NullValue);
      });
}

Value Copy(Args args) {
  return withTwoStrings(
      args, "file.Copy", "source, destination", "strings",
      [](const std::string& src, std::string_view dstView) {
        std::string dst(dstView);
        int in = base::NoNulByte(src) ? ::open(src.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (in < 0)
          return Fail("failed to open source file: " + base::PathError("open", src, errno));
        // Opened without truncation first: when both names lead to one file, emptying the
        // destination would destroy the source.
        int out =
            base::NoNulByte(dst) ? ::open(dst.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666) : -1;
        if (out < 0) {
          // Saved first, because close may set errno itself and the message would then give the
          // wrong reason.
          int err = errno;
          ::close(in);
          return Fail("failed to create destination file: " + base::PathError("open", dst, err));
        }
        // From here on both descriptors are open, and every return below has to be preceded by
        // this call or they leak.
        auto closeBoth = [&] {
          ::close(out);
          ::close(in);
        };
        struct stat a {
        }, b{};
        // Device and inode together identify a file, so this also catches hard links, symbolic
        // links and other spellings such as "a" and "./a". It must come before the ftruncate,
        // which is the first step that changes existing content.
        if (::fstat(in, &a) == 0 && ::fstat(out, &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino) {
          closeBoth();
          return Fail("failed to copy file: " + src + " and " + dst + " are the same file");
        }
        // Without this, a longer old destination would keep its tail: copying 4 bytes over a
        // 10-byte file would leave 6 old bytes at the end.
        if (::ftruncate(out, 0) != 0) {
          int err = errno;
          closeBoth();
          return Fail("failed to create destination file: " +
                      base::PathError("truncate", dst, err));
        }
        // A failure part of the way through leaves the destination with what was written so far;
        // it is not removed.
        auto copied = copyData(in, src, out, dst);
        closeBoth();
        if (!copied) return Fail("failed to copy file: " + copied.error());
        return Ok(NullValue);
      });
}

Value Create(Args args) {
  return WithOneString(args, "file.Create", "file path", [](const std::string& path) {
    // An existing file is emptied and still counts as success. kWriteFlags has no O_CLOEXEC, so it
    // is added here to keep the descriptor out of programs started meanwhile.
    int fd = base::NoNulByte(path) ? ::open(path.c_str(), kWriteFlags | O_CLOEXEC, 0644) : -1;
    if (fd < 0) return Fail("failed to create file: " + base::PathError("open", path, errno));
    ::close(fd);
    return Ok(NullValue);
  });
}

Value Touch(Args args) {
  return WithOneString(args, "file.Touch", "file path", [](const std::string& path) {
    // No O_TRUNC here, so an existing file keeps its content. O_RDWR means the open fails on a
    // directory and on a file the process may not both read and write.
    int fd =
        base::NoNulByte(path) ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644) : -1;
    if (fd < 0) return Fail("failed to touch file: " + base::PathError("open", path, errno));
    ::close(fd);
    // Opening an existing file does not change its modification time, so the times are set in a
    // separate step. The null pointer means the current time for both access and modification.
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0) {
      return Fail("failed to update times: " + base::PathError("chtimes", path, errno));
    }
    return Ok(NullValue);
  });
}

Value Move(Args args) {
  return withTwoStrings(
      args, "file.Move", "src, dst", "strings",
      [](const std::string& src, std::string_view dstView) {
        std::string dst(dstView);
        // rename replaces an existing destination file in one step. It cannot cross file systems,
        // and there is no fallback to copying, so such a move is reported as a failure.
        if (!base::NoNulByte(src) || !base::NoNulByte(dst) ||
            ::rename(src.c_str(), dst.c_str()) != 0) {
          return Fail("failed to move file: " + base::LinkError("rename", src, dst, errno));
        }
        return Ok(NullValue);
      });
}

Value Delete(Args args) {
  // Makes the same RemovePath call as Remove; the two differ in the wording of their messages.
  return WithOneString(args, "file.Delete", "path", [](const std::string& path) {
    return Done(os::RemovePath(path), "failed to delete: ");
  });
}

Value Remove(Args args) {
  return WithOneString(args, "file.Remove", "file path", [](const std::string& path) {
    return Done(os::RemovePath(path), "failed to remove file: ");
  });
}

Value RemoveAll(Args args) {
  return WithOneString(args, "file.RemoveAll", "path", [](const std::string& path) {
    return Done(os::RemoveTree(path), "failed to remove: ");
  });
}

Value CreateDirAll(Args args) {
  return WithOneString(args, "file.CreateDirAll", "path", [](const std::string& path) {
    return Done(os::MakeDirectories(path, 0755), "failed to create directories: ");
  });
}

Value Chmod(Args args) {
  if (args.size() != 2) return Fail(Requires("file.Chmod", 2, "path, mode"));
  const auto* path = args[0].as<value::String>();
  // The mode is a plain number: the permissions written 0644 in octal are 420 in decimal.
  if (!path || !args[1].isInteger()) return Fail(ArgumentsMustBe("file.Chmod", "(string, int)"));
  return Done(os::ChangeMode(std::string(path->view()), args[1].asInteger()), "failed to chmod: ");
}

Value Size(Args args) {
  return WithOneString(args, "file.Size", "file path", [](const std::string& path) {
    auto st = os::StatPath(path);
    if (!st) return Fail("failed to get file info: " + st.error());
    // The kind of path is not checked, so a directory gives the size its file system reports for
    // it.
    return Ok(Value::Integer(st->st_size));
  });
}

Value IsDir(Args args) {
  return WithOneString(args, "file.IsDir", "file path", [](const std::string& path) {
    auto st = os::StatPath(path);
    // A failed status lookup is a failure here, whereas IsFile answers false when the path does
    // not exist.
    if (!st) return Fail("failed to get file info: " + st.error());
    return Ok(Value::Boolean(S_ISDIR(st->st_mode)));
  });
}

Value IsFile(Args args) {
  return WithOneString(args, "file.IsFile", "path", [](const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as a file. Directories,
    // pipes and devices exist but give false.
    if (!base::NoNulByte(path) || ::stat(path.c_str(), &st) != 0) {
      if (os::IsNotExistError(errno)) return Ok(Value::Boolean(false));
      return Fail("error checking file: " + base::PathError("stat", path, errno));
    }
    return Ok(Value::Boolean(S_ISREG(st.st_mode)));
  });
}

Value Exists(Args args) {
  return WithOneString(args, "file.Exists", "path", [](const std::string& path) {
    struct stat st {};
    // Because stat follows links, a symbolic link whose target is gone counts as not existing.
    // Errors other than nonexistence, such as a parent directory that may not be searched, are
    // reported and not turned into false.
    if (!base::NoNulByte(path) || ::stat(path.c_str(), &st) != 0) {
      if (os::IsNotExistError(errno)) return Ok(Value::Boolean(false));
      return Fail("error checking existence: " + base::PathError("stat", path, errno));
    }
    return Ok(Value::Boolean(true));
  });
}

Value IsEmpty(Args args) {
  return WithOneString(args, "file.IsEmpty", "path", [](const std::string& path) {
    auto st = os::StatPath(path);
    if (!st) return Fail("failed to stat path: " + st.error());
    // Checked first so that a regular file gets this message; an empty file is not answered with
    // true.
    if (!S_ISDIR(st->st_mode)) return Fail("path is not a directory");
    auto entries = os::ReadDirSorted(path);
    if (!entries) return Fail("failed to read directory: " + entries.error());
    return Ok(Value::Boolean(entries->empty()));
  });
}

Value TempFile(Args args) {
  return WithOneString(args, "file.TempFile", "pattern", [](const std::string& pattern) {
    // An empty pattern is replaced by "morvith-*". The result is the path and not an open handle,
    // and removing the file is left to the script.
    auto path = os::CreateTempFile("", pattern.empty() ? "morvith-*" : pattern);
    if (!path) return Fail("failed to create temp file: " + path.error());
    return Ok(MakeString(*path));
  });
}

Value TempDir(Args args) {
  return WithOneString(args, "file.TempDir", "pattern", [](const std::string& pattern) {
    auto path = os::CreateTempDir("", pattern.empty() ? "morvith-*" : pattern);
    if (!path) return Fail("failed to create temp dir: " + path.error());
    return Ok(MakeString(*path));
  });
}

Value List(Args args) {
  return WithOneString(args, "file.List", "directory path", [](const std::string& path) {
    auto entries = os::ReadDirSorted(path);
    if (!entries) return Fail("failed to read directory: " + entries.error());
    std::vector<Value> out;
    // Gives bare names, not joined with path; GetAllFiles is the one that returns joined paths.
    for (const os::DirEntry& e : *entries) out.push_back(MakeString(e.name));
    return Ok(value::MakeArray(std::move(out)));
  });
}

Value ListRich(Args args) {
  return WithOneString(args, "file.ListRich", "directory path", [](const std::string& path) {
    auto list = os::ListDirDetailed(path);
    if (!list) return Fail("failed to read directory: " + list.error());
    return Ok(*list);
  });
}

namespace {

// Visits path (whose status is st) and, for a directory, its subtree in name order.
std::expected<void, std::string> walk(const std::string& path, const struct stat& st,
                                      std::vector<Value>& out) {
  // Anything but a directory is a leaf. Child statuses come from LstatPath, so a symbolic link to
  // a directory is listed as the link and not entered, which keeps links that point upwards from
  // causing endless recursion.
  if (!S_ISDIR(st.st_mode)) {
    out.push_back(os::EntryTuple(path, st));
    return {};
  }
  auto entries = os::ReadDirSorted(path);
  if (!entries) return std::unexpected(entries.error());
  // The directory goes in before its children. For d holding a/x and b the order is d, d/a, d/a/x,
  // d/b. The listing is read first, so a directory that cannot be read adds no entry.
  out.push_back(os::EntryTuple(path, st));
  for (const os::DirEntry& e : *entries) {
    std::string child = base::JoinPath({path, e.name});
    auto childStat = os::LstatPath(child);
    if (!childStat) return std::unexpected(childStat.error());
    // The first error ends the whole walk, and Walk then drops the entries gathered so far. An
    // entry deleted between the listing and its LstatPath is enough for that.
    if (auto r = walk(child, *childStat, out); !r) return r;
  }
  return {};
}

// What GetAllFiles was asked to pick, handed unchanged through the recursion of collectFiles. It
// is filled by position, so the order of the fields matters.
struct FileFilter {
  bool recursive;
  bool hidden;
  std::vector<std::string> extensions;  // lower case, with the dot; empty accepts everything
  std::set<std::string, std::less<>> ignored;

  bool accepts(std::string_view name) const {
    if (extensions.empty()) return true;
    // Only the part from the last dot counts: "a.tar.GZ" is tested as ".gz". A name without a dot
    // gives "", which extensionList never stores, so it is refused whenever a list is set.
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string_view::npos ? "" : base::ToLower(name.substr(dot));
    for (const std::string& e : extensions)
      if (e == ext) return true;
    return false;
  }
};

// Turns a comma-separated list into the form accepts compares with: " .TXT, md,," gives ".txt" and
// ".md". The "*" has its meaning only when it stands alone. A text of nothing but commas yields an
// empty list, which accepts every name.
std::vector<std::string> extensionList(std::string_view fileType) {
  std::vector<std::string> out;
  fileType = base::TrimSpace(fileType);
  if (fileType.empty() || fileType == "*") return out;
  for (;;) {
    size_t comma = fileType.find(',');
    std::string piece = base::ToLower(base::TrimSpace(fileType.substr(0, comma)));
    if (!piece.empty()) out.push_back(piece.starts_with('.') ? piece : "." + piece);
    if (comma == std::string_view::npos) return out;
    fileType.remove_prefix(comma + 1);
  }
}

std::expected<void, std::string> collectFiles(const std::string& dir, const FileFilter& filter,
                                              std::vector<Value>& out) {
  auto entries = os::ReadDirSorted(dir);
  if (!entries)
    return std::unexpected("failed to read directory '" + dir + "': " + entries.error());
  for (const os::DirEntry& e : *entries) {
    // This comes before the directory test, so a hidden directory is skipped with everything below
    // it.
    if (!filter.hidden && e.name.starts_with('.')) continue;
    std::string full = base::JoinPath({dir, e.name});
    if (e.isDir) {
      // An ignored entry matches either a bare name, at any depth, or the path as joined from the
      // starting directory. With a start of "src", "gen" skips every directory of that name, while
      // "src/gen" skips just that one. The starting directory itself is not tested.
      if (!filter.recursive || filter.ignored.contains(e.name) || filter.ignored.contains(full)) {
        continue;
      }
      if (auto r = collectFiles(full, filter, out); !r) return r;
    } else if (filter.accepts(e.name)) {
      out.push_back(MakeString(full));
    }
  }
  return {};
}

}  // namespace

Value Walk(Args args) {
  return WithOneString(args, "file.Walk", "root", [](const std::string& root) {
    auto st = os::LstatPath(root);
    if (!st) return Fail("failed to walk: " + st.error());
    std::vector<Value> out;
    if (auto r = walk(root, *st, out); !r) return Fail("failed to walk: " + r.error());
    return Ok(value::MakeArray(std::move(out)));
  });
}

Value GetAllFiles(Args args) {
  if (args.size() != 4 && args.size() != 5) {
    return Fail(
        "file.GetAllFiles requires 4 or 5 arguments (path, recursive, fileType, getHidden[, "
        "ignoreDirectories])");
  }
  const auto* path = args[0].as<value::String>();
  if (!path) return Fail("first argument (path) must be string");
  if (!args[1].isBoolean()) return Fail("second argument (recursive) must be boolean");
  const auto* fileType = args[2].as<value::String>();
  if (!fileType) return Fail("third argument (fileType) must be string");
  if (!args[3].isBoolean()) return Fail("fourth argument (getHidden) must be boolean");
  // Two booleans stand side by side here, so swapping them, or the fields in FileFilter, would
  // compile and silently exchange recursive and hidden.
  FileFilter filter{args[1].asBoolean(), args[3].asBoolean(), extensionList(fileType->view()), {}};
  if (args.size() == 5) {
    const auto* ignore = args[4].as<value::Array>();
    if (!ignore) return Fail("fifth argument (ignoreDirectories) must be array of strings");
    value::ElementsView elements(*ignore);
    for (const Value& v : elements) {
      const auto* s = v.as<value::String>();
      if (!s) return Fail("ignoreDirectories must contain only strings");
      filter.ignored.emplace(s->view());
    }
  }
  std::vector<Value> out;
  // The message already names the directory that could not be read, which may lie deep below path,
  // so no prefix is added.
  if (auto r = collectFiles(std::string(path->view()), filter, out); !r) return Fail(r.error());
  return Ok(value::MakeArray(std::move(out)));
}

}  // namespace morvith::stdlib::modules::file
