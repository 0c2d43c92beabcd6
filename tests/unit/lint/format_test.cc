// The formatter: each pass over a table of cases, the whole pipeline over tricky sources (tokens
// kept, one run reaching the fixed point), the style comparison, and every golden script.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "lint/format_passes.h"
#include "lint/formatter.h"
#include "lint/style_checker.h"
#include "lint_support.h"

namespace morvith::lint {
namespace {

// Returns a copy, so a test can change single settings without touching others. The expected texts
// below depend on these values: four spaces of indentation, two blank lines between functions, and
// one after the package line, the imports and a function's end.
FormattingConfig Defaults() { return getFallbackConfig()->Formatting; }

// An empty issue list does not mean that the text stays the same: some passes change lines without
// reporting them, and such rows have a different output and no issues.
struct PassCase {
  std::string input, output;
  std::vector<std::string> issues;  // "line:column message"
};

// Runs the pass once over each input and compares both the text and the findings. Failures do not
// stop the table; the pass name and the input in the message tell which row went wrong.
void RunPass(const char* name, const std::function<PassResult(const SourceFile&)>& pass,
             const std::vector<PassCase>& cases) {
  for (const PassCase& c : cases) {
    PassResult r = pass(SourceFile(c.input, ""));
    EXPECT_EQ(r.text, c.output) << name << " over:\n" << c.input;
    EXPECT_EQ(testing_support::Brief(r.issues), c.issues) << name << " over:\n" << c.input;
  }
}

// A brace is joined only to the line directly above it, so the blank line in the second row keeps
// it in place. In the last row the first brace moves up, but the second stays, since the line
// above it is itself a brace. The finding names the line the brace came from.
TEST(FormatPasses, OpeningBraces) {
  RunPass("braces", fixBraceFormatting,
          {
              {"function main()\n{\n}",
               "function main() {\n}",
               {"2:1 Moved opening brace to same line"}},
              {"x\n\n{\n// c\n{", "x\n\n{\n// c\n{", {}},
              {"{\nx", "{\nx", {}},
              {"x = Point{1, 2}", "x = Point {1, 2}", {"1:1 Added space before opening brace"}},
              {"if(x){", "if(x) {", {"1:1 Added space before opening brace"}},
              {"if (a) {b{\ns := \"a{\"", "if (a) {b{\ns := \"a{\"", {}},
              // A brace never moves into a comment or a literal, and a joined line stays whole.
              {"if x // c\n{", "if x // c\n{", {}},
              {"s := `a\n{\n`", "s := `a\n{\n`", {}},
              {"f()\n{\n{", "f() {\n{", {"2:1 Moved opening brace to same line"}},
          });
}

TEST(FormatPasses, SpacingAroundOperators) {
  FormattingConfig on = Defaults(), off = Defaults();
  off.SpaceAroundOps = false;
  auto pass = [&](const SourceFile& t) { return fixSpacingAroundOperators(t, on); };
  // There is one finding per line at column 1, however many operators changed: a+b+c-d has three
  // and still gives one.
  const std::vector<std::string> fixed = {"1:1 Fixed spacing around operators"};
  RunPass("operators", pass,
          {
              {"x = a+b", "x = a + b", fixed},
              {"x = a+b+c-d", "x = a + b + c - d", fixed},
              {"ok := a<=b", "ok := a <= b", fixed},
              {"a==b&&c!=d", "a == b && c != d", fixed},
              {"x+=1", "x += 1", fixed},
              {"x:=1\ni++\ny := 1e-5 + 2.5E+3\na<<=2\nf => g",
               "x:=1\ni++\ny := 1e-5 + 2.5E+3\na<<=2\nf => g",
               {}},
              // A comment keeps its line as it is; slashes in a literal are its text.
              {"x = a+b // sum\ny = a+b /* see http://x */",
               "x = a+b // sum\ny = a+b /* see http://x */",
               {}},
              {"u := \"http://x\"+y", "u := \"http://x\" + y", fixed},
              {"s := \"a+b\"+c", "s := \"a+b\" + c", fixed},
              {"a*b /* note */", "a * b /* note */", fixed},
              {"a* b /* c */", "a * b /* c */", fixed},
              {"x = a**b", "x = a**b", {}},
              // Signs belong to their operands.
              {"f(-1)\nx = -a+b\nreturn -1\ny = a - -b\nz = [-1, +2]",
               "f(-1)\nx = -a + b\nreturn -1\ny = a - -b\nz = [-1, +2]",
               {"2:1 Fixed spacing around operators"}},
          });
  // With SpaceAroundOps off the pass gives back its input and reports nothing.
  RunPass("operators off", [&](const SourceFile& t) { return fixSpacingAroundOperators(t, off); },
          {{"x = a+b", "x = a+b", {}}});
}

TEST(FormatPasses, IndentationAndTrailingWhitespace) {
  FormattingConfig spaces = Defaults(), tabs = Defaults(), keep = Defaults();
  tabs.TabsForIndent = true;
  keep.NoTrailingSpace = false;
  auto indent = [&](const SourceFile& t) { return fixIndentation(t, spaces); };
  // Only a changed depth is reported. The line of three spaces becomes empty, and the spaces after
  // the last x := 1 go, both without a finding. A comment line keeps its own indentation, and a
  // closing brace at the top does not take the depth below zero.
  RunPass("indentation", indent,
          {
              {"function f() {\nx := 1\n}",
               "function f() {\n    x := 1\n}",
               {"2:1 Fixed indentation (expected 4 spaces/tabs)"}},
              {"}\nx\n   \n  // c", "}\nx\n\n  // c", {}},
              {"switch x {\ncase 1:\nfoo()\n}",
               "switch x {\ncase 1:\n    foo()\n}",
               {"3:1 Fixed indentation (expected 4 spaces/tabs)"}},
              // A case with its own braces: the body one level in, its "}" under the case.
              {"switch x {\ncase 1 {\nfoo()\n}\ndefault {\nbar()\n}\n}",
               "switch x {\ncase 1 {\n    foo()\n}\ndefault {\n    bar()\n}\n}",
               {"3:1 Fixed indentation (expected 4 spaces/tabs)",
                "6:1 Fixed indentation (expected 4 spaces/tabs)"}},
              {"if x {\n} else {\ny\n}",
               "if x {\n} else {\n    y\n}",
               {"3:1 Fixed indentation (expected 4 spaces/tabs)"}},
              // A multi-line literal keeps its lines; its braces do not open a level.
              {"function f() {\n    s := `a  \n  b {\n`\n    x := 1  \n}",
               "function f() {\n    s := `a  \n  b {\n`\n    x := 1\n}",
               {}},
          });
  // With tabs one level is one character, so the message expects 1 where the spaces version
  // expects 4.
  RunPass("indentation with tabs", [&](const SourceFile& t) { return fixIndentation(t, tabs); },
          {{"function f() {\nx\n}",
            "function f() {\n\tx\n}",
            {"2:1 Fixed indentation (expected 1 spaces/tabs)"}}});
  // The column is that of the first removed character: "// c" takes four columns, so its trailing
  // space is at 5. The spaces after a in the third line are inside a literal that goes on to the
  // next line, so they stay.
  RunPass("trailing", [&](const SourceFile& t) { return fixTrailingWhitespace(t, spaces); },
          {{"x  \n// c \t\ns := `a  \nb`",
            "x\n// c\ns := `a  \nb`",
            {"1:2 Removed trailing whitespace", "2:5 Removed trailing whitespace"}}});
  RunPass("trailing off", [&](const SourceFile& t) { return fixTrailingWhitespace(t, keep); },
          {{"// c  ", "// c  ", {}}});
}

TEST(FormatPasses, CommentsAndLongLines) {
  const std::vector<std::string> fixed = {"1:1 Fixed comment formatting"};
  RunPass("comments", fixCommentFormatting,
          {
              {"x := 1//note", "x := 1 // note", fixed},
              {"///", "// /", fixed},
              {"//\n// fine", "//\n// fine", {}},
              {"/*x*/", "/* x */", fixed},
              {"/** doc */", "/* * doc */", fixed},
              // An unterminated comment is one token to the end of the text: left alone.
              {"x := 1\n/*open\n  rest  ", "x := 1\n/*open\n  rest  ", {}},
              {"/**/", "/* */", fixed},
              {"a = 1 /*x*/ //y", "a = 1 /* x */ //y", fixed},
              {"s := \"//x /*y*/\"", "s := \"//x /*y*/\"", {}},
          });
  FormattingConfig c = Defaults();
  c.MaxLineLength = 10;
  // This pass reports and does not break lines: the text comes back unchanged. Ten characters are
  // still within the limit; eleven give a finding at column 11, the first one over it.
  RunPass("long lines", [&](const SourceFile& t) { return fixLineBreaks(t, c); },
          {{"0123456789\n01234567890",
            "0123456789\n01234567890",
            {"2:11 Line too long (11 > 10 characters)"}}});
}

TEST(FormatPasses, Imports) {
  // A run of imports is sorted with one finding per line when another line follows it. A run that
  // ends the text is sorted too, but without findings. A lone import loses its indentation, also
  // silently.
  RunPass("import runs", fixImportFormatting,
          {
              {"import \"c\"\nimport \"a\"\nimport \"b\"\nx",
               "import \"a\"\nimport \"b\"\nimport \"c\"\nx",
               {"1:1 Sorted import statements", "2:1 Sorted import statements",
                "3:1 Sorted import statements"}},
              {"import \"c\"\nimport \"a\"", "import \"a\"\nimport \"c\"", {}},
              {"  import \"a\"\nx", "import \"a\"\nx", {}},
          });
  // Here the imports trade places around a comment, which keeps its line, and the whole block
  // gives one finding. The order follows the path and not the alias: a and b are already sorted
  // although z and y are not.
  RunPass("import blocks", fixImportSorting,
          {
              {"import \"b\"\n// c\nimport \"a\"\nx",
               "import \"a\"\n// c\nimport \"b\"\nx",
               {"1:1 Sorted import statements alphabetically"}},
              {"import \"a\" as z\nimport \"b\" as y", "import \"a\" as z\nimport \"b\" as y", {}},
          });
  FormattingConfig c = Defaults();
  RunPass("import spacing", [&](const SourceFile& t) { return fixImportSpacing(t, c); },
          {
              {"import \"a\"\nx",
               "import \"a\"\n\nx",
               {"2:1 Adjusted import spacing to 1 empty line(s)"}},
              {"import \"a\"\n\n\n", "import \"a\"\n\n\n", {}},
              // Blank lines below a comment count too: they go, so a second run has nothing to do.
              {"import \"a\"\n// b\n\n// c\n\nx",
               "import \"a\"\n// b\n\n// c\nx",
               {"2:1 Adjusted import spacing to 1 empty line(s)"}},
              {"import \"a\"\n\n\n\nx\nimport \"b\"\ny",
               "import \"a\"\n\nx\nimport \"b\"\n\ny",
               {"2:1 Adjusted import spacing to 1 empty line(s)",
                "5:1 Adjusted import spacing to 1 empty line(s)"}},
          });
}

TEST(FormatPasses, FunctionAndPackageSpacing) {
  FormattingConfig c = Defaults();
  RunPass("function spacing", [&](const SourceFile& t) { return fixFunctionSpacing(t, c); },
          {
              {"function a() {\n}\n\nfunction b() {\n}",
               "function a() {\n}\n\n\nfunction b() {\n}",
               {"4:1 Fixed function spacing: changed from 1 to 2 blank lines"}},
              {"function a() {\n}\n\n// c\nfunction b() {\n}",
               "function a() {\n}\n// c\n\n\nfunction b() {\n}",
               {"5:1 Fixed function spacing: changed from 1 to 2 blank lines"}},
              {"function a() {\nif x {\n}\nfunction b() {\n}\n}",
               "function a() {\nif x {\n}\nfunction b() {\n}\n}",
               {}},
              // The places the rule judges: one-line functions, a function that holds an else.
              {"function a() { x() }\nfunction b() {\nif x {\n} else {\n}\n}\nfunction c() {}",
               "function a() { x() }\n\n\nfunction b() {\nif x {\n} else {\n}\n}\n\n\nfunction "
               "c() {}",
               {"2:1 Fixed function spacing: changed from 0 to 2 blank lines",
                "7:1 Fixed function spacing: changed from 0 to 2 blank lines"}},
              // The rule's count ends at a block comment: the empty lines go before it.
              {"function a() {\n}\n/* c */\n// d\n\nfunction b() {\n}",
               "function a() {\n}\n\n\n/* c */\n// d\nfunction b() {\n}",
               {"6:1 Fixed function spacing: changed from 1 to 2 blank lines"}},
          });
  // Line comments under the package line do not count as code: the blank lines are adjusted below
  // them. Text without a package line, or with nothing but comments after it, is left as it is.
  RunPass("package spacing", [&](const SourceFile& t) { return fixPackageSpacing(t, c); },
          {
              {"package main\nimport \"a\"",
               "package main\n\nimport \"a\"",
               {"2:1 Adjusted package spacing to 1 empty line(s)"}},
              {"package main\n// c\n\n\nx",
               "package main\n// c\n\nx",
               {"5:1 Adjusted package spacing to 1 empty line(s)"}},
              {"x\ny", "x\ny", {}},
              {"package main\n// c\n\n", "package main\n// c\n\n", {}},
          });
  RunPass("function end spacing", [&](const SourceFile& t) { return fixFunctionEndSpacing(t, c); },
          {
              {"function a() {\n}\n// c\n\nx", "function a() {\n}\n// c\n\nx", {}},
              // Another function follows: the function spacing pass sets those lines.
              {"function a() {\n}\n\n\nfunction b() {\n}\nx",
               "function a() {\n}\n\n\nfunction b() {\n}\n\nx",
               {"7:1 Adjusted function end spacing to 1 empty line(s)"}},
              {"function a() {\n};\nx",
               "function a() {\n}\n\n;\nx",
               {"3:1 Adjusted function end spacing to 1 empty line(s)"}},
              // Every function end in one run.
              {"function a() {\n}\nx\nfunction b() {\n}\ny",
               "function a() {\n}\n\nx\nfunction b() {\n}\n\ny",
               {"3:1 Adjusted function end spacing to 1 empty line(s)",
                "6:1 Adjusted function end spacing to 1 empty line(s)"}},
          });
}

// Sources that tempt a text-based formatter: each keeps its tokens, and formatting the result
// again changes nothing.
TEST(Formatter, TrickySourcesKeepTheirTokensAndReachTheFixedPoint) {
  // The formatter takes a pointer to the configuration, so config is declared first and outlives
  // it.
  const FormattingConfig config = Defaults();
  MorvithFormatter formatter(&config);
  const std::string sources[] = {
      "package main\nfunction main() {\nok := a<=b\nx:=1\ny := 1e-5\ni++\nz := a+b+c\n}\n",
      "package main\n\nu := \"http://x\"+\"/*y*/\"\nv := \"a{b\" + 'c'\n",
      "package main\n\nfunction f() {\n    s := `\n  indented {\n      raw\t\n`\n    t := "
      "\"two\nlines  \"\n}\n",
      "package main\n// x = a+b { // /* not code\n/* if x {\n   y */\nfunction g() {\nreturn "
      "1\n}\n",
      "package main\n\nfunction h() {\n    s := \"héllo wörld ✓\"  // ünïcode\n}",
      "package main\r\nimport \"b\"\r\nimport \"a\"\r\nfunction main()\r\n{\r\nx := 1\r\n}\r\n",
      "package main\nimport \"fmt\"\nfunction a() {\n}\nx := 1\nfunction b() {\n}\n}; y := 2",
      "package main\n\nfunction f() {\nswitch x {\ncase 1:\nfoo()\ndefault:\nbar()\n}\n}\n",
      "package main\n\nfunction f() {\nif x {\ny()\n} else {\nz()\n}\n}\nfunction g() {\n}\n",
  };
  for (const std::string& src : sources) {
    auto once = formatter.FormatContent(src);
    ASSERT_TRUE(once.has_value());
    // An empty Refused means the formatter accepted its own result. A refused text would come back
    // unchanged and pass the comparisons below without having been formatted.
    EXPECT_EQ(once->Refused, "") << src;
    EXPECT_TRUE(SameTokens(src, once->Formatted)) << src << "\n--\n" << once->Formatted;
    auto twice = formatter.FormatContent(once->Formatted);
    // The second run gets the output of the first. If one pass undid the work of another, or
    // needed a further round to settle, the two texts would differ.
    EXPECT_EQ(twice->Formatted, once->Formatted) << src;
    EXPECT_FALSE(twice->Changed) << src;
  }
  // A CRLF file stays CRLF throughout; a file without a final line break gets none.
  auto crlf = formatter.FormatContent(sources[5]);
  // sources[5] is the source with CRLF line ends, so the order of the list matters here. The
  // expected text shows several passes at work together: blank lines after the package and the
  // imports, sorted imports, the brace joined to its function line, and the indented body.
  EXPECT_EQ(crlf->Formatted,
            "package main\r\n\r\nimport \"a\"\r\nimport \"b\"\r\n\r\nfunction main() {\r\n    x := "
            "1\r\n}\r\n");
  auto bare = formatter.FormatContent("package main\nx := a+b");
  EXPECT_EQ(bare->Formatted, "package main\n\nx := a + b");
}

TEST(Formatter, ResultsAndTheTokenCheck) {
  const FormattingConfig config = Defaults();
  MorvithFormatter formatter(&config);
  auto empty = formatter.FormatContent("");
  EXPECT_EQ(empty->Formatted, "");
  EXPECT_FALSE(empty->Changed);
  EXPECT_TRUE(empty->Issues.empty());
  auto clean = formatter.FormatContent("package main\n\nfunction main() {\n}\n");
  EXPECT_FALSE(clean->Changed);
  // An unchanged text can still carry findings. The brace check looks at single lines, so the
  // opening line of a correct function is already mentioned.
  ASSERT_FALSE(clean->Issues.empty());
  EXPECT_EQ(clean->Issues[0].Message, "Potentially unmatched braces on this line");
  // A brace joined onto an import line would travel with it when the imports are sorted: the
  // text is left as it is.
  const std::string broken = "package main\n\nimport \"b\" as x\n{\nimport \"a\"\n";
  auto refused = formatter.FormatContent(broken);
  // A refusal still returns a result: the input as the formatted text, Changed false, and the
  // reason in Refused.
  EXPECT_FALSE(refused->Changed);
  EXPECT_EQ(refused->Formatted, broken);
  EXPECT_NE(refused->Refused, "");

  // The token comparison allows what the passes may do, which is to reorder imports and change
  // blank lines. It must still notice a replaced import, an operator split in two, and a changed
  // space inside a literal.
  EXPECT_TRUE(
      SameTokens("import \"b\"\nimport \"a\"\nx := 1", "import \"a\"\n\nimport \"b\"\nx := 1"));
  EXPECT_FALSE(SameTokens("import \"b\"\nx := 1", "import \"a\"\nx := 1"));
  EXPECT_FALSE(SameTokens("a <= b", "a < = b"));
  EXPECT_FALSE(SameTokens("s := \"a  b\"", "s := \"a b\""));
}

TEST(Formatter, StyleComparisonMarksAutoFixedFindings) {
  auto config = getFallbackConfig();
  MorvithFormatter formatter(&config->Formatting);
  StyleChecker checker(config);
  FormatResult r = formatter.FormatWithStyleChecker(
      "package main\nvar x = 1   \n\nfunction main() {\n    x = 2\n}\n", &checker, "a.mrv");
  EXPECT_TRUE(r.Changed);
  std::vector<std::string> fixedRules;
  for (const Issue& i : r.Issues) {
    // The result also holds findings the formatter did not fix, so the test picks out the ones
    // with the suffix instead of comparing the whole list.
    if (i.Rule.ends_with("-auto-fixed"))
      fixedRules.push_back(i.Rule + " " + std::to_string(i.Line));
  }
  EXPECT_EQ(fixedRules, (std::vector<std::string>{"trailing-whitespace-auto-fixed 2",
                                                  "package-spacing-auto-fixed 2"}));
  // A null checker is accepted, and a text that needs no formatting comes back as unchanged.
  FormatResult none = formatter.FormatWithStyleChecker("package main\n", nullptr, "a.mrv");
  EXPECT_FALSE(none.Changed);
}

// Every golden script and every lint fixture formats to a text with the same tokens, and once
// is enough.
TEST(Formatter, GoldenScriptsFormatOnceAndKeepTheirTokens) {
  namespace fs = std::filesystem;
  // Climbs three levels from the configured test data path to the directory that holds both golden
  // and lint.
  const fs::path tests = fs::path(MORVITH_TEST_DATA).parent_path().parent_path().parent_path();
  const FormattingConfig config = Defaults();
  MorvithFormatter formatter(&config);
  int files = 0;
  std::vector<fs::path> scripts;
  for (const char* dir : {"golden", "lint"}) {
    // The iterator throws if the directory does not exist, so a wrong path fails the test instead
    // of being passed over.
    for (const auto& entry : fs::recursive_directory_iterator(tests / dir)) {
      if (entry.is_regular_file() && entry.path().extension() == ".mrv") {
        scripts.push_back(entry.path());
      }
    }
  }
  for (const fs::path& path : scripts) {
    std::string text = testing_support::ReadText(path);
    auto once = formatter.FormatContent(text);
    ASSERT_TRUE(once.has_value());
    // This is where the kept tokens are checked: a script whose tokens would change is refused and
    // handed back as it was, and the second run alone would not reveal that.
    EXPECT_EQ(once->Refused, "") << path;
    auto twice = formatter.FormatContent(once->Formatted);
    EXPECT_EQ(twice->Formatted, once->Formatted) << path;
    ++files;
  }
  // Without this check, directories holding no scripts would let the test pass with nothing
  // formatted.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace morvith::lint
