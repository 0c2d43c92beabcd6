// Every compile error, read from the outermost construct inward. `5++` (an increment of a
// literal) parses but never compiles, so it stands for a failing sub-expression throughout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/bytecode/compile_helper.h"

namespace morvith::bytecode::testing {
namespace {

// Feeds the compiler input it must refuse and compares the error text. Source texts go through
// CompileSource, which parses them under a package main header; trees built by hand go through
// CompileStatements, which bypasses the parser. As an error travels outward, the enclosing
// constructs put their own phrases in front, so the cause stands last. BAD is that last part for
// many table rows; it is a macro because adjacent string literals can be joined at compile time,
// which a named constant would not allow. A compiler serves a single Compile call, so both helpers
// make a new one per input.
#define BAD "increment/decrement requires an identifier, got IntegerLiteral"

// The source has to parse without errors and fail only in the compiler. Parse records a test
// failure for any parser error, so a plain syntax error does not belong in this table.
struct ErrorCase {
  // Written without a package clause, since CompileSource puts one and a line break in front.
  // Reported positions count from that added line: in `import fmt\nx := Println` the name is on
  // the second line of this text but is reported at 3:6, column 6 being the P after `x := `.
  const char* source;
  // For `if c { 5++ }` the if statement adds "failed to compile if body", the block "failed to
  // compile statement in block", the statement inside it "failed to compile expression statement",
  // and BAD closes the chain. The front depends on the place: an expression that is the program's
  // last statement starts with "failed to compile final expression" and lacks the "compilation
  // error" prefix, so `5++` alone and `5++` followed by `x := 1` give different texts.
  const char* message;
};

// Some rows fix a rule rather than a phrase. var, const and func refuse a name already defined in
// the current function scope, while a second `x := 2` is accepted and reuses the slot, as the
// golden listings show. A break in an anonymous function fails even when that function stands in a
// loop body, so loop state must not leak into nested functions. Several names need as many values,
// but a single value is unpacked instead, which is why `a, b := 5++` fails as a tuple expression
// and not as a mismatch.
const ErrorCase kSourceErrors[] = {
    // Driver.
    {"5++", "failed to compile final expression: " BAD},
    {"import fmt\nx := Println",
     "compilation error: failed to compile assignment value: symbol 'Println' from module 'fmt' "
     "requires qualified access (use fmt.Println) at 3:6"},
    {"import report\nfunc f() { return ANOTHER_CHECK }",
     "compilation error: failed to compile function body: failed to compile statement in block: "
     "failed to compile return value: symbol 'ANOTHER_CHECK' from module 'report' requires "
     "qualified access (use report.ANOTHER_CHECK) at 3:19"},
    // Declarations and assignments.
    {"var x = 5++", "compilation error: failed to compile var statement value: " BAD},
    {"func f() { var x = 1\n var x = 2 }",
     "compilation error: failed to compile function body: failed to compile statement in block: "
     "failed to define variable 'x': variable 'x' already defined in current scope"},
    {"const c = 5++", "compilation error: failed to compile const statement value: " BAD},
    {"func f() { x := 1\n const x = 2 }",
     "compilation error: failed to compile function body: failed to compile statement in block: "
     "failed to define constant 'x': variable 'x' already defined in current scope"},
    {"x = 5++", "compilation error: failed to compile assignment value: " BAD},
    {"x += 5++", "compilation error: failed to compile compound assignment value: " BAD},
    {"import fmt\nPrintln[1] = 2",
     "compilation error: failed to compile collection: symbol 'Println' from module 'fmt' "
     "requires qualified access (use fmt.Println) at 3:1"},
    {"m[5++] = 2", "compilation error: failed to compile index: " BAD},
    {"m[1] = 5++", "compilation error: failed to compile index assign value: " BAD},
    {"import fmt\nPrintln.f = 1",
     "compilation error: failed to compile object: symbol 'Println' from module 'fmt' requires "
     "qualified access (use fmt.Println) at 3:1"},
    {"o.f = 5++", "compilation error: failed to compile field assignment value: " BAD},
    {"5++\nx := 1", "compilation error: failed to compile expression statement: " BAD},
    {"a, b := 5++", "compilation error: failed to compile tuple expression: " BAD},
    {"a, b = 1, 5++", "compilation error: failed to compile value expression: " BAD},
    {"a, b = 1, 2, 3", "compilation error: assignment mismatch: 2 variables but 3 values"},
    {"a, b, c = 1, 2", "compilation error: assignment mismatch: 3 variables but 2 values"},
    {"fmt.Println(5++)", "compilation error: failed to compile print argument: " BAD},
    // Control flow.
    {"{ 5++ }",
     "compilation error: failed to compile statement in block: failed to compile expression "
     "statement: " BAD},
    {"if 5++ { }", "compilation error: failed to compile if condition: " BAD},
    {"if c { 5++ }",
     "compilation error: failed to compile if body: failed to compile statement in block: "
     "failed to compile expression statement: " BAD},
    {"if c { } else { 5++ }",
     "compilation error: failed to compile else clause: failed to compile statement in block: "
     "failed to compile expression statement: " BAD},
    {"for i := 5++; i < 3; i++ { }",
     "compilation error: failed to compile for init: failed to compile assignment value: " BAD},
    {"for i := 0; 5++; i++ { }", "compilation error: failed to compile for condition: " BAD},
    {"for i := 0; i < 3; i++ { 5++ }",
     "compilation error: failed to compile for body: failed to compile statement in block: "
     "failed to compile expression statement: " BAD},
    {"for i := 0; i < 3; i += 5++ { }",
     "compilation error: failed to compile for update: failed to compile compound assignment "
     "value: " BAD},
    {"for x in 5++ { }", "compilation error: failed to compile iterable: " BAD},
    {"for x in xs { 5++ }",
     "compilation error: failed to compile for-in body: failed to compile statement in block: "
     "failed to compile expression statement: " BAD},
    {"func f() { return 1, 5++ }",
     "compilation error: failed to compile function body: failed to compile statement in block: "
     "failed to compile return value: " BAD},
    {"break", "compilation error: break statement outside of loop"},
    {"continue", "compilation error: continue statement outside of loop"},
    {"for x in xs { f := function() { break } }",
     "compilation error: failed to compile for-in body: failed to compile statement in block: "
     "failed to compile assignment value: failed to compile anonymous function body: failed to "
     "compile statement in block: break statement outside of loop"},
    {"switch 5++ { }", "compilation error: failed to compile switch value: " BAD},
    {"switch x { case 1, 5++ { } }", "compilation error: failed to compile case value: " BAD},
    {"switch x { case 1 { 5++ } }",
     "compilation error: failed to compile case body: failed to compile statement in block: "
     "failed to compile expression statement: " BAD},
    {"switch x { default { 5++ } }",
     "compilation error: failed to compile default case: failed to compile statement in block: "
     "failed to compile expression statement: " BAD},
    // Functions.
    {"func f(a, b = 5++) { }",
     "compilation error: failed to compile default value for parameter 'b': " BAD},
    {"func f() { 5++ }",
     "compilation error: failed to compile function body: failed to compile statement in block: "
     "failed to compile expression statement: " BAD},
    {"func f() { x := 1\n func x() { } }",
     "compilation error: failed to compile function body: failed to compile statement in block: "
     "failed to define function 'x': variable 'x' already defined in current scope"},
    {"f := function() { 5++ }",
     "compilation error: failed to compile assignment value: failed to compile anonymous function "
     "body: failed to compile statement in block: failed to compile expression statement: " BAD},
    {"f := (x) => { 5++ }",
     "compilation error: failed to compile assignment value: failed to compile arrow function "
     "block body: failed to compile statement in block: failed to compile expression "
     "statement: " BAD},
    {"f := (x) => 5++",
     "compilation error: failed to compile assignment value: failed to compile arrow function "
     "body: " BAD},
    {"defer x", "compilation error: defer statement must contain a function call"},
    {"defer f(5++)", "compilation error: failed to compile defer argument: " BAD},
    {"defer (5++)()", "compilation error: failed to compile defer function: " BAD},
    {"t := do (5++)()",
     "compilation error: failed to compile assignment value: failed to compile function in "
     "do: " BAD},
    {"t := do f(5++)",
     "compilation error: failed to compile assignment value: failed to compile argument in "
     "do: " BAD},
    // Expressions.
    {"x := 5++ + 1",
     "compilation error: failed to compile assignment value: failed to compile left operand: " BAD},
    {"x := 1 + 5++",
     "compilation error: failed to compile assignment value: failed to compile right "
     "operand: " BAD},
    {"x := (5++).f",
     "compilation error: failed to compile assignment value: failed to compile dot left "
     "side: " BAD},
    {"x := -(5++)",
     "compilation error: failed to compile assignment value: failed to compile prefix "
     "operand: " BAD},
    {"x := f(1)[2]++",
     "compilation error: failed to compile assignment value: increment/decrement requires an "
     "identifier, got IndexExpression"},
    {"x := (5++)()",
     "compilation error: failed to compile assignment value: failed to compile function: " BAD},
    {"x := f(1, 5++)",
     "compilation error: failed to compile assignment value: failed to compile argument: " BAD},
    {"f(g(5++))",
     "failed to compile final expression: failed to compile argument: failed to compile "
     "argument: " BAD},
    {"x := [1, 5++]",
     "compilation error: failed to compile assignment value: failed to compile array "
     "element: " BAD},
    {"x := (5++)[1:]",
     "compilation error: failed to compile assignment value: failed to compile slice "
     "sequence: " BAD},
    {"x := s[5++:]",
     "compilation error: failed to compile assignment value: failed to compile slice start: " BAD},
    {"x := s[:5++]",
     "compilation error: failed to compile assignment value: failed to compile slice end: " BAD},
    {"x := {5++: 1}",
     "compilation error: failed to compile assignment value: failed to compile map key: " BAD},
    {"x := {1: 5++}",
     "compilation error: failed to compile assignment value: failed to compile map value: " BAD},
    {"x := Point{x: 5++}",
     "compilation error: failed to compile assignment value: failed to compile struct field "
     "x: " BAD},
    {"x := (5++)[1]",
     "compilation error: failed to compile assignment value: failed to compile index left: " BAD},
    {"x := s[5++]",
     "compilation error: failed to compile assignment value: failed to compile index: " BAD},
    // Match.
    {"x := match 5++ { _ => 1 }",
     "compilation error: failed to compile assignment value: failed to compile match value: " BAD},
    {"x := match v { 1 => 5++ }",
     "compilation error: failed to compile assignment value: failed to compile literal pattern arm "
     "body: " BAD},
    {"x := match v { _ => 5++ }",
     "compilation error: failed to compile assignment value: failed to compile wildcard arm "
     "body: " BAD},
    {"x := match v { n => 5++ }",
     "compilation error: failed to compile assignment value: failed to compile identifier pattern "
     "arm body: " BAD},
    {"x := match v { n if 5++ => 1 }",
     "compilation error: failed to compile assignment value: failed to compile match guard: " BAD},
    {"x := match v { [a] => 5++ }",
     "compilation error: failed to compile assignment value: failed to compile array pattern arm "
     "body: " BAD},
    {"x := match v { (a, b) => 5++ }",
     "compilation error: failed to compile assignment value: failed to compile tuple pattern arm "
     "body: " BAD},
};

// CompileSource is called without a compiler, so it makes one per row and nothing left over from a
// failed compile can reach the next row.
TEST(CompileErrorsTest, FromSource) {
  for (const ErrorCase& c : kSourceErrors) {
    auto module = CompileSource(c.source);
    // This has to be an ASSERT, because calling error() on an expected that holds a value is
    // undefined behaviour. The price is that a row which compiles ends the loop and leaves the
    // later rows unchecked.
    ASSERT_FALSE(module.has_value()) << c.source;
    // The whole text is compared by content, so a reworded phrase or an extra layer of context
    // fails the row. A mismatch does not stop the loop, and the printed source tells which row it
    // was.
    EXPECT_EQ(module.error(), c.message) << c.source;
  }
}

TEST(CompileErrorsTest, MainFunctionRules) {
  // main and Main count as two main functions, so the pair is refused although the names differ in
  // case.
  auto twoMains = CompileSource("func main() { }\nfunc Main() { }");
  ASSERT_FALSE(twoMains.has_value());
  // Only the opening is compared; what the message says after it is not fixed by this test.
  EXPECT_THAT(twoMains.error(),
              ::testing::StartsWith("main function validation failed: Multiple main functions "
                                    "found in package"));

  // Parse is called directly because CompileSource would put a package main clause in front, and
  // the program would no longer be one of package shapes.
  auto program = Parse("package shapes\nfunc main() { }");
  auto lib = NewBytecodeCompiler()->Compile(*program);
  ASSERT_FALSE(lib.has_value());
  EXPECT_EQ(lib.error(),
            "compilation error: main function can only be defined in package main, found in "
            "package shapes");

  // A receiver turns main into a method, so the rule on packages does not apply and the same
  // package compiles.
  auto method = Parse("package shapes\nfunction (p Point) main() { }");
  EXPECT_TRUE(NewBytecodeCompiler()->Compile(*method).has_value());
}

// The same tree is passed twice to one compiler. It compiled the first time, so the second refusal
// points to the used compiler and not to the program. The error text is left open.
TEST(CompileErrorsTest, NoPartialModuleAndOneCompilePerCompiler) {
  auto compiler = NewBytecodeCompiler();
  auto program = Parse("package main\nx := 1");
  EXPECT_TRUE(compiler->Compile(*program).has_value());
  EXPECT_FALSE(compiler->Compile(*program).has_value());
}

}  // namespace
}  // namespace morvith::bytecode::testing

namespace morvith::bytecode::testing {
namespace {

// Trees the parser never builds, made by hand for the compiler's remaining checks.
std::string CompileStatements(std::vector<std::unique_ptr<syntax::Statement>> statements) {
  // The braces matter: with `Position()` in round brackets this line would declare a function
  // instead of a variable.
  syntax::Program program(syntax::Position{});
  // Takes the place of the package main header that CompileSource adds to source texts.
  program.PackageName = "main";
  program.Statements = std::move(statements);
  // A null entry is replaced by a break, which is itself an error outside a loop. A statement that
  // exists but holds a null expression is left as it is, and the nil expression case below relies
  // on that.
  for (auto& s : program.Statements)
    if (!s) s = std::make_unique<syntax::BreakStatement>(syntax::Position{});
  // Made anew for each tree, as a compiler accepts one Compile call. The nodes belong to program,
  // which outlives both the call and the reading of the error.
  auto module = NewBytecodeCompiler()->Compile(program);
  // No expected message reads "ok", so a tree that compiles by mistake fails its comparison and
  // shows why, without error() being called on a value.
  return module ? "ok" : module.error();
}

// Takes over the expression and accepts null, which simply ends up in Expr. When the result is the
// program's sole statement it is also the last one, so errors in it start with "failed to compile
// final expression".
std::unique_ptr<syntax::Statement> ExprStmt(std::unique_ptr<syntax::Expression> e) {
  auto s = std::make_unique<syntax::ExpressionStatement>(syntax::Position{});
  s->Expr = std::move(e);
  return s;
}

// Returns the base pointer, ready for any member that holds an expression; the literal compiles,
// so it serves as the part of a tree that is not at fault.
std::unique_ptr<syntax::Expression> Int(int64_t v) {
  return std::make_unique<syntax::IntegerLiteral>(syntax::Position{}, v);
}

// Keeps the concrete type, since a pointer to Identifier converts to one to Expression but not the
// other way round.
std::unique_ptr<syntax::Identifier> Ident(const char* name) {
  return std::make_unique<syntax::Identifier>(syntax::Position{}, name);
}

// Exists because a vector built from a braced list copies its elements, and unique_ptr cannot be
// copied. The fold pushes the arguments from left to right, converting each to a Statement
// pointer. They are taken by value, so a named pointer has to be passed with std::move.
template <class... S>
std::vector<std::unique_ptr<syntax::Statement>> List(S... s) {
  std::vector<std::unique_ptr<syntax::Statement>> out;
  (out.push_back(std::move(s)), ...);
  return out;
}

// Each program here has one statement. The expression cases therefore fail as the final
// expression, while the compound assignment and the while loop are statements of their own and get
// the "compilation error" prefix.
TEST(CompileErrorsTest, TreesTheParserNeverBuilds) {
  // One default position serves all the nodes. None of the messages expected below contains a
  // position, unlike those on qualified access in the table.
  syntax::Position at{};
  {
    auto s = std::make_unique<syntax::CompoundAssignStatement>(at);
    s->Name = Ident("x");
    // Name and value are valid, which leaves the operator as the one thing to refuse.
    s->Operator = "@=";
    s->Value = Int(1);
    EXPECT_EQ(CompileStatements(List(std::move(s))),
              "compilation error: unsupported compound operator: @=");
  }
  {
    auto e = std::make_unique<syntax::InfixExpression>(at);
    e->Left = Int(1);
    e->Operator = "<>";
    // An identifier rather than a second literal, because operations on literals are folded: `2 **
    // 10` becomes the single constant 1024 in the golden listings. With a name the operands are
    // not both constant.
    e->Right = std::make_unique<syntax::Identifier>(at, "y");
    EXPECT_EQ(CompileStatements(List(ExprStmt(std::move(e)))),
              "failed to compile final expression: unsupported infix operator: <>");
  }
  {
    auto e = std::make_unique<syntax::PrefixExpression>(at);
    e->Operator = "+";
    // Again a name and not a literal, as a sign on a literal is folded too: `-5` becomes the
    // constant -5.
    e->Right = std::make_unique<syntax::Identifier>(at, "y");
    EXPECT_EQ(CompileStatements(List(ExprStmt(std::move(e)))),
              "failed to compile final expression: unsupported prefix operator: +");
  }
  {
    auto e = std::make_unique<syntax::InfixExpression>(at);
    e->Left = std::make_unique<syntax::Identifier>(at, "o");
    e->Operator = ".";
    // The right side of a dot is used as a field name and not evaluated, so an expression that
    // would compile elsewhere is refused here.
    e->Right = Int(1);
    EXPECT_EQ(CompileStatements(List(ExprStmt(std::move(e)))),
              "failed to compile final expression: dot operator right side must be an identifier");
  }
  {
    // Left without either form of body, the single expression of `(x) => 5++` or the block of `(x)
    // => { 5++ }`.
    auto e = std::make_unique<syntax::ArrowFunction>(at);
    EXPECT_EQ(CompileStatements(List(ExprStmt(std::move(e)))),
              "failed to compile final expression: arrow function has neither body nor block body");
  }
  {
    auto e = std::make_unique<syntax::DoExpression>(at);
    // A bare name instead of a call on it. The message ends with the type of the node found, so
    // renaming that node type would change the text.
    e->Call = std::make_unique<syntax::Identifier>(at, "f");
    EXPECT_EQ(CompileStatements(List(ExprStmt(std::move(e)))),
              "failed to compile final expression: do expression expects a call expression, got "
              "Identifier");
  }
  {
    // No child is set: the node type alone has to lead to the error.
    auto e = std::make_unique<syntax::FieldAccess>(at);
    EXPECT_EQ(CompileStatements(List(ExprStmt(std::move(e)))),
              "failed to compile final expression: unsupported expression type: FieldAccess");
  }
  EXPECT_EQ(CompileStatements(List(std::make_unique<syntax::WhileStatement>(at))),
            "compilation error: unsupported statement type: WhileStatement");
  // The statement is present and only its expression is null, so this reaches the check for null
  // expressions.
  EXPECT_EQ(CompileStatements(List(ExprStmt(nullptr))),
            "failed to compile final expression: cannot compile nil expression");
  {
    auto match = std::make_unique<syntax::MatchExpression>(at);
    // Value and arm body are both valid literals, so the pattern is the only part that can fail.
    // The error has to come from there, with the same innermost text as the null expression above.
    match->Value = Int(1);
    auto arm = std::make_unique<syntax::MatchArm>(at);
    arm->Pat = std::make_unique<syntax::LiteralPattern>(at);  // its literal failed to parse
    arm->Body = Int(2);
    match->Arms.push_back(std::move(arm));
    EXPECT_EQ(CompileStatements(List(ExprStmt(std::move(match)))),
              "failed to compile final expression: failed to compile literal pattern: cannot "
              "compile nil expression");
  }
}

}  // namespace
}  // namespace morvith::bytecode::testing
