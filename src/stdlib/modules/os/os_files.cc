// The os builtins on files and directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/os_error.h"
#include "stdlib/modules/os/file_system.h"
#include "stdlib/modules/os/os_builtins.h"

namespace morvith::stdlib::modules::os {

using value::MakeString;
using value::NullValue;

// The process umask is applied to the mode, so 0755 is the upper limit. A path that already exists
// is an error here, unlike in os.MkdirAll, and so is a missing parent.
Value Mkdir(Args args) {
  return WithOneString(args, "os.Mkdir", "directory path", [](const std::string& path) {
    // mkdir would read the path only up to a NUL byte and create a directory under the shortened
    // name, so such a path is refused before the call.
    if (!base::NoNulByte(path) || ::mkdir(path.c_str(), 0755) != 0) {
      return Fail("failed to create directory: " + base::PathError("mkdir", path, errno));
    }
    return Ok(NullValue);
  });
}

Value MkdirAll(Args args) {
  return WithOneString(args, "os.MkdirAll", "directory path", [](const std::string& path) {
    return Done(os::MakeDirectories(path, 0755), "failed to create directories: ");
  });
}

Value Remove(Args args) {
  return WithOneString(args, "os.Remove", "file path", [](const std::string& path) {
    return Done(RemovePath(path), "failed to remove file/directory: ");
  });
}

// A path that is already missing counts as success, so a script can use this for cleanup without
// testing for the path first.
Value RemoveAll(Args args) {
  return WithOneString(args, "os.RemoveAll", "path", [](const std::string& path) {
    return Done(os::RemoveTree(path), "failed to remove: ");
  });
}

Value Rename(Args args) {
  if (args.size() != 2) return Fail(Requires("os.Rename", 2, "old, new"));
  const auto* from = args[0].as<value::String>();
  const auto* to = args[1].as<value::String>();
  if (!from || !to) return Fail(ArgumentsMustBe("os.Rename", "strings"));
  // The copies supply the terminating NUL that the system calls need and that a string view does
  // not promise.
  std::string oldPath(from->view()), newPath(to->view());
  if (!base::NoNulByte(oldPath) || !base::NoNulByte(newPath)) {
    return Fail("failed to rename: " + base::LinkError("rename", oldPath, newPath, EINVAL));
  }
  // An existing directory is never replaced, even an empty one.
  struct stat target {
  }, source{};
  // lstat is used so that a symbolic link to a directory counts as a link: it does not trigger
  // this refusal and is left to rename.
  if (::lstat(newPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    // If the source cannot be read, its own error is reported, so a missing source gives "no such
    // file" instead of blaming the target.
    int err = ::lstat(oldPath.c_str(), &source) != 0 ? errno : EEXIST;
    // Equal device and inode numbers mean that both names lead to the same directory. Renaming it
    // to itself, or changing only the case on a file system that ignores case, therefore goes on
    // to rename.
    bool same = err == EEXIST && source.st_dev == target.st_dev && source.st_ino == target.st_ino;
    if (!same) return Fail("failed to rename: " + base::LinkError("rename", oldPath, newPath, err));
  }
  // An existing target that is not a directory is replaced by rename in one step, without an
  // error, if the source is not a directory either.
  if (::rename(oldPath.c_str(), newPath.c_str()) != 0) {
    return Fail("failed to rename: " + base::LinkError("rename", oldPath, newPath, errno));
  }
  return Ok(NullValue);
}

// `fn` appears only in the argument messages; a failed read has the same text for every caller.
Value ReadWholeFile(Args args, std::string_view fn) {
  return WithOneString(args, fn, "file path", [](const std::string& path) {
    auto data = base::ReadFile(path);
    if (!data) return Fail("failed to read file: " + data.error());
    return Ok(MakeString(*data));
  });
}

Value ReadFile(Args args) { return ReadWholeFile(args, "os.ReadFile"); }

Value WriteFile(Args args) {
  if (args.size() != 2) return Fail(Requires("os.WriteFile", 2, "path, data"));
  const auto* path = args[0].as<value::String>();
  const auto* data = args[1].as<value::String>();
  if (!path || !data) return Fail(ArgumentsMustBe("os.WriteFile", "(string, string)"));
  // O_TRUNC empties an existing file when it is opened, so a write that fails later does not leave
  // the old contents behind. The mode, reduced by the umask, applies only to a newly created file;
  // an existing one keeps its own.
  return Done(
      WriteWholeFile(std::string(path->view()), data->view(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
      "failed to write file: ");
}

Value ReadDir(Args args) {
  return WithOneString(args, "os.ReadDir", "directory path", [](const std::string& path) {
    auto list = ListDirDetailed(path);
    if (!list) return Fail("failed to read directory: " + list.error());
    return Ok(*list);
  });
}

// Follows links, whereas os.ReadDir describes the link itself, so the two can differ for the same
// name. The three values are returned separately and not as one tuple.
Value Stat(Args args) {
  return WithOneString(args, "os.Stat", "path", [](const std::string& path) {
    auto st = StatPath(path);
    if (!st) return Fail("failed to stat: " + st.error());
    return Ok({Value::Integer(st->st_size), Value::Boolean(S_ISDIR(st->st_mode)),
               MakeString(TimeText(*st))});
  });
}

Value Exists(Args args) {
  return WithOneString(args, "os.Exists", "file path", [](const std::string& path) {
    struct stat st {};
    // Any failure but absence (a refused access, say) still means something is there.
    // A name the system refuses (one holding a NUL byte) is such a failure too.
    bool absent =
        base::NoNulByte(path) && ::stat(path.c_str(), &st) != 0 && IsNotExistError(errno);
    return Ok(absent ? value::FalseValue : value::TrueValue);
  });
}

// The script gets the path, not an open file. Nothing here removes the file later, so that is left
// to the script.
Value CreateTemp(Args args) {
  if (args.size() != 2) return Fail(Requires("os.CreateTemp", 2, "dir, pattern"));
  const auto* dir = args[0].as<value::String>();
  const auto* pattern = args[1].as<value::String>();
  if (!dir || !pattern) return Fail(ArgumentsMustBe("os.CreateTemp", "strings"));
  auto path = os::CreateTempFile(std::string(dir->view()), pattern->view());
  if (!path) return Fail("failed to create temp file: " + path.error());
  return Ok(MakeString(*path));
}

Value Chmod(Args args) {
  if (args.size() != 2) return Fail(Requires("os.Chmod", 2, "name, mode"));
  const auto* name = args[0].as<value::String>();
  // The mode is a plain integer, so octal 644 has to arrive as the number 420 (6*64 + 4*8 + 4).
  if (!name || !args[1].isInteger()) return Fail(ArgumentsMustBe("os.Chmod", "(string, int)"));
  return Done(os::ChangeMode(std::string(name->view()), args[1].asInteger()),
              "failed to change file mode: ");
}

Value Chtimes(Args args) {
  if (args.size() != 3) return Fail(Requires("os.Chtimes", 3, "name, atime, mtime"));
  const auto* name = args[0].as<value::String>();
  if (!name || !args[1].isInteger() || !args[2].isInteger()) {
    return Fail(ArgumentsMustBe("os.Chtimes", "(string, int, int)"));
  }
  // Access time goes first and modification time second, the order in which the script passes
  // them; swapping them would go unnoticed because both are integers.
  return Done(os::ChangeTimes(std::string(name->view()), args[1].asInteger(), args[2].asInteger()),
              "failed to change file times: ");
}

}  // namespace morvith::stdlib::modules::os
