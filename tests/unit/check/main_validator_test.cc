// The one-main-per-package rule and its report.
#include "check/main_validator.h"

#include <gtest/gtest.h>

namespace morvith::check {
namespace {

using syntax::Position;

// Builds small syntax trees by hand and checks which functions the validator counts as main, when
// it returns an error and how it words the report. No lexer or parser takes part, so each position
// is exactly what the test chose. ValidatePackage goes from a whole program to an optional error
// and leaves the mains it found in mainFunctions(), while GenerateError and CollectMainFunctions
// are also called alone to test the report and the collecting step.
std::unique_ptr<syntax::Statement> function(std::string name, Position pos) {
  auto fn = std::make_unique<syntax::FunctionStatement>(pos);
  fn->Name = std::make_unique<syntax::Identifier>(pos, std::move(name));
  fn->Body = std::make_unique<syntax::BlockStatement>(pos);
  return fn;
}

// Functions go directly into the program's statement list in the order given, and the report is
// expected in that order.
std::unique_ptr<syntax::Program> programOf(
    std::vector<std::pair<std::string, Position>> functions) {
  auto program = std::make_unique<syntax::Program>(Position{1, 1, {}});
  for (auto& [name, pos] : functions) program->Statements.push_back(function(name, pos));
  return program;
}

TEST(MainValidatorTest, AcceptsAtMostOneMain) {
  MainFunctionValidator validator;
  // Each program holds one candidate beside helper, so even Main and MAIN, which count as main,
  // stay within the limit of one.
  for (const char* name : {"main", "Main", "MAIN", "main2", "mainHelper"}) {
    auto program = programOf({{name, {1, 1, {}}}, {"helper", {2, 1, {}}}});
    EXPECT_FALSE(validator.ValidatePackage(*program, "a.mrv").has_value()) << name;
  }
  // The same validator now sees an empty program, and its list must be empty too, with nothing
  // kept from the loop.
  syntax::Program empty(Position{});
  EXPECT_FALSE(validator.ValidatePackage(empty, "").has_value());
  EXPECT_TRUE(validator.mainFunctions().empty());
}

TEST(MainValidatorTest, ReportsEveryMainWithFilePath) {
  const auto other = syntax::InternFilename("other.mrv");
  // Matching ignores case, including the dotted capital of MAİN, so three of the four functions
  // count and helper at 5:1 is left out. The positions name other.mrv, but the report prints the
  // path passed to ValidatePackage.
  auto program = programOf({{"main", {2, 1, other}},
                            {"helper", {5, 1, other}},
                            {"Main", {9, 3, other}},
                            {"MAİN", {12, 1, other}}});
  MainFunctionValidator validator;
  auto error = validator.ValidatePackage(*program, "pkg/app.mrv");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->Error(),
            "Multiple main functions found in package 'main'\n"
            "  Found 3 main functions:\n"
            "    - pkg/app.mrv:2:1 - function main()\n"
            "    - pkg/app.mrv:9:3 - function Main()\n"
            "    - pkg/app.mrv:12:1 - function MAİN()\n"
            "\n  Only one main function is allowed per package.\n"
            "\n  Suggestions:\n"
            "    - Keep only one main function as the program entry point\n"
            "    - Rename other functions (e.g., mainHelper, setupMain)\n"
            "    - Move functions to different packages if they serve different purposes\n");
  EXPECT_EQ(error->PackageName, "main");
  ASSERT_EQ(error->MainFunctions.size(), 3u);
  EXPECT_FALSE(error->MainFunctions[0].IsExported);
  EXPECT_TRUE(error->MainFunctions[1].IsExported);
  EXPECT_EQ(error->MainFunctions[1].FilePath, "pkg/app.mrv");
  EXPECT_EQ(validator.mainFunctions(), error->MainFunctions);

  // The next validation forgets the failed one.
  auto single = programOf({{"main", {1, 1, {}}}});
  EXPECT_FALSE(validator.ValidatePackage(*single, "x.mrv").has_value());
  EXPECT_EQ(validator.mainFunctions().size(), 1u);
}

TEST(MainValidatorTest, LineFormsWithoutPathOrPosition) {
  MainFunctionValidator validator;
  // An empty path and a 0:0 position are each left out of the line: the first entry shows just
  // 3:4, the second just its function. With no program to take a name from, the package is called
  // unknown.
  auto error =
      validator.GenerateError({{"main", {3, 4, {}}, "", false}, {"Main", {0, 0, {}}, "", true}});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->PackageName, "unknown");
  EXPECT_TRUE(
      error->Message.starts_with("Multiple main functions found in package 'unknown'\n"
                                 "  Found 2 main functions:\n"
                                 "    - 3:4 - function main()\n"
                                 "    - function Main()\n\n"));
  // With a path but position 0:0 the path stands alone, and two identical entries are both
  // printed, not merged.
  auto withPath =
      validator.GenerateError({{"main", {0, 0, {}}, "d", false}, {"main", {0, 0, {}}, "d", false}});
  ASSERT_TRUE(withPath.has_value());
  EXPECT_NE(withPath->Message.find("    - d - function main()\n    - d - function main()\n"),
            std::string::npos);
  // One main is within the limit, so GenerateError returns no value.
  EXPECT_FALSE(validator.GenerateError({{"main", {}, "", false}}).has_value());
}

TEST(MainValidatorTest, NestedFunctionsAndMethodsNeverCount) {
  syntax::Program program(Position{});
  auto outer = std::make_unique<syntax::FunctionStatement>(Position{1, 1, {}});
  outer->Name = std::make_unique<syntax::Identifier>(Position{1, 6, {}}, "main");
  outer->Body = std::make_unique<syntax::BlockStatement>(Position{1, 12, {}});
  outer->Body->Statements.push_back(function("main", {2, 3, {}}));
  program.Statements.push_back(std::move(outer));
  auto method = std::make_unique<syntax::MethodStatement>(Position{4, 1, {}});
  method->Name = std::make_unique<syntax::Identifier>(Position{4, 20, {}}, "main");
  program.Statements.push_back(std::move(method));
  MainFunctionValidator validator;
  // Collecting looks at the given list without going into bodies, and it skips the MethodStatement
  // although its name is main.
  auto found = validator.CollectMainFunctions(program.Statements, "f.mrv");
  ASSERT_EQ(found.size(), 1u);
  // The entry carries the function statement's position 1:1, not the 1:6 of its name.
  EXPECT_EQ(found[0], (MainFunctionInfo{"main", {1, 1, {}}, "f.mrv", false}));
}

}  // namespace
}  // namespace morvith::check
