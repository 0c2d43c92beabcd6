// The checker's initial bindings, scopes and its guard against deep nesting, on trees built by
// hand.
#include <gtest/gtest.h>

#include "check/type_checker.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::check {
namespace {

using syntax::Position;

// Each row names a builtin with the parameter and result types its binding must carry. The lookups
// return pointers, so the null checks are ASSERTs: they end the test before the lines below them
// dereference a null.
TEST(TypeCheckerStateTest, BuiltinBindings) {
  TypeChecker checker = NewTypeChecker();
  struct Case {
    std::string name;
    std::vector<ObjectType> params;
    std::vector<ObjectType> results;
  };
  const std::vector<Case> cases = {
      {"len", {"any"}, {"int"}},
      {"newGroup", {}, {"task_group"}},
      {"append", {"array", "any"}, {"array"}},
      {"sortBy", {"array", "function"}, {"tuple"}},
      {"sleepUntil", {"int", "any"}, {"tuple"}},
  };
  for (const auto& c : cases) {
    const TypeInfo* info = checker.resolve(c.name);
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(info->Type, "function");
    EXPECT_FALSE(info->Mutable);
    ASSERT_NE(info->Signature, nullptr) << c.name;
    EXPECT_EQ(info->Signature->ParameterTypes, c.params) << c.name;
    EXPECT_EQ(info->Signature->ReturnTypes, c.results) << c.name;
    // For these rows the minimum is the full parameter count: append lists two types and must have
    // MinParams 2, newGroup lists none and must have 0. The cast keeps the comparison between
    // signed values.
    EXPECT_EQ(info->Signature->MinParams, static_cast<int64_t>(c.params.size()));
  }
  // assert is bound too, but as an inferred any without a signature. A null Signature is the
  // expected result here, while a null info would mean the name was not found.
  const TypeInfo* assertInfo = checker.resolve("assert");
  ASSERT_NE(assertInfo, nullptr);
  EXPECT_EQ(assertInfo->Type, "any");
  EXPECT_TRUE(assertInfo->Inferred);
  EXPECT_EQ(assertInfo->Signature, nullptr);
}

// The builtins' bindings are shared by every checker: rebinding one at the top level hides it
// in that checker only.
TEST(TypeCheckerStateTest, TopLevelBindingHidesABuiltinForItsCheckerOnly) {
  TypeChecker first;
  first.bind("len", TypeInfo{"int", "", {}, {}, true, false, nullptr});
  EXPECT_EQ(first.resolve("len")->Type, "int");
  // Created after first has rebound len, so a change that had leaked into the shared bindings
  // would show up here as int.
  TypeChecker second;
  ASSERT_NE(second.resolve("len"), nullptr);
  EXPECT_EQ(second.resolve("len")->Type, "function");
  EXPECT_NE(second.resolve("len")->Signature, nullptr);
}

TEST(TypeCheckerStateTest, ScopesShadowAndRebindSilently) {
  TypeChecker checker;
  checker.bind("x", TypeInfo{"int", "", {}, {}, true, false, nullptr});
  checker.PushScope();
  checker.bind("x", TypeInfo{"string", "", {}, {}, true, false, nullptr});
  // A second bind of the same name in one scope replaces the first, so bool wins over string. The
  // outer int is only hidden, and the lookup after PopScope finds it again.
  checker.bind("x", TypeInfo{"bool", "", {}, {}, true, false, nullptr});
  EXPECT_EQ(checker.resolve("x")->Type, "bool");
  checker.PopScope();
  checker.PopScope();  // popping an empty stack does nothing
  // The extra pop must not take the top-level bindings with it, so x is still int.
  EXPECT_EQ(checker.resolve("x")->Type, "int");
  EXPECT_EQ(checker.resolve("y"), nullptr);
  EXPECT_TRUE(checker.errors().empty());
}

// Tens of thousands of levels: one finding, no crash, scopes unwound.
TEST(TypeCheckerStateTest, DeepNestingIsReportedOnce) {
#if defined(__SANITIZE_THREAD__)
  // Walking and freeing these trees takes more nested calls than ThreadSanitizer can record.
  GTEST_SKIP() << "stack too deep for ThreadSanitizer";
#endif
  constexpr int kLevels = 50000;
  const Position pos{1, 1, syntax::InternFilename("deep.mrv")};
  auto program = std::make_unique<syntax::Program>(pos);

  // Built from the inside out: each pass moves the tree so far into the Right of a new node, so
  // the literal 1 ends up under 50000 minus signs. The loop builds the tree without any recursion
  // of its own.
  std::unique_ptr<syntax::Expression> expr = std::make_unique<syntax::IntegerLiteral>(pos, 1);
  for (int i = 0; i < kLevels; ++i) {
    auto prefix = std::make_unique<syntax::PrefixExpression>(pos);
    prefix->Operator = "-";
    prefix->Right = std::move(expr);
    expr = std::move(prefix);
  }
  auto var = std::make_unique<syntax::VarStatement>(pos);
  var->Name = std::make_unique<syntax::Identifier>(pos, "x");
  var->Value = std::move(expr);
  program->Statements.push_back(std::move(var));

  // The same inside-out build for statements. It starts with one empty block and wraps it 50000
  // times, so the program holds 50001 nested blocks beside the deep expression.
  auto block = std::make_unique<syntax::BlockStatement>(pos);
  for (int i = 0; i < kLevels; ++i) {
    auto outer = std::make_unique<syntax::BlockStatement>(pos);
    outer->Statements.push_back(std::move(block));
    block = std::move(outer);
  }
  program->Statements.push_back(std::move(block));

  TypeChecker checker;
  auto errors = checker.CheckProgram(*program);
  // The program holds two deep trees, an expression and a block, yet a single finding is expected
  // for both. ASSERT, because errors[0] is read next.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Error(),
            "deep.mrv:1:1: type error: program nested too deeply to check");
  // The walk was cut short, but each scope it pushed must still have been popped.
  EXPECT_EQ(checker.scopeDepth(), 0u);
  // The variable is bound even though its value was too deep to check; any stands in for the type
  // that was not worked out.
  EXPECT_EQ(checker.resolve("x")->Type, "any");
}

}  // namespace
}  // namespace morvith::check

namespace morvith::check {
namespace {

// Joins the given number of copies of piece; a count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Deeply nested sources, near and far beyond the parser's own limit, whatever the parser made of
// them: the check ends normally.
TEST(TypeCheckerStateTest, DeepParsedSourcesNeverCrash) {
  for (int depth : {400, 990, 5000}) {
    // Openers and closers are repeated equally often, which keeps the bracketed sources balanced:
    // at depth 2 the call row would read x := f(f(1)). The rows cover statements, calls, arrays,
    // function literals, matches, arrows, operator chains and nested declarations, since each can
    // recurse along a different path.
    const std::vector<std::string> sources = {
        repeat("if true {\n", depth) + repeat("}\n", depth),
        "x := " + repeat("f(", depth) + "1" + repeat(")", depth),
        "x := " + repeat("[", depth) + repeat("]", depth),
        "x := " + repeat("function() {\n", depth) + repeat("}\n", depth),
        "x := " + repeat("match 1 { _ => ", depth) + "0" + repeat(" }", depth),
        "x := " + repeat("(a) => ", depth) + "a",
        "x := " + repeat("1 + ", depth) + "1",
        "func f() {\n" + repeat("func g() {\n", depth) + repeat("}\n", depth) + "}",
    };
    for (const auto& source : sources) {
      syntax::Lexer lexer("package main\n" + source, syntax::InternFilename("deep.mrv"));
      syntax::Parser parser(lexer);
      // The parser's errors are not consulted, so the checker also gets the trees of sources the
      // parser rejected. ParseProgram must therefore return a non-null program even then.
      auto program = parser.ParseProgram();
      TypeChecker checker;
      // The findings are dropped on purpose of the test: what counts is that the call returns and
      // leaves no scope open.
      checker.CheckProgram(*program);
      EXPECT_EQ(checker.scopeDepth(), 0u);
    }
  }
}

}  // namespace
}  // namespace morvith::check
