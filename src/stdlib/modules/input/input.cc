/*
 * Turns each builtin call into at most one line read from the shared standard input reader. The
 * argument-free builtins hand readWith a small lambda, and readWith checks the arguments, fetches
 * the line through nextLine and lets the lambda turn it into a script value. Prompt takes an
 * argument, so it does these steps itself and writes its message in between. Failures, whether
 * from arguments, reading or conversion, come back as Fail values. A line that does not convert is
 * already consumed, so the next call starts on the line after it.
 */
#include "stdlib/modules/input/input.h"

#include <expected>

#include "base/stdio.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "stdlib/library.h"

namespace morvith::stdlib::modules::input {
namespace {

using value::MakeString;

// The next line of standard input, its line end included; the shared reader is used so that
// bytes read ahead for other readers (fmt's scanning) are not lost.
std::expected<std::string, std::string> nextLine() {
  base::ReadLineResult r = base::In().ReadLine();
  // A status other than kOk is an error only when no bytes came with it, so a last line that lacks
  // its newline is still returned. A blank line holds "\n" and so is not taken for the end of
  // input.
  if (r.line.empty() && r.status != base::ReadStatus::kOk) {
    return std::unexpected("read error: " + r.error);
  }
  return std::move(r.line);
}

// The line without its newline and the carriage returns before it.
std::string_view withoutLineEnd(std::string_view line) {
  // At most one newline goes, then the whole run of carriage returns, even when there was no
  // newline: "ab\r\r\n" and "ab\r" both give "ab".
  if (line.ends_with('\n')) line.remove_suffix(1);
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Reads one line and converts it; a builtin of this module is `convert` over a read.
template <class Convert>
Value readWith(Args args, std::string_view fn, Convert convert) {
  // Checked before the read, so a call with wrong arguments uses up no input.
  if (!args.empty()) return Fail(TakesNoArguments(fn));
  auto line = nextLine();
  if (!line) return Fail(line.error());
  // The view points into the local `line`, so the value convert returns must not refer to it.
  return convert(std::string_view(*line));
}

Value ReadLine(Args args) {
  return readWith(args, "input.ReadLine",
                  [](std::string_view line) { return Ok(MakeString(withoutLineEnd(line))); });
}

// The rest of the line is dropped: for "one two" the result is "one", and "two" is not there for
// the next call. A line without words is an error here, while ReadWords gives an empty array for
// it.
Value ReadWord(Args args) {
  return readWith(args, "input.ReadWord", [](std::string_view line) {
    auto words = base::Fields(line);
    if (words.empty()) return Fail("no input");
    return Ok(MakeString(words.front()));
  });
}

Value ReadWords(Args args) {
  return readWith(args, "input.ReadWords", [](std::string_view line) {
    std::vector<Value> out;
    for (std::string_view w : base::Fields(withoutLineEnd(line))) out.push_back(MakeString(w));
    return Ok(value::MakeArray(std::move(out)));
  });
}

Value ReadInt(Args args) {
  return readWith(args, "input.ReadInt", [](std::string_view line) {
    // readWith passes the line with its line end still on, so the trim must come before the empty
    // check and the parse.
    std::string_view text = base::TrimSpace(line);
    if (text.empty()) return Fail("empty input");
    auto n = base::ParseInt(text, 10, 64);
    if (!n) return Fail("invalid integer: " + n.error().Error());
    return Ok(Value::Integer(*n));
  });
}

Value ReadFloat(Args args) {
  return readWith(args, "input.ReadFloat", [](std::string_view line) {
    std::string_view text = base::TrimSpace(line);
    if (text.empty()) return Fail("empty input");
    auto f = base::ParseFloat(text, 64);
    if (!f) return Fail("invalid float: " + f.error().Error());
    return Ok(Value::Float(*f));
  });
}

Value ReadBool(Args args) {
  return readWith(args, "input.ReadBool", [](std::string_view line) {
    // Lower-casing lets "YES" match "yes". The whole trimmed line must equal one of the words, so
    // "yes please" fails.
    std::string word = base::ToLower(base::TrimSpace(line));
    for (std::string_view yes : {"1", "t", "y", "yes", "true"})
      if (word == yes) return Ok(Value::Boolean(true));
    for (std::string_view no : {"0", "f", "n", "no", "false"})
      if (word == no) return Ok(Value::Boolean(false));
    return Fail("invalid boolean (expected true/false)");
  });
}

Value Prompt(Args args) {
  if (args.size() != 1) return Fail(RequiresExactly("input.Prompt", 1, "message"));
  const auto* message = args[0].as<value::String>();
  // Both argument checks come before the write, so a rejected call neither prints nor reads.
  if (!message) return Fail(PositionMustBe(1, "input.Prompt", "string"));
  // Standard output is flushed before standard input is read, so the prompt shows first.
  base::Out().Write(message->view());
  auto line = nextLine();
  if (!line) return Fail(line.error());
  return Ok(MakeString(withoutLineEnd(*line)));
}

}  // namespace

value::Ref<value::Module> Module() {
  auto h = [](std::string_view name, std::string_view summary, std::string_view syntax) {
    return Help(name, summary).Syntax(syntax).str();
  };
  // Each entry pairs the script-visible name with its help text and the function that runs.
  return MakeModule(
      "input", {
                   {"ReadLine",
                    h("ReadLine", "reads one line of standard input without its line end.",
                      "input.ReadLine() (string, error)"),
                    ReadLine},
                   {"ReadWord",
                    h("ReadWord", "reads one line and returns its first word.",
                      "input.ReadWord() (string, error)"),
                    ReadWord},
                   {"ReadWords",
                    h("ReadWords", "reads one line and returns its words.",
                      "input.ReadWords() (array, error)"),
                    ReadWords},
                   {"ReadInt",
                    h("ReadInt", "reads one line holding a decimal integer.",
                      "input.ReadInt() (int, error)"),
                    ReadInt},
                   {"ReadFloat",
                    h("ReadFloat", "reads one line holding a floating-point number.",
                      "input.ReadFloat() (float64, error)"),
                    ReadFloat},
                   {"ReadBool",
                    h("ReadBool", "reads one line holding yes/no, true/false, y/n, t/f or 1/0.",
                      "input.ReadBool() (bool, error)"),
                    ReadBool},
                   {"Prompt",
                    h("Prompt", "prints a message, then reads one line.",
                      "input.Prompt(message string) (string, error)"),
                    Prompt},
               });
}

}  // namespace morvith::stdlib::modules::input
