/*
 * Checks how the analyzer turns source text and parser messages into issues with a rule, a
 * severity and a position. Positions are recovered from the wording of messages, with fallbacks
 * when none can be read. Whole sources then go through AnalyzeFile, where lexical findings come
 * before syntax findings and type findings may be errors or warnings.
 */
#include "lint/analyzer.h"

#include <gtest/gtest.h>

#include "lint_support.h"

namespace morvith::lint {
namespace {

using testing_support::Brief;

TEST(Analyzer, PositionsFromParserMessages) {
  struct Row {
    std::string message;
    int64_t line, column;
  };
  // A line of 0 is raised to 1, as in f.mrv:0:2, while a column of 0 stays, as in a.mrv:5:0.
  // Messages without a readable position fall back to 1:1.
  const Row rows[] = {
      {"expected next token to be RPAREN, got NEWLINE instead at a.mrv:7:3", 7, 3},
      {"no prefix parse function for NEWLINE found at a.mrv:5:0", 5, 0},
      {"x at a at dir/f.mrv:0:2", 1, 2},
      {"bad thing at line 4:9", 4, 9},
      {"unexpected '&&' at a.mrv:13:20. Use 'and' for logical AND operations", 13, 20},
      {"a 'b at c' d at f.mrv:2:3 e", 2, 3},
      {"error on line 12 here", 12, 1},
      {"error on line 0 here", 1, 1},
      {"error on line x here", 1, 1},
      {"nothing useful", 1, 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(extractPositionFromError(r.message), std::make_pair(r.line, r.column)) << r.message;
  }
  EXPECT_TRUE(isTypeWarning("WARNING: match may not be exhaustive"));
  EXPECT_TRUE(isTypeWarning("Unused Variable x"));
  EXPECT_FALSE(isTypeWarning("undefined: x"));
}

TEST(Analyzer, LexicalSyntaxAndTypePasses) {
  Analyzer analyzer(nullptr);
  auto run = [&](const std::string& text) {
    std::vector<std::string> out;
    for (const Issue& i : analyzer.AnalyzeFile("a.mrv", text)) {
      out.push_back(i.Rule + " " + std::string(IssueTypeName(i.Type)) + " " +
                    std::to_string(i.Line) + ":" + std::to_string(i.Column) + " " + i.Message);
    }
    return out;
  };
  EXPECT_EQ(run("package main\n\nimport \"fmt\"\n\nfunction main() {\n    x := 1\n    "
                "fmt.Println(x)\n}\n"),
            std::vector<std::string>{});
  // One bad character is reported by two passes, at the same place. Columns count from 1, so the @
  // in "x := 1 @ 2" is at column 8.
  auto stray = run("package main\n\nx := 1 @ 2\n");
  ASSERT_EQ(stray.size(), 2u);
  EXPECT_EQ(stray[0], "lexical-error error 3:8 Illegal token: @");
  EXPECT_EQ(stray[1], "syntax-error error 3:8 syntax error: @ at a.mrv:3:8");
  auto mismatch = run("package main\n\nvar x int = \"s\"\n");
  ASSERT_FALSE(mismatch.empty());
  EXPECT_TRUE(mismatch[0].starts_with("type-error error 3:")) << mismatch[0];
  auto match = run(
      "package main\n\nfunction f(x int) int {\n    return match x {\n        1 => 10\n    }\n}\n");
  // The type warning is expected last, so the test looks at back() and allows other issues before
  // it.
  ASSERT_FALSE(match.empty());
  EXPECT_TRUE(match.back().starts_with("type-error warning ")) << match.back();
}

}  // namespace
}  // namespace morvith::lint
