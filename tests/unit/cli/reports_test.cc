/*
 * Checks the text of the syntax, type and runtime error reports, character for character in most
 * cases. The first tests cover the helpers that split a location off a message and choose a hint.
 * The ReportFiles tests then format whole reports against a small demo.mrv in a temporary working
 * directory, from which the source excerpts are taken. Two environment variables steer the output,
 * NO_COLOR and MORVITH_ERRORS, so the fixture sets them to a known state before each test.
 */
#include "cli/reports.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "check/type_error.h"
#include "syntax/token.h"

namespace morvith::cli {
namespace {

TEST(Reports, SplitLocation) {
  struct Row {
    std::string text, message, file, linecol;
    int line, col;
  };
  const Row rows[] = {
      {"expected next token to be RPAREN, got NEWLINE instead at demo.mrv:3:14",
       "expected next token to be RPAREN, got NEWLINE instead", "demo.mrv", "3:14", 3, 14},
      {"no location here", "no location here", "<unknown>", "", 0, 0},
      {"bad thing at C:\\src\\demo.mrv:3:14", "bad thing", "C:\\src\\demo.mrv", "3:14", 3, 14},
      {"msg at line 4:7", "msg", "line 4", "7", 0, 0},
      {"msg at file", "msg", "file", "", 0, 0},
      {"x at a at f.mrv:x1:2", "x at a", "f.mrv", "x1:2", 0, 2},
  };
  for (const Row& r : rows) {
    Formatted f = SplitLocation(r.text);
    EXPECT_EQ(f.message, r.message) << r.text;
    EXPECT_EQ(f.file, r.file) << r.text;
    EXPECT_EQ(f.linecol, r.linecol) << r.text;
    EXPECT_EQ(f.lineNum, r.line) << r.text;
    EXPECT_EQ(f.colNum, r.col) << r.text;
  }
}

TEST(Reports, Hints) {
  // The capital E makes no difference: the syntax report below gets the same hint from the
  // lower-case message.
  EXPECT_EQ(SyntaxHint("Expected next token to be RPAREN, got NEWLINE instead"),
            "Hint: An opening '(' may be unmatched on a previous line.");
  // The four backslashes in the literal are two in the hint itself.
  EXPECT_EQ(SyntaxHint("no prefix parse function for NEWLINE found"),
            "Hint: A line break split an expression. Wrap the expression in parentheses or use a "
            "trailing \\\\ to continue.");
  EXPECT_EQ(SyntaxHint("something else"), "");
  EXPECT_EQ(TypeHint("type error: cannot assign any to int"),
            "Hint: Explicitly cast from any using cast module (e.g., cast.ToInt/ToString).");
  EXPECT_EQ(TypeHint("type error: wrong number of arguments"),
            "Hint: Verify parameter count and argument types.");
  EXPECT_EQ(TypeHint("type error: unknown identifier x"), "Hint: Check the name, scope, and imports.");
  EXPECT_EQ(TypeHint("type error: fine"), "");
}

// Gives each test a working directory with a known demo.mrv. The process id in its name keeps test
// processes that run at the same time apart.
class ReportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("reports_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::ofstream("demo.mrv") << "package main\n\nfmt.Println((1 + 2)\nx := 5\n";
    // Plain labels for the exact comparisons. This is set for each test because one of them unsets
    // it.
    setenv("NO_COLOR", "1", 1);
    unsetenv("MORVITH_ERRORS");
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    // Some tests switch to compact reports; without this the setting would carry over into
    // whatever runs next in the process.
    unsetenv("MORVITH_ERRORS");
  }
  std::filesystem::path dir_, old_;
};

// The rule line of the reports. The character takes several bytes in UTF-8, so it is appended as a
// string 60 times; the std::string constructor that repeats a single char could not build it.
std::string Sep() {
  std::string s;
  for (int i = 0; i < 60; ++i) s += "\u2500";
  return s + "\n";
}

TEST_F(ReportFiles, SyntaxReportFullAndCompact) {
  std::vector<std::string> msgs = {
      "expected next token to be RPAREN, got NEWLINE instead at demo.mrv:3:14"};
  std::string want = Sep() + "SYNTAX ERROR 1 error(s) while parsing:\n" + Sep() +
                     "  in demo.mrv:\n"
                     "    • 3:14  expected next token to be RPAREN, got NEWLINE instead\n"
                     "      | fmt.Println((1 + 2)\n"
                     "      |              ^\n"
                     "      Hint: An opening '(' may be unmatched on a previous line.\n" +
                     Sep();
  EXPECT_EQ(FormatParserErrors(msgs), want);

  // The compact form puts file, line and column before the message and drops the excerpt, the
  // caret and the hint.
  setenv("MORVITH_ERRORS", "compact", 1);
  std::string compact = Sep() + "SYNTAX ERROR 1 error(s) while parsing:\n" + Sep() +
                        "  in demo.mrv:\n"
                        "    demo.mrv:3:14  expected next token to be RPAREN, got NEWLINE "
                        "instead\n" +
                        Sep();
  EXPECT_EQ(FormatParserErrors(msgs), compact);
  // The value is compared with case, so Compact does not select the compact form and the full
  // report comes back.
  setenv("MORVITH_ERRORS", "Compact", 1);
  EXPECT_EQ(FormatParserErrors(msgs), want);
}

TEST_F(ReportFiles, GroupsInByteOrderAndExcerptBounds) {
  // The input order differs from the expected one: groups are sorted by file name in byte order,
  // where '<' comes before the letters and puts <unknown> first. The message "loose" has no
  // location and lands in that group.
  std::vector<std::string> msgs = {"b at b.mrv:1:1", "a at a.mrv:0:1", "c at demo.mrv:4:0",
                                   "loose"};
  std::string got = FormatParserErrors(msgs);
  size_t unknown = got.find("  in <unknown>:"), a = got.find("  in a.mrv:"),
         b = got.find("  in b.mrv:"), demo = got.find("  in demo.mrv:");
  ASSERT_NE(unknown, std::string::npos);
  EXPECT_LT(unknown, a);
  EXPECT_LT(a, b);
  EXPECT_LT(b, demo);
  // Line 4 exists but the column is 0: the source line without a caret.
  EXPECT_NE(got.find("    • 4:0  c\n      | x := 5\n" + Sep()), std::string::npos) << got;
  // Without a location the bullet holds the message alone, with no line, column or excerpt.
  EXPECT_NE(got.find("    • loose\n"), std::string::npos);
}

TEST_F(ReportFiles, TypeReport) {
  check::TypeError te;
  te.Message = "cannot assign string to int";
  te.Position = syntax::Position{4, 1, syntax::InternFilename("demo.mrv")};
  te.Expected = "int";
  te.Actual = "string";
  // This finding keeps its default position, so it is grouped under <unknown> and printed first
  // although it is passed second. With no types set it also gets no expected/got part.
  check::TypeError loose;
  loose.Message = "no position";
  std::string got = FormatTypeErrors({te, loose});
  std::string want = Sep() + "TYPE ERROR 2 error(s) during type checking:\n" +
                     "  in <unknown>:\n"
                     "    • type error: no position\n"
                     "  in demo.mrv:\n"
                     "    • 4:1  type error: cannot assign string to int (expected int, got "
                     "string)\n"
                     "      | x := 5\n"
                     "      | ^\n"
                     "      Hint: Check variable and expression types; adjust annotation or "
                     "cast.\n" +
                     Sep();
  EXPECT_EQ(got, want);
}

TEST_F(ReportFiles, RuntimeReport) {
  std::string got =
      FormatRuntimeError("error in main(): runtime error at demo.mrv:3:5: division by zero");
  // Only the text after the location remains as the message; the leading "error in main(): runtime
  // error" is dropped. The caret follows the column: for column 5, four spaces after the separator
  // put it under the P of Println.
  std::string want = Sep() + "RUNTIME ERROR division by zero\n" +
                     "  in demo.mrv:\n"
                     "    • 3:5  division by zero\n"
                     "      | fmt.Println((1 + 2)\n"
                     "      |     ^\n" +
                     Sep();
  EXPECT_EQ(got, want);
  // The words "runtime error at" alone are not enough. With no file, line and column after them,
  // the whole text is kept as the message and the file is <unknown>.
  EXPECT_EQ(FormatRuntimeError("runtime error at nowhere"),
            Sep() + "RUNTIME ERROR runtime error at nowhere\n  in <unknown>:\n    • runtime "
                    "error at nowhere\n" +
                Sep());
  // The interpreter's form: the innermost call of the stack trace is the location.
  EXPECT_EQ(FormatRuntimeError("ERROR: division by zero\nStack trace:\n  at <program> "
                               "(demo.mrv:9:1)\n  at function(a int) int {...} (demo.mrv:3:5)\n"),
            Sep() + "RUNTIME ERROR ERROR: division by zero\n" +
                "  in demo.mrv:\n"
                "    • 3:5  ERROR: division by zero\n"
                "      | fmt.Println((1 + 2)\n"
                "      |     ^\n" +
                Sep());
  // A trace line that does not read as a call falls back to the plain split.
  EXPECT_EQ(FormatRuntimeError("ERROR: lost\nStack trace:\n  somewhere at x.mrv:2:1\n"),
            Sep() + "RUNTIME ERROR ERROR: lost\nStack trace:\n  somewhere\n  in x.mrv:\n" +
                "    • 2:1  ERROR: lost\nStack trace:\n  somewhere\n" + Sep());
  setenv("MORVITH_ERRORS", "compact", 1);
  // In compact form a runtime error has no "in" line: location and message share one line. The
  // location still comes from the stack trace, and the trace itself is not printed.
  EXPECT_EQ(FormatRuntimeError("ERROR: boom\nStack trace:\n  at <program> (<repl>:1:6)\n"),
            Sep() + "RUNTIME ERROR ERROR: boom\n  <repl>:1:6  ERROR: boom\n" + Sep());
  // With neither a trace nor a location, <unknown> takes the place of the position.
  EXPECT_EQ(FormatRuntimeError("runtime error: boom"),
            Sep() + "RUNTIME ERROR runtime error: boom\n  <unknown>  runtime error: boom\n" +
                Sep());
}

TEST_F(ReportFiles, LabelHonoursNoColor) {
  // The fixture has set NO_COLOR, so the label comes back without padding.
  EXPECT_EQ(RenderLabel("TYPE ERROR"), "TYPE ERROR");
  unsetenv("NO_COLOR");
  // Not a terminal: no colour codes, but the badge keeps its padding.
  EXPECT_EQ(RenderLabel("TYPE ERROR"), " TYPE ERROR ");
}

}  // namespace
}  // namespace morvith::cli
