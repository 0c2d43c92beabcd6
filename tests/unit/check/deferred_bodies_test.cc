// Top-level function bodies dropped by the parser and read again one at a time: the tree read
// again, and every finding made on it with its position, are those of an ordinary parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_support.h"

namespace morvith::check {
namespace {

using testing::describeAll;

struct Result {
  std::vector<std::string> tree;  // each statement's printed form
  std::vector<std::string> findings;
  std::vector<std::string> parseErrors;
  size_t deferred = 0;
};

// Parses `source` with dropped bodies; each body is read again just before its statement is
// checked, printed and freed again.
Result CheckDeferred(const std::string& source) {
  syntax::Lexer lexer(source, syntax::InternFilename("t.mrv"));
  syntax::Parser parser(lexer);
  parser.DeferBodies();
  auto program = parser.ParseProgram();
  Result out;
  out.parseErrors = parser.Errors();
  syntax::DeferredBodies bodies(parser);
  TypeChecker checker;
  checker.BeginProgram(*program);
  for (auto& statement : program->Statements) {
    const auto* fn = syntax::As<syntax::FunctionStatement>(statement.get());
    const auto* method = syntax::As<syntax::MethodStatement>(statement.get());
    if (fn != nullptr && fn->Deferred.offset >= 0) {
      ++out.deferred;
      EXPECT_EQ(fn->Body, nullptr);
    } else if (method != nullptr && method->Deferred.offset >= 0) {
      ++out.deferred;
      EXPECT_EQ(method->Body, nullptr);
    }
    bodies.Restore(*statement);
    checker.CheckStatement(statement.get());
    out.tree.push_back(syntax::SafeString(statement.get()));
    syntax::DeferredBodies::Drop(*statement);
  }
  out.findings = describeAll(checker.errors());
  return out;
}

Result CheckWhole(const std::string& source) {
  auto program = testing::parseSource(source);
  Result out;
  for (const auto& statement : program->Statements) {
    out.tree.push_back(syntax::SafeString(statement.get()));
  }
  TypeChecker checker;
  out.findings = describeAll(checker.CheckProgram(*program));
  return out;
}

TEST(DeferredBodiesTest, ReadAgainTheyGiveTheSameTreeAndFindings) {
  const std::vector<std::pair<std::string, size_t>> cases = {
      // Findings on many lines and columns, bodies opening on the line after the signature and
      // bodies whose first statement shares the `{`'s line.
      {"package main\n\nfunc a(x int) string {\n  y := x + \"s\"\n  return y\n}\n"
       "func b() int\n{ return \"no\" }\n\nfunc c() {\tz := missing; z = 1 }\n",
       3},
      // One-line bodies closing nested blocks, index assignments, nested and literal functions.
      {"package main\nfunc d(xs array) int { if len(xs) > 0 { return xs[0] }; return 0 }\n"
       "func e(xs array) {\n  xs[0] = 1\n  xs[1] + 2\n  f := function(n int) int { return n + "
       "q }\n  g := (a, b) => a * b\n  func inner() int { return undefinedName }\n}\n",
       2},
      // Multi-line strings and comments before and inside bodies move lines and columns;
      // methods are dropped too, generic functions keep their bodies; top-level code between.
      {"package main\n/* a comment\n over lines */ func f() string {\n  s := `one\ntwo`\n"
       "  return s + 1\n}\ntype P struct { x int }\nfunc (p P) m() int { return p.x + \"a\" }\n"
       "func id<T>(v T) T { return v }\nvar top int = \"é\"\nfunc h() { w := \"é\" + nope }\n",
       3},
  };
  for (const auto& [source, deferred] : cases) {
    Result whole = CheckWhole(source);
    Result lazy = CheckDeferred(source);
    EXPECT_TRUE(lazy.parseErrors.empty()) << source;
    EXPECT_EQ(lazy.deferred, deferred) << source;
    EXPECT_EQ(lazy.tree, whole.tree) << source;
    EXPECT_FALSE(whole.findings.empty()) << source;
    EXPECT_EQ(lazy.findings, whole.findings) << source;
  }
}

TEST(DeferredBodiesTest, SyntaxErrorsInDroppedBodiesAreStillReported) {
  const std::string source =
      "package main\nfunc a() {\n  x := (1 +\n}\nfunc b() { return ] }\nfunc c() { y := 1 }\n";
  syntax::Lexer lexer(source, syntax::InternFilename("t.mrv"));
  syntax::Parser whole(lexer);
  whole.ParseProgram();
  syntax::Lexer lexer2(source, syntax::InternFilename("t.mrv"));
  syntax::Parser deferred(lexer2);
  deferred.DeferBodies();
  deferred.ParseProgram();
  EXPECT_FALSE(whole.Errors().empty());
  EXPECT_EQ(deferred.Errors(), whole.Errors());
}

}  // namespace
}  // namespace morvith::check
