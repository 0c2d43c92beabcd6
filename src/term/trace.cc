// The trace log: process-wide state, the line writer, printf-style message formatting and the
// convenience operations over LogWithTimestamp.
#include "term/trace.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

namespace morvith::term::trace {
namespace {

std::mutex gWriterMu;
int gFd = -1;  // the log file; guarded by gWriterMu
std::atomic<int> gLevel{0};

// errno text in the lower-case form used throughout our messages ("no such file or directory").
std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// Directory part of a slash-separated path: "." without a slash, "/" for a root file.
std::string dirOf(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  auto dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? "/" : std::string(dir);
}

// Creates `dir` and its missing parents; the error names the directory that failed.
std::expected<void, std::string> mkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(fmt::format("mkdir {}: {}", dir, errnoText(ENOTDIR)));
  }
  auto slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto r = mkdirAll(dir.substr(0, slash)); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    int err = errno;
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(fmt::format("mkdir {}: {}", dir, errnoText(err)));
  }
  return {};
}

std::string timestamp() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  ::localtime_r(&ts.tv_sec, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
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

struct Spec {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1, prec = -1;
};

std::string_view typeName(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kInt:
      return "int";
    case Arg::Kind::kUint:
      return "uint";
    case Arg::Kind::kFloat:
      return "float64";
    case Arg::Kind::kString:
      return "string";
    case Arg::Kind::kBool:
      return "bool";
    case Arg::Kind::kNone:
      break;
  }
  return "<nil>";
}

void appendRune(std::string& out, uint64_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

void pad(std::string& out, std::string body, const Spec& sp, bool numeric) {
  if (sp.width < 0 || static_cast<int>(body.size()) >= sp.width) {
    out += body;
    return;
  }
  size_t fill = static_cast<size_t>(sp.width) - body.size();
  if (sp.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' '));
    out.append(body, 0, signLen);
    out.append(fill, '0');
    out.append(body, signLen);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

std::string integerText(bool neg, uint64_t mag, char verb, const Spec& sp) {
  std::string digits;
  switch (verb) {
    case 'x':
      digits = sp.sharp ? fmt::format("0x{:x}", mag) : fmt::format("{:x}", mag);
      break;
    case 'X':
      digits = sp.sharp ? fmt::format("0X{:X}", mag) : fmt::format("{:X}", mag);
      break;
    case 'o':
      digits = sp.sharp ? fmt::format("0{:o}", mag) : fmt::format("{:o}", mag);
      break;
    case 'b':
      digits = fmt::format("{:b}", mag);
      break;
    default:
      digits = fmt::format("{}", mag);
  }
  if (sp.prec >= 0 && static_cast<int>(digits.size()) < sp.prec) {
    digits.insert(0, static_cast<size_t>(sp.prec) - digits.size(), '0');
  }
  if (neg) {
    digits.insert(digits.begin(), '-');
  } else if (sp.plus) {
    digits.insert(digits.begin(), '+');
  } else if (sp.space) {
    digits.insert(digits.begin(), ' ');
  }
  return digits;
}

std::string floatText(double f, char verb, const Spec& sp) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-Inf" : (sp.plus ? "+Inf" : "+Inf");
  std::string s;
  switch (verb) {
    case 'e':
    case 'E':
      s = fmt::format("{:.{}e}", f, sp.prec < 0 ? 6 : sp.prec);
      break;
    case 'f':
    case 'F':
      s = fmt::format("{:.{}f}", f, sp.prec < 0 ? 6 : sp.prec);
      break;
    default:
      s = sp.prec < 0 ? fmt::format("{}", f) : fmt::format("{:.{}g}", f, sp.prec);
  }
  if (verb == 'E' || verb == 'G') {
    for (auto& ch : s)
      if (ch == 'e') ch = 'E';
  }
  if (sp.plus && f >= 0) s.insert(s.begin(), '+');
  return s;
}

void badVerb(std::string& out, char verb, const Arg& a) {
  out += "%!";
  out.push_back(verb);
  out += '(';
  out += typeName(a);
  out += '=';
  out += Sprintf("%v", std::span<const Arg>(&a, 1));
  out += ')';
}

void formatOne(std::string& out, char verb, const Spec& sp, const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kInt:
    case Arg::Kind::kUint: {
      bool neg = a.kind() == Arg::Kind::kInt && a.asInt() < 0;
      uint64_t mag = a.kind() == Arg::Kind::kUint ? a.asUint()
                     : neg                        ? 0 - static_cast<uint64_t>(a.asInt())
                                                  : static_cast<uint64_t>(a.asInt());
      switch (verb) {
        case 'v':
        case 'd':
        case 'x':
        case 'X':
        case 'o':
        case 'b':
          pad(out, integerText(neg, mag, verb, sp), sp, true);
          return;
        case 'c': {
          std::string r;
          appendRune(r, neg ? 0xFFFD : mag);
          pad(out, r, sp, false);
          return;
        }
        case 'q': {
          std::string r = "'";
          appendRune(r, neg ? 0xFFFD : mag);
          r += '\'';
          pad(out, r, sp, false);
          return;
        }
        default:
          badVerb(out, verb, a);
          return;
      }
    }
    case Arg::Kind::kFloat:
      switch (verb) {
        case 'v':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
          pad(out, floatText(a.asFloat(), verb, sp), sp, true);
          return;
        default:
          badVerb(out, verb, a);
          return;
      }
    case Arg::Kind::kString: {
      std::string_view s = a.asString();
      switch (verb) {
        case 'v':
        case 's':
          if (sp.prec >= 0 && static_cast<size_t>(sp.prec) < s.size()) s = s.substr(0, sp.prec);
          pad(out, std::string(s), sp, false);
          return;
        case 'q':
          pad(out, quote(s), sp, false);
          return;
        case 'x':
        case 'X': {
          std::string h;
          for (unsigned char c : s) {
            h += verb == 'x' ? fmt::format("{:02x}", c) : fmt::format("{:02X}", c);
          }
          pad(out, h, sp, false);
          return;
        }
        default:
          badVerb(out, verb, a);
          return;
      }
    }
    case Arg::Kind::kBool:
      if (verb == 'v' || verb == 't') {
        pad(out, a.asBool() ? "true" : "false", sp, false);
      } else {
        badVerb(out, verb, a);
      }
      return;
    case Arg::Kind::kNone:
      out += "%!";
      out.push_back(verb);
      out += "(<nil>)";
      return;
  }
}

}  // namespace

std::string Sprintf(std::string_view format, std::span<const Arg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      size_t j = format.find('%', i);
      if (j == std::string_view::npos) j = format.size();
      out.append(format.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    Spec sp;
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-')
        sp.minus = true;
      else if (f == '+')
        sp.plus = true;
      else if (f == ' ')
        sp.space = true;
      else if (f == '0')
        sp.zero = !sp.minus;
      else if (f == '#')
        sp.sharp = true;
      else
        break;
    }
    auto number = [&](int& dst) {
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        dst = (dst < 0 ? 0 : dst) * 10 + (format[i] - '0');
        if (dst > 1000000) dst = 1000000;  // a width no line needs; keeps hostile formats cheap
        ++i;
      }
    };
    number(sp.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      sp.prec = 0;
      number(sp.prec);
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    formatOne(out, verb, sp, args[next++]);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += typeName(args[k]);
      out += '=';
      out += Sprintf("%v", args.subspan(k, 1));
    }
    out += ')';
  }
  return out;
}

std::string Arg::FormatDuration(int64_t nanos) {
  if (nanos == 0) return "0s";
  bool neg = nanos < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
  // Integer part, then the fraction with trailing zeros dropped.
  auto frac = [](uint64_t v, int prec, std::string& tail) {
    std::string digits;
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int d = static_cast<int>(v % 10);
      print = print || d != 0;
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + d));
      v /= 10;
    }
    if (print) {
      digits.insert(digits.begin(), '.');
      tail.insert(0, digits);
    }
    return v;
  };
  std::string out;
  if (u < 1000000000ull) {
    std::string tail;
    int prec;
    if (u < 1000) {
      prec = 0;
      tail = "ns";
    } else if (u < 1000000) {
      prec = 3;
      tail = "µs";
    } else {
      prec = 6;
      tail = "ms";
    }
    uint64_t whole = frac(u, prec, tail);
    out = fmt::format("{}{}", whole, tail);
  } else {
    std::string tail = "s";
    uint64_t secs = frac(u, 9, tail);
    out = fmt::format("{}{}", secs % 60, tail);
    uint64_t mins = secs / 60;
    if (mins > 0) {
      uint64_t hours = mins / 60;
      out = hours > 0 ? fmt::format("{}h{}m{}", hours, mins % 60, out)
                      : fmt::format("{}m{}", mins % 60, out);
    }
  }
  if (neg) out.insert(out.begin(), '-');
  return out;
}

void SetEnabled(bool on) { detail::gEnabled.store(on, std::memory_order_relaxed); }

int NestingLevel() { return gLevel.load(std::memory_order_relaxed); }

std::expected<void, std::string> Init(std::string_view path) {
  if (!Enabled()) return {};
  if (auto r = mkdirAll(dirOf(path)); !r) {
    return std::unexpected(fmt::format("failed to create debug directory: {}", r.error()));
  }
  std::string p(path);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("failed to open debug log file: open {}: {}", p, errnoText(errno)));
  }
  {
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
    std::lock_guard lock(gWriterMu);
    open = gFd >= 0;
  }
  if (!open) return;
  if (Enabled()) LogWithTimestamp("DEBUG_CLEANUP", "Closing debug log file");
  std::lock_guard lock(gWriterMu);
  if (gFd >= 0) ::close(gFd);
  gFd = -1;
}

namespace detail {

void writeLine(std::string_view category, std::string_view message,
               const std::source_location& where) {
  int level = gLevel.load(std::memory_order_relaxed);
  std::string line;
  line.reserve(64 + message.size());
  line += '[';
  line += timestamp();
  line += "] [";
  line += category;
  line += "] ";
  if (level > 0) line.append(static_cast<size_t>(level) * 2, ' ');
  line += message;
  line += " (";
  line += location(where);
  line += ")\n";
  std::lock_guard lock(gWriterMu);
  if (gFd < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(gFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write never disturbs the program being traced
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void logFormatted(std::string_view category, const Format& format, std::span<const Arg> args) {
  writeLine(category, Sprintf(format.text, args), format.where);
}

std::string argList(std::span<const Arg> args) {
  std::string s;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) s += ", ";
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
  LogWithTimestamp("FUNCTION_ENTER", "→ %s%s", name, text);
  gLevel.fetch_add(1, std::memory_order_relaxed);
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
  auto took = std::chrono::steady_clock::now() - start_;
  gLevel.fetch_sub(1, std::memory_order_relaxed);
  LogWithTimestamp("FUNCTION_EXIT", "← %s (took %v)", name_, took);
}

void LogError(std::string_view component, std::string_view message,
              std::optional<std::string_view> error) {
  if (!Enabled()) return;
  if (error) {
    LogWithTimestamp("ERROR", "%s: %s - %v", component, message, *error);
  } else {
    LogWithTimestamp("ERROR", "%s: %s", component, message);
  }
}

void LogImport(std::string_view event, std::string_view module, std::string_view alias) {
  if (!Enabled()) return;
  std::string as;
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
  LogWithTimestamp("SECTION", "%s", title);
  LogWithTimestamp("SECTION", "%s", bar);
}

void LogSubsection(std::string_view title) {
  if (!Enabled()) return;
  const std::string bar(40, '-');
  LogWithTimestamp("SUBSECTION", "%s %s %s", bar, title, bar);
}

}  // namespace morvith::term::trace
