// Type inference without findings, as the forward declarations use it.
#include "check_support.h"

namespace morvith::check {
namespace {

// Parses one assignment per row, hands its right side straight to InferType and compares the type
// name, with no program check beforehand. Each row gets a fresh checker, so nothing can carry over
// from one row to the next. Invalid operations such as ~"a" still give a type, and the error list
// must stay empty.
TEST(InferTypeTest, Table) {
  // Inference can be coarser than the check: {"a": 1} is any here, although a checked declaration
  // reports map for it.
  const std::vector<std::pair<std::string, ObjectType>> cases = {
      {"[1, 2.5]", "float64[]"},
      {"[2.5, 1]", "float64[]"},
      {"[1, \"a\"]", "array"},
      {"[]", "array"},
      {"[P{}, P{}]", "array"},
      {"7 </ 2", "int"},
      {"7 </ 2.0", "float64"},
      {"\"a\" + 1", "string"},
      {"\"a\" - 1", "string"},
      {"true + 1", "unknown"},
      {"[\"a\"][0]", "string"},
      {"\"abc\"[0]", "unknown"},
      {"[1, \"a\"][0]", "any"},
      {"\"abc\"[1:]", "string"},
      {"[1][0:1]", "int[]"},
      {"nothing[1:]", "any"},
      {"-\"a\"", "unknown"},
      {"-2.5", "float64"},
      {"~\"a\"", "int"},
      {"not 1", "bool"},
      {"1 << 2.5", "int"},
      {"1 < \"a\"", "bool"},
      {"a.b", "any"},
      {"function() { }", "function"},
      {"function(x int) { }", "function(int)"},
      {"function(x) bool { return true }", "function(any) bool"},
      {"function(x int) (int, string) { return 1, \"\" }", "function(int) int, string"},
      {"x => x", "function"},
      {"unbound", "any"},
      {"len([1])", "any"},
      {"{\"a\": 1}", "any"},
      {"None", "any"},
  };
  for (const auto& [source, type] : cases) {
    auto program = testing::parseSource("package main\nv := " + source);
    ASSERT_EQ(program->Statements.size(), 1u) << source;
    // This pointer is borrowed from program, which must stay alive until InferType has returned.
    const auto* statement = syntax::As<syntax::AssignStatement>(program->Statements[0].get());
    ASSERT_NE(statement, nullptr) << source;
    TypeChecker checker;
    EXPECT_EQ(checker.InferType(statement->Value.get()), type) << source;
    EXPECT_TRUE(checker.errors().empty());
  }
}

}  // namespace
}  // namespace morvith::check
