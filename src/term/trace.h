// The process-wide trace log behind the `debug` flag: one time-stamped line per step of a run
// (phases, function entries and exits, tokens, parsed statements, imports, errors). When it is
// off, every operation costs one predictable branch on a relaxed atomic load.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace morvith::term::trace {

namespace detail {
inline std::atomic<bool> gEnabled{false};
}  // namespace detail

// The switch. The driver turns it on (before Init) and never off; tests may turn it off.
inline bool Enabled() { return detail::gEnabled.load(std::memory_order_relaxed); }
void SetEnabled(bool on);

// Opens (creating or truncating) the log file at `path`, creating missing parent directories.
// Does nothing while the log is off. Errors: "failed to create debug directory: <cause>",
// "failed to open debug log file: <cause>".
std::expected<void, std::string> Init(std::string_view path);
// Writes the closing line and closes the file; later lines go nowhere.
void Close();

// Current nesting level (raised by each reported function entry).
int NestingLevel();

// One printf-style argument, held without allocation for scalars and texts. Any type with a
// String() method prints through it.
class Arg {
 public:
  enum class Kind : uint8_t { kNone, kInt, kUint, kFloat, kString, kBool };

  Arg() = default;
  Arg(bool b) : kind_(Kind::kBool), i_(b) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool>) Arg(T v) : kind_(Kind::kInt), i_(v) {}
  // Bytes (unsigned char) print as numbers and as characters with %c, like other integers.
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Arg(T v) : kind_(Kind::kUint), u_(v) {}
  template <std::floating_point T>
  Arg(T v) : kind_(Kind::kFloat), f_(static_cast<double>(v)) {}
  Arg(std::string_view s) : kind_(Kind::kString), s_(s) {}
  Arg(const char* s) : kind_(Kind::kString), s_(s ? std::string_view(s) : std::string_view()) {}
  Arg(const std::string& s) : kind_(Kind::kString), s_(s) {}
  template <class T>
  requires requires(const T& t) {
    { t.String() } -> std::convertible_to<std::string>;
  }
  Arg(const T& v) : kind_(Kind::kString), owned_(v.String()), s_(owned_) {}
  template <class T>
  requires std::is_enum_v<T> Arg(T v) : Arg(static_cast<std::underlying_type_t<T>>(v)) {}
  template <class Rep, class Period>
  Arg(std::chrono::duration<Rep, Period> d)
      : kind_(Kind::kString),
        owned_(FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count())),
        s_(owned_) {}

  Arg(const Arg& o) : kind_(o.kind_), i_(o.i_), u_(o.u_), f_(o.f_), owned_(o.owned_), s_(o.s_) {
    if (o.s_.data() == o.owned_.data()) s_ = owned_;
  }
  Arg& operator=(const Arg&) = delete;

  Kind kind() const { return kind_; }
  int64_t asInt() const { return i_; }
  uint64_t asUint() const { return u_; }
  double asFloat() const { return f_; }
  std::string_view asString() const { return s_; }
  bool asBool() const { return i_ != 0; }

  // Unit-suffixed duration text ("850ns", "12.5µs", "1.204ms", "1m3.25s", "0s").
  static std::string FormatDuration(int64_t nanos);

 private:
  Kind kind_ = Kind::kNone;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  std::string owned_;
  std::string_view s_;
};

// printf-style formatting with the verbs %v %d %s %q %c %x %X %o %b %f %F %e %E %g %G %t %%,
// flags "+- 0#", width and precision. A verb without an argument prints "%!d(MISSING)", a
// verb that does not fit its argument "%!d(string=x)", and unused arguments
// "%!(EXTRA int=1)".
std::string Sprintf(std::string_view format, std::span<const Arg> args);

// The format text of a line together with the place that asked for it.
struct Format {
  template <class S>
  requires std::convertible_to<const S&, std::string_view> Format(
      const S& s, std::source_location where = std::source_location::current())
      : text(s), where(where) {}
  std::string_view text;
  std::source_location where;
};

namespace detail {
void writeLine(std::string_view category, std::string_view message,
               const std::source_location& where);
void logFormatted(std::string_view category, const Format& format, std::span<const Arg> args);
}  // namespace detail

// Writes "[time] [category] <indent><message> (file.cc:line)". The format is always applied,
// even without arguments.
template <class... A>
inline void LogWithTimestamp(std::string_view category, Format format, const A&... args) {
  if (!Enabled()) [[likely]]
    return;
  const Arg list[sizeof...(A) + 1] = {Arg(args)...};
  detail::logFormatted(category, format, std::span<const Arg>(list, sizeof...(A)));
}

// The closing half of a reported function: writes the exit line with the elapsed time and
// lowers the nesting level, once, when called or destroyed (whichever comes first).
class FunctionScope {
 public:
  FunctionScope() = default;
  FunctionScope(std::string name, std::chrono::steady_clock::time_point start)
      : active_(true), name_(std::move(name)), start_(start) {}
  FunctionScope(FunctionScope&& o) noexcept
      : active_(o.active_), name_(std::move(o.name_)), start_(o.start_) {
    o.active_ = false;
  }
  FunctionScope& operator=(FunctionScope&&) = delete;
  ~FunctionScope() { (*this)(); }
  void operator()() {
    if (active_) [[unlikely]]
      finish();
  }

 private:
  void finish();
  bool active_ = false;
  std::string name_;
  std::chrono::steady_clock::time_point start_;
};

namespace detail {
FunctionScope enterFunction(std::string_view name, std::span<const Arg> args);
void logAst(std::string_view kind, std::string_view text, std::span<const Arg> args);

// Out of line, so that the arguments' list takes no room in the frames of the functions that
// report their entry (some recurse, and some hold a run below them).
template <class... A>
[[gnu::noinline, gnu::cold]] FunctionScope enterFunctionWith(std::string_view name,
                                                             const A&... args) {
  const Arg list[sizeof...(A) + 1] = {Arg(args)...};
  return enterFunction(name, std::span<const Arg>(list, sizeof...(A)));
}
}  // namespace detail

// Writes "→ name(arg, ...)" (FUNCTION_ENTER), raises the nesting level and returns the scope
// whose end writes "← name (took 1.2ms)" (FUNCTION_EXIT). Inert while the log is off.
template <class... A>
[[nodiscard]] inline FunctionScope LogFunction(std::string_view name, const A&... args) {
  if (!Enabled()) [[likely]]
    return {};
  return detail::enterFunctionWith(name, args...);
}

// "kind: text" plus " [a, b]" when arguments are given (AST).
template <class... A>
inline void LogAST(std::string_view kind, std::string_view text, const A&... args) {
  if (!Enabled()) [[likely]]
    return;
  const Arg list[sizeof...(A) + 1] = {Arg(args)...};
  detail::logAst(kind, text, std::span<const Arg>(list, sizeof...(A)));
}

// "component: message - error", or "component: message" without an error (ERROR).
void LogError(std::string_view component, std::string_view message,
              std::optional<std::string_view> error = std::nullopt);
// "event: module", plus " as alias" when the alias is set and differs (IMPORT).
void LogImport(std::string_view event, std::string_view module, std::string_view alias = {});
// Three SECTION lines: 80 '=', the title, 80 '='.
void LogSeparator(std::string_view title);
// One SUBSECTION line: 40 '-', the title between spaces, 40 '-'.
void LogSubsection(std::string_view title);

}  // namespace morvith::term::trace
