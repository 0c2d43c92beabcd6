/*
 * Gives scripts their printing, formatting and line-reading functions on top of the shared
 * streams. An output function checks its arguments, builds its whole text in memory through
 * appendJoined or FormatArgs, and hands it to a stream in a single Write. Input runs the other
 * way: readLine takes one line from the shared reader, and Scan, Scanln and Scanf turn it into
 * values, Scanf by passing it to ScanLine with one target per conversion. Misuse comes back as a
 * Fail result, except in Sprintf, which returns a bare string and raises a RuntimeError instead.
 */
#include "stdlib/modules/fmt/fmt.h"

#include "base/stdio.h"
#include "base/unicode.h"
#include "stdlib/library.h"
#include "stdlib/modules/fmt/format_args.h"
#include "stdlib/modules/fmt/line_scanner.h"

namespace morvith::stdlib::modules::fmt {
namespace {

using value::NullValue;

// A writer handle is an ordinary script string, and streamFor recognises it by its text alone.
// Stdout and Stderr must hand out exactly these constants, or the Fprint functions would refuse
// their handles.
constexpr std::string_view kStdoutHandle = "__stdout__";
constexpr std::string_view kStderrHandle = "__stderr__";

// The printed forms of the arguments with one blank between them.
void appendJoined(std::string& out, Args args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // The blank goes before each value but the first, so a single value gets none and an empty
    // list leaves out unchanged.
    if (i > 0) out += ' ';
    args[i].InspectTo(out);
  }
}

// The stream a writer handle names, or nullptr.
base::OutputStream* streamFor(std::string_view handle) {
  if (handle == kStdoutHandle) return &base::Out();
  if (handle == kStderrHandle) return &base::Err();
  return nullptr;
}

// Placeholders in a Sprintf format: every '%' that does not start "%%".
size_t countPlaceholders(std::string_view format) {
  // The pair "%%" is stepped over as a whole, so "%d%%" gives 1, and so does "%%%d", where the
  // third '%' starts a verb. A '%' with nothing after it counts too: "100%" asks for one argument.
  size_t n = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    ++n;
  }
  return n;
}

Value Stdout(Args args) {
  if (!args.empty()) return Fail(TakesNoArguments("fmt.Stdout"));
  return Ok(value::MakeString(kStdoutHandle));
}

Value Stderr(Args args) {
  if (!args.empty()) return Fail(TakesNoArguments("fmt.Stderr"));
  return Ok(value::MakeString(kStderrHandle));
}

// The result is the bare string and not an Ok result, so a script receives one value here and no
// error beside it. Sprintln and Sprintf do the same.
Value Sprint(Args args) {
  std::string out;
  appendJoined(out, args);
  return value::MakeString(out);
}

Value Sprintln(Args args) {
  std::string out;
  appendJoined(out, args);
  out += '\n';
  return value::MakeString(out);
}

Value Sprintf(Args args) {
  if (args.empty()) return RuntimeError("fmt.Sprintf requires at least one argument");
  const auto* format = args[0].as<value::String>();
  if (!format) return RuntimeError(PositionMustBe(1, "fmt.Sprintf", "string"));
  // The format takes up args[0], which leaves args.size() - 1 values; this cannot wrap because the
  // empty case has already returned. For "%d %d" with one value, 2 > 1 raises the error. With
  // three values the call goes on and the surplus one is left to the formatter.
  size_t placeholders = countPlaceholders(format->view());
  if (placeholders > args.size() - 1) {
    return RuntimeError("fmt.Sprintf: expected " + std::to_string(placeholders) +
                        " arguments for format string, got " + std::to_string(args.size() - 1));
  }
  return value::MakeString(FormatArgs(format->view(), args.subspan(1), FloatArgs::kNumber));
}

// Fprint and Fprintln: a writer handle, then any values.
Value writeJoined(Args args, std::string_view fn, bool newline) {
  // Both args[0] and the later subspan(1) need a first element, so this check has to come before
  // them.
  if (args.empty()) {
    return Fail(std::string(fn) + " requires at least a writer and optionally arguments");
  }
  const auto* handle = args[0].as<value::String>();
  if (!handle) {
    return Fail(PositionMustBe(1, fn, "a writer handle (use fmt.Stdout()/fmt.Stderr())"));
  }
  base::OutputStream* stream = streamFor(handle->view());
  // The handle is settled before any text is built, so a call with an unsupported one writes
  // nothing.
  if (!stream) return Fail("unsupported writer handle");
  std::string out;
  // With a handle alone the joined text is empty, and Fprintln still writes its newline.
  appendJoined(out, args.subspan(1));
  if (newline) out += '\n';
  stream->Write(out);
  return Ok(NullValue);
}

Value Fprint(Args args) { return writeJoined(args, "fmt.Fprint", false); }
Value Fprintln(Args args) { return writeJoined(args, "fmt.Fprintln", true); }

Value Fprintf(Args args) {
  // Two arguments are the least that make args[0], args[1] and subspan(2) valid. With exactly two,
  // the formatter gets an empty list of values.
  if (args.size() < 2) return Fail("fmt.Fprintf requires a writer and a format string");
  const auto* handle = args[0].as<value::String>();
  const auto* format = args[1].as<value::String>();
  if (!handle || !format) {
    return Fail(ArgumentsMustBe("fmt.Fprintf", "(writer, format string, ...args)"));
  }
  base::OutputStream* stream = streamFor(handle->view());
  if (!stream) return Fail("unsupported writer handle");
  // Unlike Sprintf, this function does not count placeholders, and neither do Printf and Errorf: a
  // verb without a value is left to the formatter and raises no RuntimeError here.
  stream->Write(FormatArgs(format->view(), args.subspan(2), FloatArgs::kNumber));
  return Ok(NullValue);
}

// Print and Println hand the whole line to the stream at once, so a line printed by one task is
// never split by another task's output.
Value Println(Args args) {
  std::string out;
  appendJoined(out, args);
  out += '\n';
  base::Out().Write(out);
  return Ok(NullValue);
}

Value Print(Args args) {
  // Nothing to print leaves the stream untouched, whereas Println without arguments still writes
  // its newline.
  if (args.empty()) return Ok(NullValue);
  std::string out;
  appendJoined(out, args);
  base::Out().Write(out);
  return Ok(NullValue);
}

Value Printf(Args args) {
  if (args.empty()) return Fail(RequiresAtLeastOne("fmt.Printf"));
  const auto* format = args[0].as<value::String>();
  if (!format) return Fail(PositionMustBe(1, "fmt.Printf", "string"));
  base::Out().Write(FormatArgs(format->view(), args.subspan(1), FloatArgs::kNumber));
  return Ok(NullValue);
}

Value Errorf(Args args) {
  if (args.empty()) return Fail(RequiresAtLeastOne("fmt.Errorf"));
  const auto* format = args[0].as<value::String>();
  if (!format) return Fail(PositionMustBe(1, "fmt.Errorf", "STRING"));
  // Ok wraps the new error value as an ordinary result, since making an error is not itself a
  // failure. A Fail from this function means that the call was wrong.
  return Ok(value::MakeErrorValue(FormatArgs(format->view(), args.subspan(1), FloatArgs::kNumber)));
}

// One line of standard input without its trailing carriage returns and line feeds. Every call
// reads through the one shared reader, so input read ahead is kept for the next call.
struct Line {
  // Decides how text is to be read, so callers test it before they use text.
  bool ok = false;
  std::string text;  // the line, or the reading error's text
};

Line readLine() {
  base::ReadLineResult r = base::In().ReadLine();
  // The status matters only when no text came. Text read before the input ended still counts as a
  // line, so a last line without a newline is returned and not lost.
  if (r.line.empty() && r.status != base::ReadStatus::kOk) return {false, std::move(r.error)};
  // Cuts after the last character that is neither '\r' nor '\n': for "ab\r\n" that is index 1, so
  // end is 2 and "ab" remains. A line made up of line ends alone has no such character and becomes
  // empty, still with ok set.
  size_t end = r.line.find_last_not_of("\r\n");
  r.line.resize(end == std::string::npos ? 0 : end + 1);
  return {true, std::move(r.line)};
}

Value Scan(Args args) {
  // Checked before reading, so a wrong call uses up no input.
  if (!args.empty()) return Fail(TakesNoArguments("fmt.Scan"));
  Line line = readLine();
  if (!line.ok) return Fail("scan error: " + line.text);
  std::vector<Value> fields;
  for (std::string_view f : base::Fields(line.text)) fields.push_back(value::MakeString(f));
  return Ok(value::MakeArray(std::move(fields)));
}

Value Scanln(Args args) {
  if (!args.empty()) return Fail(TakesNoArguments("fmt.Scanln"));
  Line line = readLine();
  if (!line.ok) return Fail("scanln error: " + line.text);
  // An empty line is a valid result, so a script tells it from the end of input by the error and
  // not by the text.
  return Ok(value::MakeString(line.text));
}

// These letters double as the target codes given to ScanLine. A letter added here needs its own
// case in the scanner, whose default case reads a word.
bool isConversion(char c) { return c == 'd' || c == 'f' || c == 's' || c == 't'; }

Value Scanf(Args args) {
  if (args.size() != 1) return Fail(Requires("fmt.Scanf", 1, "format string"));
  const auto* formatValue = args[0].as<value::String>();
  if (!formatValue) return Fail(ArgumentMustBe("fmt.Scanf", "string"));
  std::string_view format = formatValue->view();
  // The line is taken before the verbs are examined, so a format refused further down has already
  // used up one line of input.
  Line line = readLine();
  if (!line.ok) return Fail("scanf error: " + line.text);

  size_t conversions = 0;
  // Stepping over the character after each '%' keeps the 'd' of "%%d" from being counted. "%d %s"
  // gives 2, and so does "%d %s%%".
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (isConversion(format[i + 1])) ++conversions;
    ++i;
  }
  // One target per conversion; every '%' before the last conversion must start one.
  std::vector<ScanTarget> targets;
  targets.reserve(conversions);
  // The loop ends once the last conversion has its target, so "%d%%" passes with one target, while
  // "%%%d" is refused because its leading pair comes before the conversion. In "%x %d" the count
  // is 1 and the 'x' is refused first.
  for (size_t i = 0; targets.size() < conversions && i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    char verb = format[i + 1];
    if (!isConversion(verb)) return Fail("unsupported scanf verb in format");
    targets.push_back(verb);
    ++i;
  }

  auto scanned = ScanLine(line.text, format, targets);
  if (!scanned) return Fail("scanf parse error: " + scanned.error());
  return Ok(value::MakeArray(std::move(*scanned)));
}

}  // namespace

value::Ref<value::Module> Module() {
  // Each entry binds a script-visible name to its help and its function. The Syntax lines have to
  // agree with what the functions return: one string for the Sprint family, a value paired with an
  // error for the others.
  return MakeModule(
      "fmt",
      {
          {"Stdout", HelpOnRead([] {
             return Help("Stdout", "returns the writer handle of standard output.")
                 .Syntax("fmt.Stdout() (any, error)");
           }),
           Stdout},
          {"Stderr", HelpOnRead([] {
             return Help("Stderr", "returns the writer handle of standard error.")
                 .Syntax("fmt.Stderr() (any, error)");
           }),
           Stderr},
          {"Sprint", HelpOnRead([] {
             return Help("Sprint",
                         "returns the printed forms of its arguments separated by blanks.")
                 .Syntax("fmt.Sprint(args...) string");
           }),
           Sprint},
          {"Sprintln", HelpOnRead([] {
             return Help("Sprintln",
                         "returns the printed forms of its arguments separated by blanks, with a "
                         "newline.")
                 .Syntax("fmt.Sprintln(args...) string");
           }),
           Sprintln},
          {"Sprintf", HelpOnRead([] {
             // The note on missing arguments describes the RuntimeError raised by Sprintf's
             // placeholder count, so the two have to change together.
             return Help("Sprintf",
                         "returns the text of a format string filled in with the arguments.")
                 .Syntax("fmt.Sprintf(format string, args...) string")
                 .Section("Notes",
                          {"- Verbs: %v %d %f %e %g %s %q %x %X %t %T and %% for a percent sign",
                           "- Every verb needs an argument; a missing one stops the program",
                           "- Arguments left over are shown at the end of the text"});
           }),
           Sprintf},
          {"Fprint", HelpOnRead([] {
             return Help("Fprint", "writes the printed forms of the arguments to a writer.")
                 .Syntax("fmt.Fprint(w any, args...) (None, error)");
           }),
           Fprint},
          {"Fprintln", HelpOnRead([] {
             return Help("Fprintln",
                         "writes the printed forms of the arguments and a newline to a writer.")
                 .Syntax("fmt.Fprintln(w any, args...) (None, error)");
           }),
           Fprintln},
          {"Fprintf", HelpOnRead([] {
             return Help("Fprintf", "writes a formatted text to a writer.")
                 .Syntax("fmt.Fprintf(w any, format string, args...) (None, error)");
           }),
           Fprintf},
          {"Println", HelpOnRead([] {
             return Help("Println",
                         "prints the arguments separated by blanks, followed by a newline.")
                 .Syntax("fmt.Println(args...) (None, error)")
                 .Section("Parameters", {"args... any - the values to print"})
                 .Section("Returns", {"None", kErrorReturnLine})
                 .Section("Example", {"fmt.Println(\"total:\", 42)"});
           }),
           Println},
          {"Print", HelpOnRead([] {
             return Help("Print", "prints the arguments separated by blanks.")
                 .Syntax("fmt.Print(args...) (None, error)")
                 .Section("Parameters", {"args... any - the values to print"})
                 .Section("Returns", {"None", kErrorReturnLine})
                 .Section("Example", {"fmt.Print(\"Enter a name: \")"});
           }),
           Print},
          {"Printf", HelpOnRead([] {
             return Help("Printf", "prints a format string filled in with the arguments.")
                 .Syntax("fmt.Printf(format string, args...) (None, error)")
                 .Section("Parameters", {"format string - the format with its verbs",
                                         "args... any - the values for the verbs"})
                 .Section("Returns", {"None", kErrorReturnLine})
                 .Section("Example", {"fmt.Printf(\"%s is %d years old\\n\", name, age)"});
           }),
           Printf},
          {"Errorf", HelpOnRead([] {
             // The two errors in the result differ: the first is the value just made, the second
             // reports a wrong call, such as a format that is not a string.
             return Help("Errorf", "creates an error value with a formatted message.")
                 .Syntax("fmt.Errorf(format string, args...) (error, error)")
                 .Section("Parameters", {"format string - the format with its verbs",
                                         "args... any - the values for the verbs"})
                 .Section("Returns", {"error - the new error value", kErrorReturnLine})
                 .Section("Example", {"err, _ := fmt.Errorf(\"invalid value: %d\", n)"});
           }),
           Errorf},
          {"Scan", HelpOnRead([] {
             return Help("Scan", "reads a line from standard input and splits it into words.")
                 .Syntax("fmt.Scan() (array, error)");
           }),
           Scan},
          {"Scanln", HelpOnRead([] {
             return Help("Scanln", "reads a line from standard input.")
                 .Syntax("fmt.Scanln() (string, error)");
           }),
           Scanln},
          {"Scanf", HelpOnRead([] {
             // The array holds one value per conversion in format order: "%d %s" on the line "7
             // cats" gives 7 and "cats".
             return Help("Scanf", "reads a line from standard input and scans it by a format.")
                 .Syntax("fmt.Scanf(format string) (array, error)");
           }),
           Scanf},
      });
}

}  // namespace morvith::stdlib::modules::fmt
