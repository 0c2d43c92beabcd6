// The built-in rules: a table of positive and negative cases per rule, checked through the
// rule's own Check; then the style checker's enabling and severities.
#include <gtest/gtest.h>

#include "lint/analyzer.h"
#include "lint/style_checker.h"
#include "lint/validation.h"
#include "lint_support.h"

namespace morvith::lint {
namespace {

using testing_support::Brief;
using testing_support::RunRule;

// One text run through one rule; an empty expected list means the rule must stay silent.
struct Case {
  const char* rule;
  std::string text;
  std::vector<std::string> expected;  // "line:column message"
};

// The whole list is compared, so an extra finding or a different order fails as well as a missing
// one. The source text is printed on failure because the table rows have no names.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Brief(RunRule(c.rule, c.text)), c.expected) << c.rule << " over:\n" << c.text;
  }
}

// Columns count from 1 and point at the name, not at the keyword: in "var user_name = 1" the name
// starts at 5. Capitalised short forms such as ID, Url and HTTP, and the blank name _, are
// accepted as variables. Function names may start with either case, and a method with a receiver,
// like Do_it, is not examined. A keyword at the end of the text with no name after it yields
// nothing.
TEST(NamingRules, FindNamesOutsideConventions) {
  // The assignment cases hang on what stands before the equals sign. In "count = Total" the sign
  // is consumed together with count, so Total is never tested. In "items[0] = Total" a bracket
  // precedes the sign, and in "var x int = Y" a type does, so the sign acts as a trigger itself
  // and the name after it is tested, at columns 12 and 13.
  RunCases({
      {"variable-naming",
       "var user_name = 1",
       {"1:5 Variable 'user_name' should follow camelCase naming convention"}},
      // The name after `=` is read in trigger position; the `=` after a name is consumed.
      {"variable-naming",
       "var total = Big_value",
       {"1:13 Variable 'Big_value' should follow camelCase naming convention"}},
      {"variable-naming",
       "Count := 0",
       {"1:1 Variable 'Count' should follow camelCase naming convention"}},
      {"variable-naming", "count = Total", {}},
      {"variable-naming",
       "items[0] = Total",
       {"1:12 Variable 'Total' should follow camelCase naming convention"}},
      {"variable-naming",
       "var x int = Y",
       {"1:13 Variable 'Y' should follow camelCase naming convention"}},
      {"variable-naming", "var ID = 5\nvar Url = 1\nvar HTTP = 1\nvar _ = f()", {}},
      {"variable-naming", "var", {}},
      {"function-naming",
       "function get_value() {}",
       {"1:10 Function 'get_value' should follow proper naming convention"}},
      {"function-naming", "function fooBAR() {}\nfunc Go() {}\nfunc (r R) Do_it() {}", {}},
      {"type-naming",
       "type point struct {}",
       {"1:6 Type 'point' should follow PascalCase naming convention"}},
      {"type-naming", "type Point struct {}\ntype", {}},
  });
}

// A suggestion is built from the parts between underscores. USER_ID splits into USER and ID, which
// become user and Id for a variable, while HTTP_server becomes HttpServer for a type. Empty parts
// add no text, so a__b gives aB; a leading underscore leaves an empty first part, so _count gives
// Count rather than count. Without an underscore, UserName just has its first letter lowered.
TEST(NamingRules, SuggestCorrectedNames) {
  struct Row {
    const char* rule;
    std::string text, suggestion;
  };
  const Row rows[] = {
      {"variable-naming", "var user_name = 1", "userName"},
      {"variable-naming", "var USER_ID = 1", "userId"},
      {"variable-naming", "var _count = 1", "Count"},
      {"variable-naming", "var a__b = 1", "aB"},
      {"variable-naming", "UserName := 1", "userName"},
      {"function-naming", "func Get_Value() {}", "GetValue"},
      {"function-naming", "func Get_User_ID() {}", "GetUserId"},
      {"function-naming", "function _init() {}", "Init"},
      {"type-naming", "type my_type struct {}", "MyType"},
      {"type-naming", "type HTTP_server struct {}", "HttpServer"},
      {"type-naming", "type _x struct {}", "X"},
  };
  for (const Row& r : rows) {
    auto issues = RunRule(r.rule, r.text);
    // Exactly one issue is required, which also keeps the index below within bounds.
    ASSERT_EQ(issues.size(), 1u) << r.text;
    EXPECT_EQ(issues[0].Suggestion, r.suggestion) << r.text;
  }
}

TEST(LineRules, LengthIndentationAndTrailingWhitespace) {
  std::string two(60, ' ');
  two.clear();
  // Each é takes two bytes in UTF-8, so 60 of them make 120, over the limit of 100: the length is
  // measured in bytes, not in visible characters.
  for (int i = 0; i < 60; ++i) two += "é";
  // Length is reported at the first column past the limit, 101, and a line of exactly 100 passes.
  // Indentation accepts 8 spaces or tabs alone but not a mix in either order, and it skips a line
  // holding nothing but white space, which trailing-whitespace does report. In "x := 1  " the text
  // ends at column 6, so the finding is at 7. The carriage return of a CRLF line end is not
  // trailing white space.
  RunCases({
      {"line-length", std::string(100, 'a'), {}},
      {"line-length",
       std::string(101, 'a'),
       {"1:101 Line exceeds maximum length of 100 characters (101)"}},
      {"line-length", two, {"1:101 Line exceeds maximum length of 100 characters (120)"}},
      {"indentation",
       "   x := 1",
       {"1:1 Inconsistent indentation: expected multiple of 4 spaces, got 3"}},
      {"indentation", "        x := 1\n\t\tx := 2\n   \nx := 3", {}},
      {"indentation",
       "\t  x\n  \tx",
       {"1:1 Mixed tabs and spaces for indentation", "2:1 Mixed tabs and spaces for indentation"}},
      // A literal's lines and a block comment's lines are not indentation.
      {"indentation", "s := `a\n   b`\n/*\n * note\n */", {}},
      {"trailing-whitespace",
       "x := 1  \n   \nx\r\n",
       {"1:7 Line has trailing whitespace", "2:1 Line has trailing whitespace"}},
      {"trailing-whitespace", "s := `a  \nb`", {}},
  });
}

TEST(CommentRules, CommentFormat) {
  RunCases({
      {"comment-format", "//comment", {"1:3 Comment should have a space after '//'"}},
      {"comment-format", "    //comment", {"1:7 Comment should have a space after '//'"}},
      {"comment-format",
       "//TODO: x\n//nolint\n//\n// two words",
       {"4:4 Comment should start with a capital letter"}},
      {"comment-format",
       "// this is a sentence",
       {"1:4 Comment should start with a capital letter",
        "1:21 Comment should end with proper punctuation"}},
      {"comment-format",
       "// x = y and more words\n// https://example.com is here\n// ALL CAPS TEXT",
       {}},
      {"comment-format",
       "/*note*/",
       {"1:3 Block comment should have a space after '/*'",
        "1:6 Block comment should have a space before '*/'"}},
      {"comment-format", "/** doc */\n/**/", {}},
      // Comment markers inside string literals are text.
      {"comment-format", "s := \"/*x*/\"\nt := \"//x\"\nu := `\n//y\n`", {}},
  });
}

TEST(CommentRules, ExportedDeclarationsNeedAComment) {
  RunCases({
      {"exported-comment",
       "function Foo() {}",
       {"1:10 Exported function 'Foo' should have a comment"}},
      {"exported-comment",
       "type Point struct {}\nvar Total = 1",
       {"1:6 Exported type 'Point' should have a comment",
        "2:5 Exported variable 'Total' should have a comment"}},
      {"exported-comment", "// Foo does.\nfunction Foo() {}", {}},
      {"exported-comment", "// Foo does.\n\n\nfunction Foo() {}", {}},
      {"exported-comment",
       "// Foo does.\n\n\n\nfunction Foo() {}",
       {"5:10 Exported function 'Foo' should have a comment"}},
      {"exported-comment",
       "x := 1 // trailing\nfunction Foo() {}",
       {"2:10 Exported function 'Foo' should have a comment"}},
      {"exported-comment", "/* a */ x := 1\nfunction Foo() {}", {}},
      // The last line of a block comment also counts.
      {"exported-comment", "/*\n * Foo does.\n */\nfunction Foo() {}", {}},
      {"exported-comment", "func (r R) Method() {}\nfunction foo() {}", {}},
  });
}

TEST(SpacingRules, FunctionsPackageAndFunctionEnds) {
  RunCases({
      {"function-spacing", "function a() {\n}\n\n\nfunction b() {\n}", {}},
      {"function-spacing",
       "function a() {\n}\n\nfunction b() {\n}",
       {"4:1 Functions should have exactly 2 blank lines between them, found 1"}},
      {"function-spacing", "function a() {\n}\n\n\n// c\nfunction b() {\n}", {}},
      {"function-spacing",
       "function a() {\n}\n/* c */\n\n\nfunction b() {\n}",
       {"6:1 Functions should have exactly 2 blank lines between them, found 0"}},
      // A brace inside a literal does not hide the function's end.
      {"function-spacing",
       "function a() {\n    s := \"{\"\n}\nfunction b() {\n}",
       {"4:1 Functions should have exactly 2 blank lines between them, found 0"}},
      {"function-spacing", "function a() {\n    if x {\nfunction b() {\n}", {}},
      {"package-spacing",
       "package main\nimport \"fmt\"",
       {"2:1 Expected 1 empty line(s) after package declaration, found 0"}},
      {"package-spacing", "package main\n// c\n\nx := 1\n", {}},
      {"package-spacing", "package main\n\n\n", {}},
      {"function-end-spacing", "function a() {\n}\n\nx := 1", {}},
      {"function-end-spacing",
       "function a() {\n}\nx := 1",
       {"3:1 Expected 1 empty line(s) after function closing brace, found 0"}},
      {"function-end-spacing", "function a() {\n} // end\n\nx := 1", {}},
      {"function-end-spacing",
       "function a() {\n}; x := 1",
       {"3:1 Expected 1 empty line(s) after function closing brace, found 0"}},
      {"function-end-spacing", "function a() {\n    if x {\n    }\n    y := 1\n}\n\n\n", {}},
      {"function-end-spacing", "function a() {\n    f(function() {\n    })\n}\n\nz := 1", {}},
      // Each function end has one rule: function-spacing where another function follows (also
      // past comment lines, and after a function that holds an else or a nested function),
      // function-end-spacing where other code follows.
      {"function-end-spacing", "function a() {\n}\n// c\nfunction b() {\n}", {}},
      {"function-spacing", "function a() {\n}\nx := 1\n\n\nfunction b() {\n}", {}},
      {"function-spacing",
       "function a() { return 1 }\nfunction b() {\n    if x {\n    } else {\n    }\n}\n"
       "function c() {\n    function d() {\n    }\n}\nfunction e() {}",
       {"2:1 Functions should have exactly 2 blank lines between them, found 0",
        "7:1 Functions should have exactly 2 blank lines between them, found 0",
        "11:1 Functions should have exactly 2 blank lines between them, found 0"}},
      {"function-end-spacing",
       "function c() {\n    function d() {\n    }\n}\n\n\nfunction e() {}",
       {"4:1 Expected 1 empty line(s) after function closing brace, found 0"}},
  });
}

// Imports are sorted within a block, and the finding sits on the block's first import. Blank lines
// and comments do not end a block, but a statement does, so b and a on either side of "x := 1" are
// not compared. Each block needs its own blank line afterwards, unless the text ends there.
TEST(ImportRules, SortingSpacingAndUse) {
  // Names listed in a single import statement are judged one by one but share its position, so fmt
  // and os are both reported at 1:1. A package used without an import gets a different message
  // when the import exists as a comment.
  RunCases({
      {"import-sorting",
       "import \"b\"\nimport \"a\"",
       {"1:1 Import statements are not sorted alphabetically"}},
      {"import-sorting", "import \"a\"\nimport \"b\"\nimport \"c\" as z", {}},
      {"import-sorting", "import \"b\"\nx := 1\nimport \"a\"", {}},
      {"import-sorting",
       "import \"b\"\n\n// c\nimport \"a\"",
       {"1:1 Import statements are not sorted alphabetically"}},
      {"import-sorting", "x := `\nimport \"b\"\nimport \"a\"\n`", {}},
      {"import-spacing",
       "import \"fmt\"\nx := 1",
       {"2:1 Expected 1 empty line(s) after import block, found 0"}},
      {"import-spacing", "import \"fmt\"\n\nx := 1\nimport \"os\"\n// c\n\ny := 2\n", {}},
      {"import-spacing", "import \"fmt\"\n\n\n", {}},
      {"unused-import", "import \"strings\"\nx := strings.ToUpper(\"a\")", {}},
      {"unused-import", "import \"strings\"\nx := 1", {"1:1 Import 'strings' is not used"}},
      {"unused-import",
       "import fmt, os\n",
       {"1:1 Import 'fmt' is not used", "1:1 Import 'os' is not used"}},
      {"unused-import",
       "import \"encoding/json\"\nx := json.Marshal(1)",
       {"1:1 Import 'encoding/json' is not used"}},
      {"unused-import", "fmt.Println(1)", {"1:1 Package 'fmt' is used but not imported"}},
      {"unused-import",
       "// import fmt\nfmt.Println(1)",
       {"1:1 Package 'fmt' is used but import is commented out"}},
      // Mentions in literals and comments are neither uses nor missing imports.
      {"unused-import",
       "import \"strings\"\n// strings.ToUpper\ns := \"strings.x os.Exit\"",
       {"1:1 Import 'strings' is not used"}},
  });
}

TEST(CodeRules, ErrcheckUnusedVariablesSyntaxDeadCodeAndMains) {
  const std::string head = "package main\n\nimport \"os\"\n\nfunction main() {\n";
  RunCases({
      {"errcheck",
       head + "    data = os.ReadFile(\"a\")\n}\n",
       {"6:12 Function call 'os.ReadFile' returns an error that should be checked"}},
      {"errcheck",
       head + "    data := os.ReadFile(\"a\")\n    if os.Open(\"b\") {\n    }\n"
              "    s = \"os.Open\"\n}\n",
       {}},
      {"errcheck", head + "    data = os.ReadFile(\"a\"\n}\n", {}},
      {"unused-variable", "var x = 1\n", {"1:5 Variable 'x' is declared but not used"}},
      {"unused-variable", "var x = 1\nmax := 2", {}},
      {"unused-variable",
       "var x = 1\nvar xy = 2",
       {"1:5 Variable 'x' is declared but not used", "2:5 Variable 'xy' is declared but not used"}},
      {"unused-variable",
       "var x = 1\n// x here\ns := \"x\"",
       {"1:5 Variable 'x' is declared but not used"}},
      {"morvith-syntax", "// c\npackage main\n", {"1:1 Missing package declaration"}},
      {"morvith-syntax",
       "var x = 1\n",
       {"1:1 Syntax error: first non-comment token must be PACKAGE, got VAR at t.mrv:1:1",
        "1:1 Missing package declaration"}},
      {"morvith-syntax",
       "package main\nfunc main() {\n}\ns := `\nfunc x\n`",
       {"2:1 Use 'function' instead of 'func' in Morvith"}},
      {"dead-code", "function f() {\n    return 1\n}", {}},
      {"dead-code",
       "function f() {\n    return 1\n\n    // c\n    x := 2\n}",
       {"5:1 Unreachable code after return statement"}},
      {"dead-code", "    return 1\n} else {", {"2:1 Unreachable code after return statement"}},
      {"dead-code", "s := `\nreturn\n`\nx := 1", {}},
      {"single-main-function",
       "package main\n\nfunction main() {\n}\n\nfunction Main() {\n}\n",
       {"6:1 Multiple main functions detected. Function 'Main' conflicts with another main "
        "function at line 3"}},
      {"single-main-function",
       "package main\nfunction main() {\n}\nfunction main() {\n}\nfunction main() {\n}\n",
       {"4:1 Multiple main functions detected. Function 'main' conflicts with other main "
        "functions at line 2 and line 6",
        "6:1 Multiple main functions detected. Function 'main' conflicts with other main "
        "functions at line 2 and line 4"}},
  });
}

TEST(StyleChecker, EnablingAndSeverities) {
  // The built-in configuration is shared and const, so a copy is made for the edits below.
  auto config = std::make_shared<Config>(*getFallbackConfig());
  const std::string text = "package main\nvar user_name = 1\n//comment\n";
  auto rulesOf = [&](std::shared_ptr<Config> c) {
    std::vector<std::string> out;
    // A new checker is built on each call, so the second call works from the edited rules.
    auto found = StyleChecker(c).CheckFile("t.mrv", text);
    EXPECT_TRUE(found.has_value());
    for (const Issue& i : *found) out.push_back(i.Rule + ":" + std::string(IssueTypeName(i.Type)));
    return out;
  };
  // comment-format is "info" in the built-in table; rules without an entry keep their own kind.
  EXPECT_EQ(rulesOf(config),
            (std::vector<std::string>{"variable-naming:warning", "comment-format:info",
                                      "package-spacing:warning", "unused-variable:warning"}));
  // Severities are read without regard to case, and "warn" is accepted for warning. A disabled
  // rule stays silent whatever its severity, as unused-variable with "error" shows.
  config->Rules["variable-naming"].Severity = "INFO";
  config->Rules["comment-format"].Enabled = false;
  config->Rules["package-spacing"] = RuleConfig{true, "warn", {}};
  config->Rules["unused-variable"] = RuleConfig{false, "error", {}};
  EXPECT_EQ(rulesOf(config),
            (std::vector<std::string>{"variable-naming:info", "package-spacing:warning"}));
}

// Text that looks like code inside string literals and comments triggers nothing: no bracket
// or white-space failure, no analyzer finding and no rule finding.
TEST(StyleChecker, LiteralsAndCommentsTriggerNothing) {
  // The real code around the literals has to satisfy the rules itself: blank lines after the
  // package and the import, a capitalised and punctuated comment on main, and fmt, s and t all
  // used. Keep that when extending the text, or a finding will not point to a literal or comment.
  const std::string text = R"(package main

import "fmt"

// Main prints text that looks like code.
function main() {
    s := "var Bad_name = os.Open(x) { ( [ func Foo_bar() // /*x*/ fmt.Printf"
    t := `
import "zzz"
import "aaa"
function Bad_func() {
    return 1
    dead()
	    mixed   
}
`
    /* type bad_type struct { strings.ToUpper( os.ReadFile [ */
    fmt.Println(s, t)
}
)";
  SourceFile source{text, "t.mrv"};
  // The string and the raw literal hold unbalanced brackets, so this passes just when the bracket
  // check skips literal text.
  EXPECT_TRUE(FileValidator().ValidateMorvithSyntax(source).has_value());
  EXPECT_EQ(Brief(Analyzer(nullptr).AnalyzeSource(source)), std::vector<std::string>{});
  auto found = StyleChecker(getFallbackConfig()).CheckSource(source);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(Brief(*found), std::vector<std::string>{});
}

TEST(Helpers, CaseTestsAndCommentText) {
  // The first byte is read as a Latin-1 character.
  for (const char* yes : {"x", "myVar2", "\xB5s", "\xE0la"}) EXPECT_TRUE(isCamelCase(yes)) << yes;
  for (const char* no : {"", "_x", "1x", "my_var", "MyVar"}) EXPECT_FALSE(isCamelCase(no)) << no;
  for (const char* yes : {"X", "MyType"}) EXPECT_TRUE(isPascalCase(yes)) << yes;
  // As Latin-1, 0xD7 is the multiplication sign, which lies among the capital letters but is not a
  // letter.
  for (const char* no : {"myType", "My_Type", "\xD7"}) EXPECT_FALSE(isPascalCase(no)) << no;
  const std::pair<const char*, const char*> rows[] = {
      {"  //   word  ", "word"},
      {"//", ""},
      {"/* x */", "x"},
      {"/*/", "/"},
      {"/**/", ""},
      {"x := 1", ""},
  };
  for (auto [line, text] : rows) EXPECT_EQ(extractCommentText(line), text) << line;
}

}  // namespace
}  // namespace morvith::lint
