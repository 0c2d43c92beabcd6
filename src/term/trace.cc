// The trace log: process-wide state, the line writer, printf-style message formatting and the
// convenience operations over LogWithTimestamp.
#include "term/trace.h"

#include "base/duration.h"
#include "base/format.h"
#include "base/os_error.h"
#include "base/timefmt.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>
#include <cmath>
#include <cstring>
#include <mutex>

namespace morvith::term::trace {
namespace {

// Guards gFd and is held for the whole write of a line, so lines from different threads do not
// interleave.
std::mutex gWriterMu;
int gFd = -1;  // the log file; guarded by gWriterMu
// Nesting depth shared by the whole process, so calls traced on several threads indent each
// other's lines. Relaxed ordering is enough because no other data is published through it.
std::atomic<int> gLevel{0};

// Directory part of a slash-separated path: "." without a slash, "/" for a root file.
std::string dirOf(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  auto dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  // An empty rest means that the one slash was the leading one, as in "/trace.log". For
  // "logs//trace.log" the rest is "logs/", which the loop above trims to "logs".
  return dir.empty() ? "/" : std::string(dir);
}

// Creates `dir` and its missing parents; the error names the directory that failed.
std::expected<void, std::string> mkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(fmt::format("mkdir {}: {}", dir, base::OsErrorText(ENOTDIR)));
  }
  // Parents are made first: "a/b/c" recurses to "a/b" and then to "a". The test for a slash beyond
  // position 0 ends the recursion at a relative name or just below the root.
  auto slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto r = mkdirAll(dir.substr(0, slash)); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    // errno is saved because the lstat below may overwrite it.
    int err = errno;
    // A directory that exists by now counts as success, for example when another process made it
    // after the stat above. lstat does not follow links, so a symbolic link is not accepted at
    // this point.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(fmt::format("mkdir {}: {}", dir, base::OsErrorText(err)));
  }
  return {};
}

std::string timestamp() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm = base::LocalTm(ts.tv_sec);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  // strftime returns the length without the terminator, so the milliseconds overwrite it and
  // continue the text. The division truncates: 1999999 ns prints as .001.
  std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ts.tv_nsec / 1000000));
  return buf;
}

std::string location(const std::source_location& where) {
  std::string_view file = where.file_name();
  if (file.empty() || where.line() == 0) return "unknown";
  auto slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return fmt::format("{}:{}", file, where.line());
}

// ---- printf-style formatting ----

// Our values become the formatter's arguments.
base::FmtArg toFmt(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kInt: {
      base::FmtArg i = base::FmtArg::Int(a.asInt());
      i.typeName = "int";  // the host's plain integer, as the markers name it
      return i;
    }
    case Arg::Kind::kUint:
      return base::FmtArg::Uint(a.asUint());
    case Arg::Kind::kFloat:
      return base::FmtArg::Float(a.asFloat());
    case Arg::Kind::kBool:
      return base::FmtArg::Bool(a.asBool());
    case Arg::Kind::kString:
      return base::FmtArg::String(a.asString());
    case Arg::Kind::kNone:
      break;
  }
  // A kNone argument leaves the switch and is passed on as text, with a type name that matches it.
  base::FmtArg nil = base::FmtArg::String("<nil>");
  nil.typeName = "<nil>";
  return nil;
}

}  // namespace

std::string Sprintf(std::string_view format, std::span<const Arg> args) {
  std::vector<base::FmtArg> list;
  list.reserve(args.size());
  for (const Arg& a : args) list.push_back(toFmt(a));
  return base::Sprintf(format, list);
}

std::string Arg::FormatDuration(int64_t nanos) { return base::FormatDuration(nanos); }

// Changes the flag and leaves the file alone: after switching off and on again, lines continue in
// the file that is still open.
void SetEnabled(bool on) { detail::gEnabled.store(on, std::memory_order_relaxed); }

int NestingLevel() { return gLevel.load(std::memory_order_relaxed); }

std::expected<void, std::string> Init(std::string_view path) {
  // With tracing off this succeeds without creating a directory or file, so SetEnabled(true) has
  // to come before Init for a log to be opened.
  if (!Enabled()) return {};
  if (auto r = mkdirAll(dirOf(path)); !r) {
    return std::unexpected(fmt::format("failed to create debug directory: {}", r.error()));
  }
  std::string p(path);
  // O_TRUNC discards what an earlier run left at this path; O_CLOEXEC keeps the descriptor out of
  // programs started through exec.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("failed to open debug log file: open {}: {}", p, base::OsErrorText(errno)));
  }
  {
    // Swapping under the lock keeps a writer from using a descriptor that has just been closed.
    // The block ends before the first message below because writeLine takes the same non-recursive
    // mutex.
    std::lock_guard lock(gWriterMu);
    if (gFd >= 0) ::close(gFd);
    gFd = fd;
  }
#if defined(__x86_64__)
  constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__)
  constexpr std::string_view kArch = "arm64";
#elif defined(__i386__)
  constexpr std::string_view kArch = "386";
#else
  constexpr std::string_view kArch = "unknown";
#endif
  LogWithTimestamp("DEBUG_INIT", "Debug logging initialized");
  LogWithTimestamp("DEBUG_INIT", "Log file: %s", path);
  LogWithTimestamp("DEBUG_INIT", "Compiler version: g++ %s", __VERSION__);
  LogWithTimestamp("DEBUG_INIT", "OS/Arch: %s/%s", "linux", kArch);
  return {};
}

void Close() {
  bool open;
  {
    // The lock covers just this check, since the closing message needs it again in writeLine.
    // Another thread may close the file in between, which is why gFd is tested a second time
    // below.
    std::lock_guard lock(gWriterMu);
    open = gFd >= 0;
  }
  if (!open) return;
  if (Enabled()) LogWithTimestamp("DEBUG_CLEANUP", "Closing debug log file");
  std::lock_guard lock(gWriterMu);
  if (gFd >= 0) ::close(gFd);
  // Resetting to -1 makes later writeLine calls drop their text instead of writing to a closed
  // descriptor number.
  gFd = -1;
}

namespace detail {

void writeLine(std::string_view category, std::string_view message,
               const std::source_location& where) {
  int level = gLevel.load(std::memory_order_relaxed);
  // The line is complete before the lock is taken, so formatting does not hold up other threads.
  std::string line;
  line.reserve(64 + message.size());
  line += '[';
  line += timestamp();
  line += "] [";
  line += category;
  line += "] ";
  // Two spaces per level, so level 3 indents by 6. The test also keeps a negative level away from
  // the cast, which would turn it into a huge count.
  if (level > 0) line.append(static_cast<size_t>(level) * 2, ' ');
  line += message;
  line += " (";
  line += location(where);
  line += ")\n";
  std::lock_guard lock(gWriterMu);
  if (gFd < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  // write may accept part of the data, so the loop advances by what was taken. An interrupted call
  // is retried; any other failure, or a result of zero, drops the rest of the line.
  while (left > 0) {
    ssize_t n = ::write(gFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write never disturbs the program being traced
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The place printed at the end of the line comes from format.where, not from this function.
void logFormatted(std::string_view category, const Format& format, std::span<const Arg> args) {
  writeLine(category, Sprintf(format.text, args), format.where);
}

std::string argList(std::span<const Arg> args) {
  std::string s;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) s += ", ";
    // Each argument is formatted alone through a one-element span, so the list can have any length
    // without a matching format string.
    s += Sprintf("%v", args.subspan(i, 1));
  }
  return s;
}

FunctionScope enterFunction(std::string_view name, std::span<const Arg> args) {
  std::string text;
  if (!args.empty()) {
    text = "(";
    text += argList(args);
    text += ')';
  }
  // Logged before the level rises, while finish lowers the level before it logs, so the enter and
  // exit lines of a call share one indentation and the lines between them sit two spaces deeper.
  LogWithTimestamp("FUNCTION_ENTER", "→ %s%s", name, text);
  gLevel.fetch_add(1, std::memory_order_relaxed);
  // The clock is read after the enter line is written, so that write is not part of the measured
  // time. The name is copied into a string, so the scope does not depend on the caller's view.
  return FunctionScope(std::string(name), std::chrono::steady_clock::now());
}

void logAst(std::string_view kind, std::string_view text, std::span<const Arg> args) {
  std::string extra;
  if (!args.empty()) {
    extra = " [";
    extra += argList(args);
    extra += ']';
  }
  LogWithTimestamp("AST", "%s: %s%s", kind, text, extra);
}

}  // namespace detail

void FunctionScope::finish() {
  active_ = false;
  // Measured before the exit line is written, for the same reason.
  auto took = std::chrono::steady_clock::now() - start_;
  // Undoes the increment made in enterFunction; without it, later lines would stay indented.
  gLevel.fetch_sub(1, std::memory_order_relaxed);
  LogWithTimestamp("FUNCTION_EXIT", "← %s (took %v)", name_, took);
}

void LogError(std::string_view component, std::string_view message,
              std::optional<std::string_view> error) {
  if (!Enabled()) return;
  // Tests for presence, not content: an empty error text still takes the form with the " - " tail.
  if (error) {
    LogWithTimestamp("ERROR", "%s: %s - %v", component, message, *error);
  } else {
    LogWithTimestamp("ERROR", "%s: %s", component, message);
  }
}

void LogImport(std::string_view event, std::string_view module, std::string_view alias) {
  if (!Enabled()) return;
  std::string as;
  // An alias equal to the module name adds nothing and is left out: module "math" with alias "m"
  // prints "math as m", with alias "math" just "math".
  if (!alias.empty() && alias != module) {
    as = " as ";
    as += alias;
  }
  LogWithTimestamp("IMPORT", "%s: %s%s", event, module, as);
}

void LogSeparator(std::string_view title) {
  if (!Enabled()) return;
  const std::string bar(80, '=');
  LogWithTimestamp("SECTION", "%s", bar);
  // The title is passed as an argument, not as the format, so a percent sign in it is not read as
  // a verb.
  LogWithTimestamp("SECTION", "%s", title);
  LogWithTimestamp("SECTION", "%s", bar);
}

void LogSubsection(std::string_view title) {
  if (!Enabled()) return;
  const std::string bar(40, '-');
  LogWithTimestamp("SUBSECTION", "%s %s %s", bar, title, bar);
}

}  // namespace morvith::term::trace
