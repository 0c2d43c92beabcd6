/*
 * Checks how the fmt module formats text, writes to standard output and error, and scans standard
 * input. Tables of calls and expected printed results go through Check, while Capture and
 * PipedStdin swap the process's real descriptors, so the module's own reading and writing is
 * exercised. Both put the old descriptor back when done. Rows that print or scan depend on their
 * order, since each adds to one output or takes the next line of one input.
 */
#include "stdlib/modules/fmt/fmt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "base/stdio.h"
#include "value/value.h"
#include "module_test_support.h"

namespace morvith::stdlib::modules::fmt {
namespace {

using value::NullValue;
using namespace test_support;

Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Show's text is what rows compare. Sprint and its kin return a bare string, which appears in
// quotes; the others return a tuple with the error last.
void Check(const std::vector<Row>& rows) { ExpectRows(rows, Call, Show); }

// What `run` writes to descriptor `fd` (1 or 2), through the shared streams.
std::string Capture(int fd, const std::function<void()>& run) {
  // Text still buffered from before must reach the real descriptor now, or it would turn up in the
  // captured output.
  std::fflush(nullptr);
  base::Out().Flush();
  // A file needs no reader while `run` writes, so the amount of output cannot block it as a full
  // pipe would.
  FILE* tmp = std::tmpfile();
  int saved = ::dup(fd);
  ::dup2(::fileno(tmp), fd);
  run();
  // This must come before the descriptor is restored; otherwise buffered text would go to the real
  // output and be missing from the result.
  base::Out().Flush();
  ::dup2(saved, fd);
  ::close(saved);
  std::string out;
  // The writes through `fd` moved the file offset that `tmp` shares, so reading has to go back to
  // the start.
  std::rewind(tmp);
  char buf[4096];
  // Appending by count keeps zero bytes; a count of 0 ends the loop.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

// Points standard input at a pipe holding `input` (then end of input) for the fixture's life.
class PipedStdin {
 public:
  // All of `input` is written before anything reads it, so it has to fit in the pipe's buffer or
  // the write would block. Closing the write end is what lets a reader see end of input after the
  // last byte.
  explicit PipedStdin(std::string_view input) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    EXPECT_EQ(::write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(p[1]);
    // A copy of the real standard input is kept, since the next call replaces descriptor 0.
    saved_ = ::dup(0);
    ::dup2(p[0], 0);
    ::close(p[0]);
  }
  ~PipedStdin() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

TEST(FmtModuleTest, SprintAndSprintln) {
  // Arguments are joined with one space even when they are strings, unlike Go's Sprint. Sprintln
  // adds only the newline, and a whole float such as 2.0 prints as 2.
  Check({
      {"Sprint", {I(1), S("a"), NullValue}, "\"1 a None\""},
      {"Sprintln", {I(1), S("a"), NullValue}, "\"1 a None\\n\""},
      {"Sprint", {}, "\"\""},
      {"Sprintln", {}, "\"\\n\""},
      {"Sprint", {F(2.0), value::MakeArray({S("x"), I(2)}), value::TrueValue},
       "\"2 [x, 2] true\""},
  });
}

TEST(FmtModuleTest, SprintfVerbsAndMarkers) {
  // The outer quotes and doubled backslashes come from Show. A wrong type or a spare argument
  // leaves a marker in the text instead of failing, and %d does not convert 2.0. In the width row,
  // "héllo" has 5 code points and gets 2 spaces for width 7; counting its 6 bytes would give 1. A
  // sign counts towards the width, so %05d of -42 is -0042, and %x of a string prints its bytes in
  // hex.
  Check({
      {"Sprintf", {S("100%%")}, "\"100%\""},
      {"Sprintf", {S("%d"), I(5), S("x")}, "\"5%!(EXTRA string=x)\""},
      {"Sprintf", {S("%5.2f"), F(3.14159)}, "\" 3.14\""},
      {"Sprintf", {S("%v"), F(2.0)}, "\"2\""},
      {"Sprintf", {S("%v"), F(1e21)}, "\"1e+21\""},
      {"Sprintf", {S("%d"), F(2.0)}, "\"%!d(float64=2)\""},
      {"Sprintf", {S("%s"), I(3)}, "\"%!s(int64=3)\""},
      {"Sprintf", {S("%t"), S("yes")}, "\"%!t(string=yes)\""},
      // Widths count code points, not bytes.
      {"Sprintf", {S("%-7s|%7s"), S("héllo"), S("wö")}, "\"héllo  |     wö\""},
      {"Sprintf", {S("%q %q"), I(65), S("a\"b")}, "\"'A' \\\"a\\\\\\\"b\\\"\""},
      {"Sprintf", {S("%x %X %x"), S("hi"), I(255), I(-1)}, "\"6869 FF -1\""},
      {"Sprintf", {S("%t %v"), value::TrueValue, NullValue}, "\"true None\""},
      {"Sprintf", {S("%T %T %T %T"), I(1), F(2.5), S("s"), value::FalseValue},
       "\"int64 float64 string bool\""},
      {"Sprintf", {S("%s"), value::MakeArray({I(1), I(2)})}, "\"[1, 2]\""},
      {"Sprintf", {S("%#v %+d %05d"), S("a"), I(5), I(-42)}, "\"\\\"a\\\" +5 -0042\""},
      {"Sprintf", {S("%d %"), I(5), I(6)}, "\"5 %!(NOVERB)%!(EXTRA int64=6)\""},
      {"Sprintf", {S("%s|%q"), S("\xff"), S("\xff")}, "\"\\xff|\\\"\\\\xff\\\"\""},
      {"Sprintf", {S("%e %g"), F(123456.789), F(1e-7)}, "\"1.234568e+05 1e-07\""},
  });
}

TEST(FmtModuleTest, SprintfMisuseStopsTheRun) {
  // Sprintf refuses too few arguments outright, where Errorf and Printf print a MISSING marker.
  // The expected count includes a lone % at the end, so "100%" wants 1, but not "%%": "%d %5.1f
  // %%" wants 2.
  Check({
      {"Sprintf", {}, "ERROR: fmt.Sprintf requires at least one argument"},
      {"Sprintf", {I(1)}, "ERROR: first argument to fmt.Sprintf must be string"},
      {"Sprintf", {S("100%")}, "ERROR: fmt.Sprintf: expected 1 arguments for format string, got 0"},
      {"Sprintf", {S("%d %5.1f %%"), I(1)},
       "ERROR: fmt.Sprintf: expected 2 arguments for format string, got 1"},
  });
}

TEST(FmtModuleTest, ErrorfAndHandles) {
  // Errorf's result is itself an error value, so success has it in slot 0 and None in slot 1;
  // misuse is the other way round. The writer handles are plain strings.
  Check({
      // Floats reach the formatter as numbers here.
      {"Errorf", {S("%.2f|%v"), F(2.5), NullValue}, "(!2.50|None, None)"},
      {"Errorf", {S("%d %d"), I(1)}, "(!1 %!d(MISSING), None)"},
      {"Errorf", {}, "(None, !fmt.Errorf requires at least one argument)"},
      {"Errorf", {I(1)}, "(None, !first argument to fmt.Errorf must be STRING)"},
      {"Stdout", {}, "(\"__stdout__\", None)"},
      {"Stderr", {}, "(\"__stderr__\", None)"},
      {"Stdout", {I(1)}, "(None, !fmt.Stdout takes no arguments)"},
      {"Stderr", {I(1)}, "(None, !fmt.Stderr takes no arguments)"},
  });
}

TEST(FmtModuleTest, WriterMisuseWritesNothing) {
  // A row that fails in here prints its report to the captured descriptor, so the text lands in
  // `out` and the final comparison fails too. No pipe stands in for standard input, so the Scan
  // rows have to be refused before they read.
  std::string out = Capture(1, [] {
    Check({
        {"Fprint", {}, "(None, !fmt.Fprint requires at least a writer and optionally arguments)"},
        {"Fprint", {I(1), S("x")},
         "(None, !first argument to fmt.Fprint must be a writer handle "
         "(use fmt.Stdout()/fmt.Stderr()))"},
        {"Fprint", {S("__stdin__"), S("x")}, "(None, !unsupported writer handle)"},
        {"Fprintln", {},
         "(None, !fmt.Fprintln requires at least a writer and optionally arguments)"},
        {"Fprintln", {NullValue},
         "(None, !first argument to fmt.Fprintln must be a writer handle "
         "(use fmt.Stdout()/fmt.Stderr()))"},
        {"Fprintf", {S("__stdout__")}, "(None, !fmt.Fprintf requires a writer and a format string)"},
        {"Fprintf", {S("__stdout__"), I(1)},
         "(None, !arguments to fmt.Fprintf must be (writer, format string, ...args))"},
        {"Fprintf", {S("nope"), S("x")}, "(None, !unsupported writer handle)"},
        {"Printf", {}, "(None, !fmt.Printf requires at least one argument)"},
        {"Printf", {I(1)}, "(None, !first argument to fmt.Printf must be string)"},
        {"Scan", {I(1)}, "(None, !fmt.Scan takes no arguments)"},
        {"Scanln", {I(1)}, "(None, !fmt.Scanln takes no arguments)"},
        {"Scanf", {}, "(None, !fmt.Scanf requires exactly one argument (format string))"},
        {"Scanf", {I(1)}, "(None, !argument to fmt.Scanf must be string)"},
    });
  });
  // Even the Fprintf rows with a valid handle must fail before any partial text is written.
  EXPECT_EQ(out, "");
}

TEST(FmtModuleTest, PrintingToStandardOutput) {
  std::string out = Capture(1, [] {
    Check({
        {"Print", {S("a"), I(1)}, "(None, None)"},
        {"Print", {}, "(None, None)"},
        {"Println", {}, "(None, None)"},
        {"Println", {I(1), S("b"), NullValue}, "(None, None)"},
        {"Printf", {S("%d-%s|"), I(7)}, "(None, None)"},
        {"Fprint", {S("__stdout__"), S("x"), S("y")}, "(None, None)"},
        {"Fprintln", {S("__stdout__")}, "(None, None)"},
        {"Fprintf", {S("__stdout__"), S("%.1f\n"), F(0.25)}, "(None, None)"},
    });
  });
  // Print and Fprint add no newline, so the empty Println ends "a 1" and the bare Fprintln ends
  // the line with "x y". 0.25 lies exactly between 0.2 and 0.3 and rounds to the even digit, 0.2.
  EXPECT_EQ(out, "a 1\n1 b None\n7-%!s(MISSING)|x y\n0.2\n");
}

TEST(FmtModuleTest, WriterHandlesReachStandardError) {
  std::string out;
  // The captures are nested so that both descriptors are watched during the same calls: text sent
  // to the wrong one would show up in `out`.
  std::string err = Capture(2, [&] {
    out = Capture(1, [] {
      // A handle typed by the script works as well as one from Stderr().
      Check({
          {"Fprint", {S("__stderr__"), S("e"), I(1)}, "(None, None)"},
          {"Fprintln", {S("__stderr__"), S("f")}, "(None, None)"},
          {"Fprintf", {S("__stderr__"), S("%s!"), S("g")}, "(None, None)"},
      });
    });
  });
  // Fprint ends without a newline, so "f" follows "e 1" directly.
  EXPECT_EQ(err, "e 1f\ng!");
  EXPECT_EQ(out, "");
}

TEST(FmtModuleTest, ScanningAcrossCallsLosesNoPipedLine) {
  // Every line arrives in one read; each call must still see exactly its own line.
  PipedStdin in(" a  b\tc\r\nline two\r\n\n42 apples\nlast");
  // The rows take the lines in order. Scan splits on runs of blanks and tabs and drops the
  // carriage return; Scanln keeps inner spaces and loses only the line ending. The empty line
  // gives an empty list, not an error, and "last" counts as a line without a newline. After that
  // each function reports EOF under its own name.
  Check({
      {"Scan", {}, "([\"a\", \"b\", \"c\"], None)"},
      {"Scanln", {}, "(\"line two\", None)"},
      {"Scan", {}, "([], None)"},
      {"Scanf", {S("%d %s")}, "([42, \"apples\"], None)"},
      {"Scanln", {}, "(\"last\", None)"},
      {"Scan", {}, "(None, !scan error: EOF)"},
      {"Scanln", {}, "(None, !scanln error: EOF)"},
      {"Scanf", {S("%d")}, "(None, !scanf error: EOF)"},
  });
}

TEST(FmtModuleTest, ScanfFormats) {
  struct ScanRow {
    std::string_view line;
    std::string_view format;
    std::string_view want;
  };
  // EOF in a parse error means the end of the line, not of the pipe: "7" against "%d %d" fails
  // although later lines are waiting. An unsupported verb is reported differently by place: "%x
  // %d" is refused as a format, while "%d %x" complains of too few operands. For "x" against %f no
  // characters are accepted, so the quoted text is empty.
  const std::vector<ScanRow> rows = {
      {"42 apples", "%d %s", "([42, \"apples\"], None)"},
      {"-7   2.5e3 true", "%d %f %t", "([-7, 2500, true], None)"},
      {"2.5|F", "%f|%t", "([2.5, false], None)"},
      {"héllo wörld", "%s %s", "([\"héllo\", \"wörld\"], None)"},
      {"5%", "%d%%", "([5], None)"},
      {"hello", "hello", "([], None)"},
      {"1 2", "%x %d", "(None, !unsupported scanf verb in format)"},
      {"1 2", "%5d %d", "(None, !unsupported scanf verb in format)"},
      {"1 2", "%d %x", "(None, !scanf parse error: too few operands for format '%x')"},
      {"abc", "%d", "(None, !scanf parse error: expected integer)"},
      {"7", "%d %d", "(None, !scanf parse error: EOF)"},
      {"y=1", "x=%d", "(None, !scanf parse error: input does not match format)"},
      {"1", "%d%", "(None, !scanf parse error: missing verb: % at end of format string)"},
      {"tru", "%t", "(None, !scanf parse error: syntax error scanning boolean)"},
      {"99999999999999999999", "%d",
       "(None, !scanf parse error: strconv.ParseInt: parsing \"99999999999999999999\": value "
       "out of range)"},
      {"x", "%f", "(None, !scanf parse error: strconv.ParseFloat: parsing \"\": invalid syntax)"},
  };
  std::string input;
  // One pipe serves the whole table, so the lines must be joined in the order in which the calls
  // below read them.
  for (const ScanRow& r : rows) input += std::string(r.line) + "\n";
  PipedStdin in(input);
  // Each call uses up its whole line even when parsing fails; otherwise the rest of "1 2" would be
  // read by the next row and shift those after it.
  for (const ScanRow& r : rows)
    EXPECT_EQ(Show(Call("Scanf", {S(r.format)})), r.want) << r.format << " on " << r.line;
}

TEST(FmtModuleTest, TableOrderAndHelp) {
  value::Ref<value::Module> m = Module();
  EXPECT_EQ(m->Name(), "fmt");
  std::vector<std::string> names;
  // The entries are expected in this exact order, so moving a function in the module's table fails
  // the test. Each function's own name must equal its key, without the "fmt." prefix.
  for (const auto& [name, fn] : m->Functions().entries()) {
    EXPECT_EQ(fn->Name(), name);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Stdout", "Stderr", "Sprint", "Sprintln", "Sprintf",
                                             "Fprint", "Fprintln", "Fprintf", "Println", "Print",
                                             "Printf", "Errorf", "Scan", "Scanln", "Scanf"}));
  // Only fragments of the help are compared, so the wording around them can change; the section
  // headings and line breaks cannot.
  EXPECT_NE(m->Functions().Find("Sprintf")->Doc().find(
                "Syntax:\n  fmt.Sprintf(format string, args...) string"),
            std::string::npos);
  EXPECT_NE(m->Functions().Find("Sprintf")->Doc().find("\n\nNotes:\n"), std::string::npos);
}

}  // namespace
}  // namespace morvith::stdlib::modules::fmt
