// The file module table and the builtins that make and use handles.
#include "stdlib/modules/file/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/os_error.h"
#include "base/unicode.h"
#include "stdlib/library.h"
#include "stdlib/modules/file/file_builtins.h"
#include "stdlib/modules/file/file_handle.h"
#include "stdlib/modules/os/file_system.h"
#include "value/gc.h"

namespace morvith::stdlib::modules::file {
namespace {

using value::MakeString;
using value::NullValue;

// ReadFrom, WriteTo and Seek give this message both for a value that is no handle and for a handle
// already closed, since openHandle returns nullptr for either.
constexpr std::string_view kNotAHandle = "first argument must be a file handle";

// The word is held in place, so the table holds no pointer for the loader to rewrite at start.
struct ModeFlags {
  // Room for two characters and the ending NUL; a longer mode word would not compile until this
  // grows. Open reads the word up to its first NUL.
  char word[3];
  int flags;
};

// The words must be lower case, because Open lowers the script's mode before comparing. "r+" and
// "rw" mean the same and neither creates nor empties a file; "c" fails when the path already
// exists, because of O_EXCL.
constexpr ModeFlags kModes[] = {
    {"r", O_RDONLY},
    {"w", O_WRONLY | O_CREAT | O_TRUNC},
    {"a", O_WRONLY | O_CREAT | O_APPEND},
    {"c", O_WRONLY | O_CREAT | O_EXCL},
    {"r+", O_RDWR},
    {"rw", O_RDWR},
    {"w+", O_RDWR | O_CREAT | O_TRUNC},
    {"a+", O_RDWR | O_CREAT | O_APPEND},
};

Value Open(Args args) {
  if (args.size() != 2) return Fail(Requires("file.Open", 2, "path, mode"));
  const auto* path = args[0].as<value::String>();
  const auto* mode = args[1].as<value::String>();
  if (!path || !mode) return Fail(ArgumentsMustBe("file.Open", "(string, string)"));
  // Lowered only for the lookup, so "R+" finds "r+"; the error message and the handle keep the
  // script's own spelling.
  std::string lower = base::ToLower(mode->view());
  const ModeFlags* found = nullptr;
  // The words in the table are distinct, so at most one entry matches and running on after a match
  // changes nothing.
  for (const ModeFlags& m : kModes)
    if (lower == std::string_view(m.word)) found = &m;
  if (!found) return Fail("unsupported mode: " + std::string(mode->view()));
  std::string p(path->view());
  // A path with a NUL byte is refused before the call, since c_str() would end there and a
  // different, shorter path would be opened. O_CLOEXEC keeps the descriptor from passing to
  // programs that a child process executes. 0644 matters only when the file is created, and the
  // umask still narrows it.
  int fd = base::NoNulByte(p) ? ::open(p.c_str(), found->flags | O_CLOEXEC, 0644) : -1;
  if (fd < 0) return Fail("failed to open file: " + base::PathError("open", p, errno));
  // The path is kept in the handle because later failures of close, read, write and seek name it.
  return Ok(Value(value::MakeRef<FileHandle>(fd, p, std::string(mode->view()))));
}

Value Close(Args args) {
  if (args.size() != 1) return Fail(Requires("file.Close", 1, "handle"));
  FileHandle* h = FileHandle::From(args[0]);
  // Declared outside the branch so that a lock taken below lasts until the function returns. Reads
  // and writes hold the same lock, so the descriptor can't be closed in the middle of one.
  std::unique_lock<std::mutex> lock;
  if (h) lock = std::unique_lock(h->lock());
  if (!h || h->fd() < 0) return Fail(ArgumentMustBe("file.Close", "a file handle"));
  // The handle is marked closed before the result of close is known, so even a failed close leaves
  // -1 behind. Later calls then stop at their check instead of using a number the system may have
  // given to another file.
  int fd = std::exchange(h->fd(), -1);
  // The descriptor is released even when close reports an error; it must not be closed twice.
  if (::close(fd) != 0 && errno != EINTR) {
    return Fail("failed to close file: " + base::PathError("close", h->path(), errno));
  }
  return Ok(NullValue);
}

// The open handle in args[0] with its lock held, or nullptr.
FileHandle* openHandle(Args args, std::unique_lock<std::mutex>& lock) {
  // Callers must have checked the argument count, as args[0] is read without a test.
  FileHandle* h = FileHandle::From(args[0]);
  if (!h) return nullptr;
  // The lock moves into the caller's variable and so outlives this call; the caller may use the
  // descriptor as long as that variable lives. The descriptor is tested only after this, because
  // another task could close the handle while we wait. For a closed handle the result is nullptr,
  // but the lock stays held until the caller's variable goes.
  lock = std::unique_lock(h->lock());
  return h->fd() >= 0 ? h : nullptr;
}

// Everything up to the end of the file, 32 KiB per read; a failure ends it silently.
std::string readToEnd(int fd) {
  std::string out;
  char buf[32768];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file and a negative count a failure; both return what has been
    // gathered so far.
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// What a read or write on a handle came to; `error` is the message of a failure.
struct HandleIo {
  // Outcomes are carried as plain data because the work runs parked; the callers turn them into
  // script values after the parked scope has ended.
  bool notAHandle = false;
  std::string data;
  // Empty means success: the callers test nothing else once notAHandle is ruled out.
  std::string error;
};

// At most n bytes (all when n is negative) from the handle's offset. Runs parked: it touches no
// script value, and a pipe or device may keep it waiting (the handle's lock is taken inside).
HandleIo readHandle(Args args, int64_t n) {
  // Must stay declared before the lock. Locals are destroyed in reverse order, so the lock is
  // released while still parked, and waiting for it is parked too.
  value::ParkedScope parked;
  HandleIo io;
  std::unique_lock<std::mutex> lock;
  FileHandle* h = openHandle(args, lock);
  if (!h) {
    io.notAHandle = true;
    return io;
  }
  // At the end of the file this path gives an empty string without an error, while a positive n
  // gives the EOF failure below.
  if (n < 0) {
    io.data = readToEnd(h->fd());
    return io;
  }
  // One read of at most n bytes, taken in bounded pieces so a huge n allocates only what
  // arrives; a short piece ends it, as a single read would.
  constexpr size_t kPiece = 64 * 1024;
  std::string& out = io.data;
  // n is not negative here, so the cast keeps its value. With n == 0 the loop never runs and the
  // result is an empty string, even at the end of the file.
  auto want = static_cast<uint64_t>(n);
  // With n = 100000 and 70000 bytes left in a regular file, the first piece asks for 65536 and
  // gets them all; the second asks for 34464, gets 4464 and, being short, ends the loop with 70000
  // bytes.
  while (out.size() < want) {
    // The minimum is taken in 64 bits, so the narrowing to size_t sees at most 65536.
    size_t piece = static_cast<size_t>(std::min<uint64_t>(kPiece, want - out.size()));
    size_t old = out.size();
    out.resize(old + piece);
    ssize_t got = ::read(h->fd(), out.data() + old, piece);
    if (got < 0 && errno == EINTR) {
      // Undo the growth before trying again: the next round takes the size of the string as the
      // count of bytes read so far.
      out.resize(old);
      continue;
    }
    if (got <= 0) {
      // Saved at once, before other calls can change errno.
      int err = errno;
      out.resize(old);
      // Bytes from earlier pieces win over an end or a failure met now. With exactly 65536 bytes
      // left and n = 100000, the second read returns 0 and the 65536 bytes are returned as a
      // success; the next call then reports EOF.
      if (!out.empty()) break;
      io.error = got == 0 ? "failed to read: EOF"
                          : "failed to read: " + base::PathError("read", h->path(), err);
      return io;
    }
    // Cut off the unread part of the piece, which would otherwise stay in the result as zero
    // bytes.
    out.resize(old + static_cast<size_t>(got));
    // Asking again after a short piece could block on a pipe or terminal although there is already
    // data to return.
    if (static_cast<size_t>(got) < piece) break;
  }
  return io;
}

Value ReadFrom(Args args) {
  if (args.size() != 2) return Fail(Requires("file.ReadFrom", 2, "handle, n"));
  if (!args[1].isInteger()) {
    std::unique_lock<std::mutex> lock;  // the handle is checked first
    if (!openHandle(args, lock)) return Fail(std::string(kNotAHandle));
    return Fail("second argument (n) must be int");
  }
  HandleIo io = readHandle(args, args[1].asInteger());
  if (io.notAHandle) return Fail(std::string(kNotAHandle));
  if (!io.error.empty()) return Fail(io.error);
  return Ok(MakeString(io.data));
}

Value WriteTo(Args args) {
  if (args.size() != 2) return Fail(Requires("file.WriteTo", 2, "handle, data"));
  const auto* data = args[1].as<value::String>();
  if (!data) {
    std::unique_lock<std::mutex> lock;  // the handle is checked first
    if (!openHandle(args, lock)) return Fail(std::string(kNotAHandle));
    return Fail("second argument (data) must be string");
  }
  // Lives outside the block below so that the outcome survives it and the failure values are made
  // when no longer parked.
  HandleIo io;
  {
    // Parked as a read is (the string's bytes stay put while the caller holds it).
    value::ParkedScope parked;
    std::unique_lock<std::mutex> lock;
    FileHandle* h = openHandle(args, lock);
    if (!h) {
      io.notAHandle = true;
    } else if (int err = os::WriteAll(h->fd(), data->view()); err != 0) {
      io.error = "failed to write: " + base::PathError("write", h->path(), err);
    }
  }
  if (io.notAHandle) return Fail(std::string(kNotAHandle));
  if (!io.error.empty()) return Fail(io.error);
  // WriteAll reported no error, so the count is the whole length of the string in bytes.
  return Ok(Value::Integer(static_cast<int64_t>(data->size())));
}

// Moves the offset that reads and writes on the handle share; holding the lock keeps the move from
// falling between two pieces of a running read. On a handle opened with "a" or "a+" writes still
// go to the end, because O_APPEND ignores the offset.
Value Seek(Args args) {
  if (args.size() != 3) return Fail(Requires("file.Seek", 3, "handle, offset, whence"));
  std::unique_lock<std::mutex> lock;
  FileHandle* h = openHandle(args, lock);
  if (!h) return Fail(std::string(kNotAHandle));
  if (!args[1].isInteger() || !args[2].isInteger()) {
    return Fail("offset and whence must be integers");
  }
  int64_t whence = args[2].asInteger();
  off_t at = -1;
  // Preset for a whence that doesn't fit an int, which then fails just as lseek does for an
  // unknown one. Without the range check 4294967296 would narrow to 0 and seek from the start.
  int err = EINVAL;
  if (whence >= INT_MIN && whence <= INT_MAX) {
    at = ::lseek(h->fd(), args[1].asInteger(), static_cast<int>(whence));
    err = errno;
  }
  if (at < 0) return Fail("failed to seek: " + base::PathError("seek", h->path(), err));
  // The new offset counts from the start whatever whence was: offset -10 with whence 2 in a file
  // of 100 bytes returns 90.
  return Ok(Value::Integer(at));
}

}  // namespace

value::Ref<value::Module> Module() {
  // Short form for entries whose help is only a summary and a syntax line; those with a section of
  // parameters build their Help in full.
  auto h = [](std::string_view name, std::string_view summary, std::string_view syntax) {
    return Help(name, summary).Syntax(syntax).str();
  };
  // Each entry holds the script's name for the function, its help text and the function itself.
  // The name is repeated inside the help, so a rename has to change both.
  return MakeModule(
      "file",
      {
          {"Open",
           Help("Open", "opens a file and returns a handle.")
               .Syntax("file.Open(path string, mode string) (handle, error)")
               .Section("Parameters", {"mode string - r, w, a, c (create new), r+ or rw, w+, a+"}),
           Open},
          {"Close", h("Close", "closes a handle.", "file.Close(handle) (None, error)"), Close},
          {"ReadFrom",
           Help("ReadFrom", "reads from a handle's current offset.")
               .Syntax("file.ReadFrom(handle, n int) (string, error)")
               .Section("Parameters", {"n int - at most this many bytes; a negative n "
                                       "reads to the end of the file"}),
           ReadFrom},
          {"WriteTo",
           h("WriteTo", "writes a string at a handle's offset.",
             "file.WriteTo(handle, data string) (int, error)"),
           WriteTo},
          {"Seek",
           Help("Seek", "moves a handle's offset.")
               .Syntax("file.Seek(handle, offset int, whence int) (int, error)")
               .Section("Parameters", {"whence int - 0 from the start, 1 from the current "
                                       "offset, 2 from the end"}),
           Seek},
          {"Walk",
           h("Walk", "lists a tree depth first, in name order, without following links.",
             "file.Walk(root string) (array, error)"),
           Walk},
          {"Read", h("Read", "reads a whole file.", "file.Read(path string) (string, error)"),
           Read},
          {"ReadLines",
           h("ReadLines", "reads a file as lines (\\n or \\r\\n line ends).",
             "file.ReadLines(path string) (array, error)"),
           ReadLines},
          {"Write",
           h("Write", "replaces a file's contents, creating it.",
             "file.Write(path string, content string) (None, error)"),
           Write},
          {"WriteLines",
           h("WriteLines", "writes lines joined by \\n.",
             "file.WriteLines(path string, lines array) (None, error)"),
           WriteLines},
          {"Append",
           h("Append", "adds content at the end of a file, creating it.",
             "file.Append(path string, content string) (None, error)"),
           Append},
          {"Copy",
           h("Copy", "copies a file's contents to another file.",
             "file.Copy(src string, dst string) (None, error)"),
           Copy},
          {"Create",
           h("Create", "creates a file or empties an existing one.",
             "file.Create(path string) (None, error)"),
           Create},
          {"Size",
           h("Size", "returns a file's size in bytes.", "file.Size(path string) (int, error)"),
           Size},
          {"IsDir",
           h("IsDir", "reports whether a path is a directory.",
             "file.IsDir(path string) (bool, error)"),
           IsDir},
          {"IsFile",
           h("IsFile", "reports whether a path is a regular file.",
             "file.IsFile(path string) (bool, error)"),
           IsFile},
          {"List",
           h("List", "lists the entry names of a directory in name order.",
             "file.List(path string) (array, error)"),
           List},
          {"Move",
           h("Move", "renames or moves a file or directory.",
             "file.Move(src string, dst string) (None, error)"),
           Move},
          {"Delete",
           h("Delete", "removes a file or an empty directory.",
             "file.Delete(path string) (None, error)"),
           Delete},
          {"Remove",
           h("Remove", "removes a file or an empty directory.",
             "file.Remove(path string) (None, error)"),
           Remove},
          {"Exists",
           h("Exists", "reports whether a path exists.", "file.Exists(path string) (bool, error)"),
           Exists},
          {"Touch",
           h("Touch", "creates a file if needed and sets its times to now.",
             "file.Touch(path string) (None, error)"),
           Touch},
          {"Chmod",
           h("Chmod", "changes a file's permission bits.",
             "file.Chmod(path string, mode int) (None, error)"),
           Chmod},
          {"TempFile",
           h("TempFile", "creates a new temporary file; \"*\" marks the random part.",
             "file.TempFile(pattern string) (string, error)"),
           TempFile},
          {"TempDir",
           h("TempDir", "creates a new temporary directory; \"*\" marks the random part.",
             "file.TempDir(pattern string) (string, error)"),
           TempDir},
          {"CreateDirAll",
           h("CreateDirAll", "creates a directory and any missing parents.",
             "file.CreateDirAll(path string) (None, error)"),
           CreateDirAll},
          {"RemoveAll",
           h("RemoveAll", "removes a path and everything below it.",
             "file.RemoveAll(path string) (None, error)"),
           RemoveAll},
          {"IsEmpty",
           h("IsEmpty", "reports whether a directory has no entries.",
             "file.IsEmpty(path string) (bool, error)"),
           IsEmpty},
          {"GetAllFiles",
           Help("GetAllFiles", "collects file paths below a directory.")
               .Syntax("file.GetAllFiles(path string, recursive bool, fileType string, "
                       "getHidden bool, ignoreDirectories array) (array, error)")
               .Section("Parameters",
                        {"fileType string - extensions separated by commas (\"txt, .log\"); "
                         "\"\" or \"*\" for all",
                         "ignoreDirectories array - optional names or paths not entered"}),
           GetAllFiles},
          {"ListRich",
           h("ListRich", "lists a directory as (name, isDir, size, modTime) tuples.",
             "file.ListRich(path string) (array, error)"),
           ListRich},
      });
}

}  // namespace morvith::stdlib::modules::file
