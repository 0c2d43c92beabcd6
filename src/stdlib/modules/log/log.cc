// The shared logger is replaced whole (never changed in place) under the module's lock; a record
// takes the current one under a short hold of the same lock and writes outside it, so a record
// written during a replacement reaches either output. A replaced logger's file is closed once
// the last record still using it is written.
#include "stdlib/modules/log/log.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "base/os_error.h"
#include "base/stdio.h"
#include "base/timefmt.h"
#include "base/unicode.h"
#include "stdlib/library.h"
#include "stdlib/modules/log/records.h"
#include "stdlib/modules/log/rotating_writer.h"

namespace morvith::stdlib::modules::log {
namespace {

using value::NullValue;

// Follows the convention writeRecord relies on: an empty string means the record was written,
// anything else is the error text.
class StderrSink final : public RecordSink {
 public:
  std::string Write(std::string_view record) override {
    if (base::Err().Write(record)) return "";
    return base::PathError("write", "/dev/stderr", base::Err().FailureErrno());
  }
};

// Reached through a pointer to const once installed, so a task can read it without the lock while
// another installs a successor.
struct Logger {
  bool json = false;
  // Shared because With copies the Logger: the old and the new one then write to the same sink,
  // which lives until the last of them is gone.
  std::shared_ptr<RecordSink> sink;
  std::vector<Attr> attrs;  // carried by every record
};

struct LogState {
  // Atomic and outside the lock, so a record below the level is dropped without taking mu.
  std::atomic<int> level{static_cast<int>(Level::kInfo)};
  std::mutex mu;  // guards logger and persistent
  // Set by the constructor and afterwards only exchanged for another logger, so writeRecord uses
  // it without a null test.
  std::shared_ptr<const Logger> logger;
  // Kept apart from the logger so that setHandler can give them to a new one. It matches
  // logger->attrs whenever mu is free: both start empty, With appends to both, and setHandler
  // copies this list.
  std::vector<Attr> persistent;

  LogState() {
    auto l = std::make_shared<Logger>();
    l->sink = std::make_shared<StderrSink>();
    logger = std::move(l);
  }

  // The copied pointer keeps the logger and its sink alive after the lock is released, even if a
  // replacement follows at once.
  std::shared_ptr<const Logger> current() {
    std::lock_guard lock(mu);
    return logger;
  }
};

LogState& state() {
  // Never destroyed: tasks may still log while the process exits.
  static LogState* s = new LogState();
  return *s;
}

// The argument count is tested before the level, so a call without arguments fails even at a level
// that is not being written. A dropped record still returns success.
Value writeRecord(Args args, std::string_view fn, Level level) {
  if (args.empty()) return Fail(RequiresAtLeastOne(fn));
  LogState& s = state();
  // Compares the numeric values of Level, so their order decides what is dropped, before any
  // argument is formatted.
  if (static_cast<int>(level) < s.level.load()) return Ok(NullValue);
  // Pairs of a String key and a value become attributes; anything else is the message.
  bool pairs = args.size() >= 2 && args.size() % 2 == 0;
  // ("user", "ann", "age", 31) gives user=ann and age=31 with an empty message. Two strings alone
  // also count as a key and a value; three arguments, or a key that is not a string, make a
  // message.
  for (size_t i = 0; pairs && i < args.size(); i += 2) pairs = args[i].isString();
  std::string message;
  std::vector<Attr> attrs;
  if (pairs) {
    for (size_t i = 0; i < args.size(); i += 2) {
      attrs.push_back(
          {std::string(args[i].as<value::String>()->view()), AttrValue::From(args[i + 1])});
    }
  } else {
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) message += ' ';
      args[i].InspectTo(message);
    }
  }
  std::shared_ptr<const Logger> logger = s.current();
  // The lock is no longer held here and nothing else serialises these calls, so a sink must cope
  // with several tasks writing at once.
  std::string err = logger->sink->Write(
      FormatRecord(logger->json, base::LocalNow(), level, message, logger->attrs, attrs));
  // A record that could not be written is not passed over in silence.
  if (!err.empty()) return Fail("failed to write log record: " + err);
  return Ok(NullValue);
}

Value Info(Args args) { return writeRecord(args, "log.Info", Level::kInfo); }
Value Error(Args args) { return writeRecord(args, "log.Error", Level::kError); }
Value Warn(Args args) { return writeRecord(args, "log.Warn", Level::kWarn); }
Value Debug(Args args) { return writeRecord(args, "log.Debug", Level::kDebug); }

// The level belongs to LogState and not to the logger, so it survives SetOutput and
// ConfigureRotation. An unknown name leaves it as it was, and the error quotes the caller's own
// spelling.
Value SetLevel(Args args) {
  if (args.size() != 1) return Fail(Requires("log.SetLevel", 1, "level string"));
  const auto* text = args[0].as<value::String>();
  if (!text) return Fail(ArgumentMustBe("log.SetLevel", "string"));
  std::string name = base::ToUpper(text->view());
  Level level;
  if (name == "DEBUG") {
    level = Level::kDebug;
  } else if (name == "INFO") {
    level = Level::kInfo;
  } else if (name == "WARN" || name == "WARNING") {
    level = Level::kWarn;
  } else if (name == "ERROR") {
    level = Level::kError;
  } else {
    return Fail("invalid log level: " + std::string(text->view()) +
                " (use DEBUG, INFO, WARN, or ERROR)");
  }
  state().level.store(static_cast<int>(level));
  return Ok(NullValue);
}

// Installs a logger of the given layout over a new output, carrying the persistent attributes.
void setHandler(bool json, std::shared_ptr<RecordSink> sink) {
  LogState& s = state();
  auto l = std::make_shared<Logger>();
  l->json = json;
  l->sink = std::move(sink);
  // Declared outside the locked block so that the old logger is released after the unlock;
  // dropping the last reference may close a file, which should not hold up other tasks.
  std::shared_ptr<const Logger> replaced;
  {
    std::lock_guard lock(s.mu);
    // Copied in the same hold as the exchange: a With running between the two would otherwise be
    // missing from the new logger.
    l->attrs = s.persistent;
    replaced = std::exchange(s.logger, std::move(l));
  }
}

Value SetOutput(Args args) {
  if (args.size() != 1) return Fail(Requires("log.SetOutput", 1, "file path"));
  const auto* path = args[0].as<value::String>();
  if (!path) return Fail(ArgumentMustBe("log.SetOutput", "string"));
  // 10 * 1048576 is 10485760 bytes; then come 5 copies, 7 days and no compression. The file is
  // opened before anything is replaced, so on failure records keep going to the previous output.
  auto writer = RotatingWriter::Open(std::string(path->view()), 10 * 1048576, 5, 7, false);
  if (!writer) return Fail("failed to setup rotating writer: " + writer.error());
  setHandler(false, std::move(*writer));
  return Ok(NullValue);
}

Value ConfigureRotation(Args args) {
  if (args.size() != 6) {
    return Fail(
        "log.ConfigureRotation requires 6 arguments (format, path, maxSizeMB, maxBackups, "
        "maxAgeDays, compress)");
  }
  if (!args[0].isString() || !args[1].isString() || !args[2].isInteger() || !args[3].isInteger() ||
      !args[4].isInteger() || !args[5].isBoolean()) {
    return Fail("invalid argument types to log.ConfigureRotation");
  }
  // Megabytes of 1,048,576 bytes; a count beyond the 64-bit range wraps.
  int64_t maxSize = static_cast<int64_t>(static_cast<uint64_t>(args[2].asInteger()) << 20);
  // A maxSizeMB of 10 arrives here as 10485760 bytes. As in SetOutput, a failed open leaves the
  // current logger in place.
  auto writer = RotatingWriter::Open(std::string(args[1].as<value::String>()->view()), maxSize,
                                     args[3].asInteger(), args[4].asInteger(), args[5].asBoolean());
  if (!writer) return Fail("failed to setup rotating writer: " + writer.error());
  // "json" in any letter case selects the JSON layout; every other string gives text, without an
  // error.
  bool json = base::ToLower(args[0].as<value::String>()->view()) == "json";
  setHandler(json, std::move(*writer));
  return Ok(NullValue);
}

// Adds the attribute to the current logger and to the list that later loggers start from, so it
// outlasts a change of output. A key given twice is appended twice, not replaced.
Value With(Args args) {
  if (args.size() != 2) return Fail(Requires("log.With", 2, "key, value"));
  const auto* key = args[0].as<value::String>();
  if (!key) return Fail(PositionMustBe(1, "log.With", "string"));
  // The value is taken now: later changes of a map or array do not reach the records.
  Attr attr{std::string(key->view()), AttrValue::From(args[1])};
  LogState& s = state();
  std::shared_ptr<const Logger> replaced;
  {
    std::lock_guard lock(s.mu);
    // The copy goes in before attr is moved from below. Both lists change under one hold of the
    // lock, which keeps them equal.
    s.persistent.push_back(attr);
    // Copies layout, sink and attributes instead of changing the installed logger, which other
    // tasks may be reading while they write a record.
    auto l = std::make_shared<Logger>(*s.logger);
    l->attrs.push_back(std::move(attr));
    replaced = std::exchange(s.logger, std::move(l));
  }
  return Ok(NullValue);
}

std::string help(std::string_view name, std::string_view summary, std::string_view syntax,
                 std::initializer_list<std::string_view> params, std::string_view example) {
  return Help(name, summary)
      .Syntax(syntax)
      .Section("Parameters", params)
      .Section("Returns", {"None", kErrorReturnLine})
      .Section("Example", {example});
}

}  // namespace

value::Ref<value::Module> Module() {
  auto levelHelp = [](std::string_view name, std::string_view level) {
    // The temporary strings passed as views last until this whole expression ends, and help
    // returns a string of its own, so no view outlives its text.
    return help(name, "writes a record at level " + std::string(level) + ".",
                "log." + std::string(name) + "(args ...any) (None, error)",
                {"args ...any - a message, or key and value pairs (key string, value any)"},
                "log." + std::string(name) + "(\"user\", \"ann\", \"age\", 31)");
  };
  return MakeModule(
      "log",
      {
          {"Info", levelHelp("Info", "INFO"), Info},
          {"Error", levelHelp("Error", "ERROR"), Error},
          {"Warn", levelHelp("Warn", "WARN"), Warn},
          {"Debug", levelHelp("Debug", "DEBUG"), Debug},
          {"SetLevel",
           help("SetLevel", "sets the lowest level that is written.",
                "log.SetLevel(level string) (None, error)",
                {"level string - DEBUG, INFO, WARN (or WARNING) or ERROR, in any case"},
                "log.SetLevel(\"debug\")"),
           SetLevel},
          {"SetOutput",
           help("SetOutput",
                "writes text records to a log file rotated at 10 MB, keeping 5 copies for 7 days.",
                "log.SetOutput(path string) (None, error)",
                {"path string - the log file; missing directories are created"},
                "log.SetOutput(\"logs/app.log\")"),
           SetOutput},
          {"ConfigureRotation",
           help("ConfigureRotation", "writes records to a rotating log file with these limits.",
                "log.ConfigureRotation(format string, path string, maxSizeMB int, maxBackups int, "
                "maxAgeDays int, compress bool) (None, error)",
                {"format string - \"json\" or \"text\"", "path string - the log file",
                 "maxSizeMB int - rotate before the file passes this size; 0 never",
                 "maxBackups int - rotated copies to keep; 0 all",
                 "maxAgeDays int - days a rotated copy is kept; 0 for ever",
                 "compress bool - gzip each rotated copy"},
                "log.ConfigureRotation(\"json\", \"logs/app.log\", 10, 3, 30, true)"),
           ConfigureRotation},
          {"With",
           help("With", "adds an attribute to every later record.",
                "log.With(key string, value any) (None, error)",
                {"key string - the attribute's name", "value any - its value, taken now"},
                "log.With(\"service\", \"api\")"),
           With},
      });
}

}  // namespace morvith::stdlib::modules::log
