// Whole-program checks: forward declarations, imports of library and local modules, reuse of
// one checker, and the printed findings of a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "check_support.h"

namespace morvith::check {
namespace {

namespace fs = std::filesystem;
using testing::checkSource;
using testing::describeAll;
using testing::parseSource;
using testing::runCases;

// Checks complete programs: names declared later, imports of library modules and of source files
// on disk, one checker used for two programs in turn, and the printed form of findings. Source is
// parsed and passed to CheckProgram, whose findings are mostly compared as short text. The
// disk-based cases write their modules first and parse the main script under its full path, so
// that relative imports have a directory to start from.
TEST(ProgramCheckTest, ForwardDeclarationsAndLibraryImports) {
  // An import also binds the module's exports by bare name, so Pi is float64 without a prefix.
  // With "strings as s" the name strings stays undefined, yet ToUpper is still known. A module
  // that cannot be found gives no finding, and its alias nm can still be used.
  runCases({
      {"var r string = f(1)\nfunc f(a int) int { return a }\nvar s string = later\n"
       "const later = 2",
       {"2:1 variable 'r' type mismatch [string|int] {use string literal or string conversion}",
        "4:1 variable 's' type mismatch [string|int] {use string literal or string conversion}"}},
      {"import math\nvar p string = Pi\nvar a int = Abs\nvar m int = math.Floor(1.5)",
       {"3:1 variable 'p' type mismatch [string|float64]",
        "4:1 variable 'a' type mismatch [int|function]",
        "5:1 variable 'm' type mismatch [int|any]"}},
      {"import strings as s\nvar x int = s\nvar y int = strings\nvar z int = ToUpper",
       {"3:1 variable 'x' type mismatch [int|any]", "4:13 undefined variable: strings",
        "4:1 variable 'y' type mismatch [int|unknown]",
        "5:1 variable 'z' type mismatch [int|function]"}},
      {"import json, \"./no/such/module\" as nm\nj := json\nk := nm", {}},
  });
}

TEST(ProgramCheckTest, SecondProgramKeepsNamesButNotFindings) {
  TypeChecker checker = NewTypeChecker();
  auto first = parseSource("package main\nvar x = 1\nvar y string = 1");
  EXPECT_EQ(checker.CheckProgram(*first).size(), 1u);
  auto second = parseSource("package main\nvar z string = x");
  // The name x comes from the first program and is still int here, while the earlier mismatch on y
  // is not in the new result.
  EXPECT_EQ(describeAll(checker.CheckProgram(*second)),
            std::vector<std::string>{"2:1 variable 'z' type mismatch [string|int] {use string "
                                     "literal or string conversion}"});
  // Scopes opened during a check must all be closed again when it ends.
  EXPECT_EQ(checker.scopeDepth(), 0u);
}

TEST(ProgramCheckTest, PrintedFindingsCarryTheFileName) {
  auto program =
      parseSource("package main\nvar x int = \"a\"\nn := 1\nr := match n { 1 => 2 }", "main.mrv");
  TypeChecker checker;
  checker.SetAsEntryScript();
  auto errors = checker.CheckProgram(*program);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].Error(),
            "main.mrv:2:1: type error: variable 'x' type mismatch (expected int, got string)\n"
            "  suggestion: use integer literal or convert string to int");
  // A warning prints with the same "type error:" prefix as an error; its WARNING: text follows.
  EXPECT_TRUE(errors[1].Error().starts_with("main.mrv:4:6: type error: WARNING: match expression"))
      << errors[1].Error();
}

class LocalPackageTest : public testing::TempDirTest {
 protected:
  std::vector<std::string> check(const std::string& relative) {
    const std::string file = path(relative);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The full path goes in as the file name, which gives relative imports their base directory.
    auto program = parseSource(text, file);
    TypeChecker checker;
    checker.SetAsEntryScript();
    return describeAll(checker.CheckProgram(*program));
  }
};

// The working directory is not the script's directory: imports still resolve beside the script.
TEST_F(LocalPackageTest, ExportsAreBoundByBareName) {
  write("app/geo/a.mrv",
        "package geo\nfunc Area(r) { return r * r }\nvar Pi = 3.14\nfunc helper() {}\n");
  // Pi is declared again here as a string, after the 3.14 of a.mrv.
  write("app/geo/b.mrv", "package geo\nconst Version = \"1\"\nScale := 2\nvar Pi = \"pi\"\n");
  write("app/geo/notes.txt", "not source");
  write("app/util.mrv", "package util\nvar Names = [\"a\"]\n");
  // This parameter list is never closed, so the module does not parse; importing it adds no
  // finding of its own.
  write("app/broken.mrv", "package broken\nfunc Bad( {\n");
  write("app/main.mrv",
        "package main\nimport \"./geo\", \"./util\" as u, \"./broken\"\n"
        "a := Area(2)\nvar p string = Pi\nvar v string = Version\nvar s int = Scale\n"
        "var n int = Names\nhelper()\nBad()\n");
  // The declaration of p draws no mismatch, so the string Pi of b.mrv is the one bound. The
  // lower-case helper is not exported, and Bad is not bound from the broken module. Both calls are
  // reported at their opening parenthesis, as in 8:7.
  EXPECT_EQ(check("app/main.mrv"),
            (std::vector<std::string>{"7:1 variable 'n' type mismatch [int|array]",
                                      "8:7 undefined identifier: helper",
                                      "9:4 undefined identifier: Bad"}));
}

TEST_F(LocalPackageTest, ValidProgramUsingPackagePasses) {
  // The main script reaches Square both by bare name and through the alias l, and both forms must
  // pass.
  write("proj/lib/shapes.mrv",
        "package lib\nfunc Square(x int) int { return x * x }\nconst Unit = 1\n");
  write("proj/cmd/main.mrv",
        "package main\nimport \"../lib\" as l\nfunc main() {\n  total := Square(Unit) + "
        "l.Square(2)\n  if total > 2 {\n    return\n  }\n}\n");
  EXPECT_TRUE(check("proj/cmd/main.mrv").empty());
}

}  // namespace
}  // namespace morvith::check
