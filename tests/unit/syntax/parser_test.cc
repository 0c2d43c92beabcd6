// Parser: source texts against printed trees, node shapes and positions, and every message
// with its exact text and position.
#include "syntax/parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "term/trace.h"

namespace morvith::syntax {
namespace {

// Holds what one parse leaves behind after the lexer and parser, both locals of Parse, are gone.
// It owns the tree, so assigning a new result to the same variable frees the old nodes, and
// pointers taken from them with As<> die with it.
struct Parsed {
  std::unique_ptr<Program> program;
  std::vector<std::string> errors;

  // Statements' printed forms, one per line (the program's own form runs them together).
  std::string Tree() const {
    // Reads `program` without a null check, so it may only be called on a result that has one. A
    // program without statements gives "", and the separator goes in only once some text is there,
    // so there is no leading or trailing line break.
    std::string out;
    for (const auto& s : program->Statements) {
      if (!out.empty()) out += '\n';
      out += SafeString(s.get());
    }
    return out;
  }
  // An empty result means that nothing was reported, which is how the tests ask for a clean parse.
  // Messages keep the order in which the parser stored them. A message that contains a line break
  // cannot be told from two messages here.
  std::string Errors() const {
    std::string out;
    for (const auto& e : errors) {
      if (!out.empty()) out += '\n';
      out += e;
    }
    return out;
  }
};

Parsed Parse(const std::string& src, std::string_view file = {}) {
  Lexer lexer = file.empty() ? Lexer(src) : Lexer(src, file);
  Parser parser = Parser::New(lexer);
  Parsed p;
  p.program = parser.ParseProgram();
  // Has to come after ParseProgram, because parsing is what fills the list.
  p.errors = parser.Errors();
  return p;
}

// Plain pointers are enough because the rows are written as string literals, which live as long as
// the program. Text built at run time would need owning strings, as in ErrorRow.
struct TreeRow {
  const char* src;
  const char* tree;
};

// Parses without a file name, so rows need no package header. Each row must also leave no
// messages, so a tree that prints correctly after a reported error still fails. EXPECT rather than
// ASSERT lets the rows after a bad one run, and the source text tells which one it was.
void ExpectTrees(const std::vector<TreeRow>& rows) {
  for (const auto& row : rows) {
    Parsed p = Parse(row.src);
    EXPECT_EQ(p.Tree(), row.tree) << "source: " << row.src;
    EXPECT_EQ(p.Errors(), "") << "source: " << row.src;
  }
}

// Grouping is read from the parentheses that the operator nodes print, not from those in the
// source: `(x)` prints as `x`, and `(1 + 2)` keeps a single pair. `not` and `!` give the same
// node, printed without a space, hence `(nota)`.
TEST(ParserTest, Precedence) {
  // `**` groups to the right, so `2 ** 3 ** 2` means 2 ** 9 = 512 and not 8 ** 2 = 64. A sign
  // binds tighter than `**`: with x = 3, `-x ** 2` is (-3) ** 2. The pipe binds tighter than `+`,
  // so only b goes into f in `a + b |> f`, and the piped value becomes the first argument, ahead
  // of those already written: `x |> f(1)` is `f(x, 1)`.
  ExpectTrees({
      {"a + b * c", "(a + (b * c))"},
      {"a - b - c", "((a - b) - c)"},
      {"2 ** 3 ** 2", "(2 ** (3 ** 2))"},
      {"a < b == c", "((a < b) == c)"},
      {"a | b & c", "(a | (b & c))"},
      {"a ^ b | c", "((a ^ b) | c)"},
      {"a << 1 + 2", "(a << (1 + 2))"},
      {"a and b or not c", "((a and b) or (notc))"},
      {"-x ** 2", "((-x) ** 2)"},
      {"not a and b", "((nota) and b)"},
      {"!a", "(nota)"},
      {"~a & 1", "((~a) & 1)"},
      {"i++ + 1", "((i++) + 1)"},
      {"--i", "(--i)"},
      {"a </ b % c", "((a </ b) % c)"},
      {"a + b |> f", "(a + f(b))"},
      {"x |> f(1) |> g", "g(f(x, 1))"},
      {"x\n|> f", "f(x)"},
      {"a.b.c", "((a . b) . c)"},
      {"a.b(c)", "(a . b)(c)"},
      {"f(a)(b)[0]", "(f(a)(b)[0])"},
      {"(a + b) * c", "((a + b) * c)"},
      {"(x)", "x"},
      {"(f(x) + 1)", "(f(x) + 1)"},
      {"(a.b)", "(a . b)"},
      {"(xs[0])", "(xs[0])"},
      {"(1 + 2)", "(1 + 2)"},
  });
}

// The printed form shows the value, not the spelling. `010` is octal and prints 8, a whole float
// loses its `.0`, 1000000.0 turns into 1e+06, and an escape in a string comes out as the real
// character.
TEST(ParserTest, Literals) {
  // 9223372036854775807 is the largest signed 64-bit integer; the next number up is an error row
  // further down. A field given twice in a struct literal keeps the later value, so `Point{x: 1,
  // x: 2}` prints only `x: 2`. Line breaks inside braces and a comma after the last element do not
  // change the tree. In `do x |> f` the pipe is folded into the call f(x) before `do` takes it.
  ExpectTrees({
      {"010", "8"},
      {"0x1F", "31"},
      {"9223372036854775807", "9223372036854775807"},
      {"1.5", "1.5"},
      {"100000.0", "100000"},
      {"1000000.0", "1e+06"},
      {"\"hi\\n\"", "\"hi\n\""},
      {"true; false; None", "true\nfalse\nNone"},
      {"[1, 2,]", "[1, 2]"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"x := {\"a\": 1, \"b\": 2,}", "x := {\"a\": 1, \"b\": 2}"},
      {"x := {\n}", "x := {}"},
      {"x := {\n  \"a\": 1,\n  \"b\": 2\n}", "x := {\"a\": 1, \"b\": 2}"},
      {"p := Point{x: 1, y: 2}", "p := Point{x: 1, y: 2}"},
      {"p := Point{}", "p := Point{}"},
      {"p := Point{\n  x: 1,\n  y: 2,\n}", "p := Point{x: 1, y: 2}"},
      {"p := Point{x: 1, x: 2}", "p := Point{x: 2}"},
      {"p := geo.Point{x: 1}", "p := geo.Point{x: 1}"},
      {"a := int[3]{1, 2, 3}", "a := int[3]{1, 2, 3}"},
      {"a := Vec[2]{}", "a := Vec[2]{}"},
      {"a := geo.Vec[n]{1}", "a := geo.Vec[n]{1}"},
      {"int(x)", "int(x)"},
      {"f(a,)", "f(a)"},
      {"f(\na,\nb\n)", "f(a, b)"},
      {"xs[1:3]; xs[:2]; xs[1:]; xs[:]", "(xs[1:3])\n(xs[:2])\n(xs[1:])\n(xs[:])"},
      {"do worker(1)", "do worker(1)"},
      {"do x |> f", "do f(x)"},
      {"point", "point"},
  });
}

// `x => ...` and `(x) => ...` print alike, although their nodes record different positions, which
// NodesFieldsAndPositions checks. After `return`, an opening parenthesis is ambiguous: `(x, y) =>
// x + y` has to become one function, while `return (a, b)` in the Statements test returns two
// values. What decides is the `=>` after the closing parenthesis.
TEST(ParserTest, ArrowAndAnonymousFunctions) {
  ExpectTrees({
      {"f := x => x * 2", "f := x => (x * 2)"},
      {"f := (x) => x * 2", "f := x => (x * 2)"},
      {"f := (a, b) => a + b", "f := (a, b) => (a + b)"},
      {"f := () => 42", "f := () => 42"},
      {"f := x => { return x }", "f := x => {return x}"},
      {"f := function(x) { return x }", "f := function(x) {return x}"},
      {"f := function(a int, b string) (int, error) { }",
       "f := function(a int, b string) (int, error) {}"},
      {"return (x, y) => x + y", "return (x, y) => (x + y)"},
  });
}

// Printed text is not always valid or identical source. A missing value prints as `<nil value>`,
// and a missing type leaves its slot empty, which is why `var x  = 5` has two spaces. `a, b = 1,
// 2` prints with a leading `var`, while the `:=` form does not.
TEST(ParserTest, Statements) {
  // Calls of `fmt.Println` and `fmt.Print` print in a form of their own. `fmt.Printf(...)`, and
  // `fmt.Println` without a call, go through ordinary member access and print as `(fmt . Printf)`.
  // A statement that starts with `arr[i]` may turn out to be an assignment, an increment, a member
  // call or a plain call, so the rows cover each way it can go on after the `]`.
  ExpectTrees({
      {"var x int", "var x int = <nil value>"},
      {"var x int = 5", "var x int = 5"},
      {"var x = 5", "var x  = 5"},
      {"var _ = f()", "var _  = f()"},
      {"var a, b int = 1, 2", "var a, b int = 1, 2"},
      {"var a int, b = 1", "var a int, b = 1"},
      {"const c = 1", "const c  = 1"},
      {"const c float64 = 1.5", "const c float64 = 1.5"},
      {"a, b := f()", "a, b := f()"},
      {"a, b = 1, 2", "var a, b = 1, 2"},
      {"_, b := f()", "_, b := f()"},
      {"x := 1; y = 2", "x := 1\ny = 2"},
      {"_ = f()", "_ = f()"},
      {"x += 1; x </= 2; x **= 3", "x += 1\nx </= 2\nx **= 3"},
      {"p.x = 5", "p.x = 5"},
      {"p.q.x = 5", "(p . q).x = 5"},
      {"arr[i] = v", "arr[i] = v"},
      {"arr[i]++", "((arr[i])++)"},
      {"arr[i].push(1)", "((arr[i]) . push)(1)"},
      {"arr[i](y)", "(arr[i])(y)"},
      {"fmt.Println(a, b)", "fmt.Println(a, b)"},
      {"fmt.Print()", "fmt.Print()"},
      {"f := fmt.Println", "f := (fmt . Println)"},
      {"fmt.Printf(\"%d\", 1)", "(fmt . Printf)(\"%d\", 1)"},
      {"return\n", "return"},
      {"return a, b", "return a, b"},
      {"return (a, b)", "return a, b"},
      {"return x;", "return x"},
      {"defer f()", "defer f()"},
      {"defer x", "defer x"},
      {"import math, \"./lib\" as l", "import math, ./lib as l"},
      {"import strings as _", "import strings as _"},
      {"type Point struct { x int; y float64 }", "type Point struct { x int; y float64 }"},
      {"type Point struct {\n  name string\n  age int\n}",
       "type Point struct { name string; age int }"},
      {"type Empty struct {}", "type Empty struct {  }"},
      {"type ID int", "type ID int"},
      {"var p geo.Point", "var p geo.Point = <nil value>"},
      {"var m map[string]function(int) bool", "var m map[string]function(int) bool = <nil value>"},
      {"var f function(int) (int, error)", "var f function(int) (int, error) = <nil value>"},
      {"var f function()", "var f function() = <nil value>"},
      {"break; continue", "break\ncontinue"},
      {"x := match v { 1 => 10, n if n > 10 => 20 }",
       "x := match v { 1 => 10, n if (n > 10) => 20 }"},
  });
}

// Statements inside a block print with nothing between them, so `{ a; b }` gives `{ab}`. A loop
// with only a condition is the three-part loop with its first and last parts absent, printed as
// `<nil>`. `func` and `function` both open a declaration and print as `function`.
TEST(ParserTest, BlocksAndControlFlow) {
  // A line break may stand before the opening brace of an `if` or a named function, but a method
  // does not allow it, as FunctionsAndTypes shows. Match arms may be separated by a comma or by a
  // line break; two arms on one line need the comma. A return list with one entry, `(int,)`,
  // prints as plain `int`, and an empty one prints nothing.
  ExpectTrees({
      {"if x { y }", "if x {y}"},
      {"if x\n{ y }", "if x {y}"},
      {"if a { } else if b { } else { }", "if a {} else if b {} else {}"},
      {"switch v { case 1, 2 { a() } default { b() } }",
       "switch v { case 1, 2 {a()} default {b()} }"},
      {"switch v {\ncase 1, 2 {\na()\n}\ndefault {\nb()\n}\n}",
       "switch v { case 1, 2 {a()} default {b()} }"},
      {"switch v {\ncase 1 {\n}\n}", "switch v { case 1 {} }"},
      {"for i := 0; i < 3; i++ { }", "for i := 0; (i < 3); (i++) {}"},
      {"for k, v in m { }", "for k, v in m {}"},
      {"for x in xs { f(x) }", "for x in xs {f(x)}"},
      {"for x < 3 { }", "for <nil>; (x < 3); <nil> {}"},
      {"{}", "{}"},
      {"{\n\n}", "{}"},
      {"{ a; b }", "{ab}"},
      {"function run() { }", "function run() {}"},
      {"function main()\n{ }", "function main() {}"},
      {"func add(a int, b int) int { return a + b }",
       "function add(a int, b int) int {return (a + b)}"},
      {"function pair() (int, string) { }", "function pair() (int, string) {}"},
      {"function f() () { }", "function f() {}"},
      {"function f(a, b int,) (int,) { }", "function f(a, b int) int {}"},
      {"function greet(times int = 3) { }", "function greet(times int = 3) {}"},
      {"function id<T>(x T) T { return x }", "function id<T>(x T) T {return x}"},
      {"function (p Point) area() float64 { }", "function (p Point) area() float64 {}"},
      {"x := match v {\n  1 => 10,\n  2 => 20,\n  _ => 0,\n}",
       "x := match v { 1 => 10, 2 => 20, _ => 0 }"},
      {"x := match v {\n  1 => 10\n  2 => 20\n}", "x := match v { 1 => 10, 2 => 20 }"},
      {"x := match p { (a, b) => a + b, [first, _] => first, (a, (b, c)) => c, \"s\" => 1, "
       "1.5 => 2, true => 3 }",
       "x := match p { (a, b) => (a + b), [first, _] => first, (a, (b, c)) => c, \"s\" => 1, "
       "1.5 => 2, true => 3 }"},
      {"x := match v { 1 => { } }", "x := match v { 1 => {} }"},
  });
}

// A statement that ends with its own `}` on the same line as the enclosing block's `}` must
// not end that block early.
TEST(ParserTest, InnerClosingBraceDoesNotEndEnclosingBlock) {
  // The statement placed after the braces shows where the outer block ended. In `{ if c { x } }`
  // followed by `y` on a new line, y must print on its own line, outside the braces; in `{ if c {
  // x } y }` it must stay inside. The other rows put different constructs last in a block: a loop,
  // a map or struct literal, an anonymous function, a nested block and a declaration without a
  // value.
  ExpectTrees({
      {"{ if c { x } }\ny", "{if c {x}}\ny"},
      {"{ if c { x } y }", "{if c {x}y}"},
      {"function f() { if c { x } }\ny := 1", "function f() {if c {x}}\ny := 1"},
      {"function f() { for x < 3 { g() } }", "function f() {for <nil>; (x < 3); <nil> {g()}}"},
      {"function f() { m := {1: 2} }", "function f() {m := {1: 2}}"},
      {"function f() { p := Point{x: 1} }", "function f() {p := Point{x: 1}}"},
      {"function f() { g := function() { } }", "function f() {g := function() {}}"},
      {"function f() { { } }", "function f() {{}}"},
      {"function f() { var x int }", "function f() {var x int = <nil value>}"},
      {"switch v { case 1 { if c { x } } default { y } }",
       "switch v { case 1 {if c {x}} default {y} }"},
      {"switch v { case 1 { if c { x } } }\nz", "switch v { case 1 {if c {x}} }\nz"},
  });
}

TEST(ParserTest, PackageHeader) {
  // Line breaks ahead of the header are skipped, even though a file name makes the header
  // compulsory and it has to be the first real token.
  Parsed p = Parse("\n\npackage main\nx := 1\n", "demo.mrv");
  EXPECT_EQ(p.program->PackageName, "main");
  // The program records the very first token, a line break here.
  EXPECT_EQ(p.program->Pos(), (Position{2, 0, InternFilename("demo.mrv")}));
  // The header is kept in PackageName and is not a statement, so Tree() leaves it out and
  // statement indexes start after it.
  EXPECT_EQ(p.Tree(), "x := 1");
  EXPECT_EQ(p.Errors(), "");
  EXPECT_EQ(p.program->String(), "package main\nx := 1");

  // Without a file name a header may still be given, and a semicolon ends it as well as a line
  // break does.
  p = Parse("package main; x := 1");
  EXPECT_EQ(p.program->PackageName, "main");
  EXPECT_EQ(p.Tree(), "x := 1");

  p = Parse("x := 1");  // no file name: the header is optional
  EXPECT_EQ(p.program->PackageName, "");
  EXPECT_EQ(p.Errors(), "");
}

// Owns its text, unlike TreeRow, because some rows are put together at run time from
// std::string(400, '9').
struct ErrorRow {
  std::string src;
  std::string errors;
};

// Compares the whole joined list, so an extra follow-on message fails the row just as a missing
// one does. The tree is not looked at here; the recovery test covers what is left of it. `file`
// applies to every row in the call.
void ExpectErrors(const std::vector<ErrorRow>& rows, std::string_view file = {}) {
  for (const auto& row : rows) {
    Parsed p = Parse(row.src, file);
    EXPECT_EQ(p.Errors(), row.errors) << "source: " << row.src;
  }
}

TEST(ParserErrorTest, ProgramAndExpectations) {
  // A missing header is reported once and parsing carries on. For `package 5` the header fails at
  // the 5, and then `package` itself is tried as the start of an expression, which adds the third
  // message. Without a file name, in the next group, the same text gives only the first.
  ExpectErrors(
      {
          {"x := 1", "first non-comment token must be PACKAGE, got IDENTIFIER at demo.mrv:1:1"},
          {"package 5",
           "expected next token to be IDENTIFIER, got NUMBER instead at demo.mrv:1:9\n"
           "malformed package declaration: expected 'package <name>' at demo.mrv:1:1\n"
           "no prefix parse function for PACKAGE found at demo.mrv:1:1"},
          {"", "first non-comment token must be PACKAGE, got EOF at demo.mrv:1:1"},
          {"package main\nx := a && b",
           "unexpected '&&' at demo.mrv:2:8. Use 'and' for logical AND operations"},
          {"package main\nx := a || b",
           "unexpected '||' at demo.mrv:2:8. Use 'or' for logical OR operations"},
          {"package main\nf(1, 2",
           "expected next token to be RPAREN, got EOF instead at demo.mrv:2:7"},
      },
      "demo.mrv");
  // Columns count from 1: in `x := a && b` the `&&` is at 8. A line break before a comma is
  // accepted after the first argument but not after a later one. In `f(a, b\n, c)` the call ends
  // in an error at 2:1, then the comma and the `)` are each tried as the start of a new statement,
  // while the `c` between them parses quietly.
  ExpectErrors({
      {"x := a && b", "unexpected '&&' at line 1:8. Use 'and' for logical AND operations"},
      {"x := a || b", "unexpected '||' at line 1:8. Use 'or' for logical OR operations"},
      {"package 5", "expected next token to be IDENTIFIER, got NUMBER instead at line 1:9"},
      {"f(a\n, b)", ""},
      {"f(a, b\n, c)",
       "expected next token to be RPAREN, got COMMA instead at line 2:1\n"
       "no prefix parse function for COMMA found at line 2:1\n"
       "no prefix parse function for RPAREN found at line 2:4"},
  });
}

// When a token is missing, the position is that of the token found in its place. For `const c`
// that is the end of input at column 8, one past the seven characters; for `const c, d = 1` it is
// the comma, also at 8.
TEST(ParserErrorTest, Statements) {
  // `_` has a token kind of its own, so `type _ int` fails where an identifier is demanded,
  // although `var _ = f()` and `import strings as _` parse. One failure may leave two messages at
  // the same position, the general expectation and then a specific one, as in the `fmt.` row.
  ExpectErrors({
      {"const c", "const declaration must have a value at line 1:8"},
      {"const c, d = 1", "const declaration must have a value at line 1:8"},
      {"var a, b int 1", "expected '=' after identifiers at line 1:14"},
      {"a, b 1", "expected ':=' or '=' after identifiers at line 1:6"},
      {"fmt.\"Println\"(1)",
       "expected next token to be IDENTIFIER, got STRING instead at line 1:5\n"
       "expected function name after 'fmt.' at line 1:5"},
      {"var 5", "expected next token to be IDENTIFIER, got NUMBER instead at line 1:5"},
      {"var x", "expected type or '=' after variable name, got EOF at line 1:6"},
      {"var x []int = 1", "expected type or '=' after variable name, got LBRACKET at line 1:7"},
      {"var p geo.5", "expected next token to be IDENTIFIER, got NUMBER instead at line 1:11"},
      {"type _ int",
       "expected next token to be IDENTIFIER, got BLANK_IDENTIFIER instead at line 1:6"},
      {"import 5", "expected next token to be IDENTIFIER, got NUMBER instead at line 1:8"},
      {"import a as 5", "expected next token to be IDENTIFIER, got NUMBER instead at line 1:13"},
      {"x = )", "no prefix parse function for RPAREN found at line 1:5"},
      {"return }", "no prefix parse function for RBRACE found at line 1:8"},
  });
}

// A leading 0 means octal, so `09` fails on its 9. 9223372036854775808 is one more than a signed
// 64-bit integer can hold, and four hundred nines exceed the range of a double, whose largest
// value is about 1.8e308.
TEST(ParserErrorTest, Expressions) {
  // Just one line break may stand before `|>`: `x\n|> f` is a pipe, while after an empty line the
  // `|>` starts a statement and fails at 3:1. `func` opens declarations only, so an anonymous
  // function has to be written with `function`. After a broken literal, its leftover commas and
  // closing braces are each reported as well.
  ExpectErrors({
      {"x := 09", "could not parse \"09\" as integer at line 1:6"},
      {"x := 0x", "could not parse \"0x\" as integer at line 1:6"},
      {"x := 9223372036854775808",
       "could not parse \"9223372036854775808\" as integer at line 1:6"},
      {"x := " + std::string(400, '9') + ".0",
       "could not parse \"" + std::string(400, '9') + ".0\" as float at line 1:6"},
      {"x := @", "syntax error: @ at line 1:6"},
      {"x := \"abc", "syntax error: Unterminated string literal at line 1:6"},
      {"x := a |>",
       "no prefix parse function for EOF found at line 1:10\n"
       "expected expression after '|>' at line 1:10"},
      {"x\n\n|> f", "no prefix parse function for PIPE_FORWARD found at line 3:1"},
      {"x := a.5",
       "expected next token to be IDENTIFIER, got NUMBER instead at line 1:8\n"
       "expected identifier after '.' at line 1:8"},
      {"x := do",
       "no prefix parse function for EOF found at line 1:8\n"
       "expected call expression after 'do' at line 1:8"},
      {"x := do x", "'do' must be followed by a function call, e.g., do myFunc() at line 1:9"},
      {"x := xs[]", "expected index or slice inside '[]' at line 1:9"},
      {"y := obj.items[0]", "expected next token to be LBRACE, got EOF instead at line 1:18"},
      {"x := T[]{1}",
       "no prefix parse function for RBRACKET found at line 1:8\n"
       "expected next token to be RBRACKET, got LBRACE instead at line 1:9"},
      {"x := Point{1, 2}",
       "expected field name, got NUMBER at line 1:12\n"
       "no prefix parse function for COMMA found at line 1:13\n"
       "no prefix parse function for RBRACE found at line 1:16"},
      {"x := {1 2}",
       "expected next token to be COLON, got NUMBER instead at line 1:9\n"
       "no prefix parse function for RBRACE found at line 1:10"},
      {"x := {1: 2", "expected next token to be COMMA, got EOF instead at line 1:11"},
      {"f := func(x) { }", "no prefix parse function for FUNC found at line 1:6"},
      {"x := error", "no prefix parse function for ERROR_TYPE found at line 1:6"},
  });
}

// Messages come in the order they were raised, not by position: for `x := ()` the missing arrow at
// column 8 is reported before the hint that points back to the `)` at column 7.
TEST(ParserErrorTest, ParenthesesAndArrows) {
  ExpectErrors({
      {"x := ()",
       "expected next token to be ARROW, got EOF instead at line 1:8\n"
       "unexpected ')' . Did you mean '() =>' for arrow function?"
       " at line 1:7"},
      {"x := (a, b)", "expected next token to be ARROW, got EOF instead at line 1:12"},
      {"x := (a, 1) => a",
       "expected next token to be IDENTIFIER, got NUMBER instead at line 1:10\n"
       "no prefix parse function for RPAREN found at line 1:11\n"
       "no prefix parse function for ARROW found at line 1:13"},
      {"f := x => return x",
       "arrow function expression body cannot use 'return' keyword at :1:11. Use either "
       "'x => expr' or 'x => { return expr; }' syntax at line 1:11"},
  });
  ExpectErrors(
      {
          {"package main\nf := x => return x",
           "arrow function expression body cannot use 'return' keyword at demo.mrv:2:11. Use "
           "either 'x => expr' or 'x => { return expr; }' syntax at demo.mrv:2:11"},
          {"package main\nf := (a, b) => return a",
           "arrow function expression body cannot use 'return' keyword at demo.mrv:2:16. Use "
           "either '(a, b) => expr' or '(a, b) => { return expr; }' syntax at demo.mrv:2:16"},
          {"package main\nf := () => return 1",
           "arrow function expression body cannot use 'return' keyword at demo.mrv:2:12. Use "
           "either '() => expr' or '() => { return expr; }' syntax at demo.mrv:2:12"},
      },
      "demo.mrv");
}

TEST(ParserErrorTest, FunctionsAndTypes) {
  // A failed parameter list stops at the offending token, so a second message often follows when
  // the body's `{` is looked for there. At the start of a statement `function(` opens a method
  // receiver: in `function(x) { }` the x is read as the receiver's name and its type is missing,
  // though the same text after `:=` is an anonymous function. Function types list types alone, so
  // in `function(x int)` x is taken for a type and `int` is unexpected.
  ExpectErrors({
      {"f := function x",
       "expected next token to be LPAREN, got IDENTIFIER instead at line 1:15\n"
       "expected '(' after 'fn' at line 1:15"},
      {"function f(_ int) { }",
       "expected identifier, got BLANK_IDENTIFIER at line 1:12\n"
       "expected next token to be LBRACE, got RPAREN instead at line 1:17"},
      {"function f(a int b) { }",
       "expected ',' or ')' in function parameter list, got IDENTIFIER at line 1:18\n"
       "expected next token to be LBRACE, got RPAREN instead at line 1:19"},
      {"function f<5>() { }", "expected type parameter name, got NUMBER at line 1:12"},
      {"function f<T any>() { }", "expected next token to be GT, got ANY instead at line 1:14"},
      {"var f function(x int)", "expected ',' or ')' in function type, got INT at line 1:18"},
      {"type P struct { 5 int }",
       "expected field name, got NUMBER at line 1:17\n"
       "no prefix parse function for RBRACE found at line 1:23"},
      {"type P struct { x int", "expected next token to be RBRACE, got EOF instead at line 1:23"},
      {"function (p *Point) m() { }", "expected receiver type, got MULTIPLY at line 1:13"},
      {"function (5 Point) m() { }", "expected receiver name, got NUMBER at line 1:11"},
      {"function(x) { }", "expected receiver type, got RPAREN at line 1:11"},
      {"function (p Point) m()\n{ }",
       "expected next token to be LBRACE, got NEWLINE instead at line 2:0"},
      {"var m map[string", "expected next token to be RBRACKET, got EOF instead at line 1:17"},
  });
}

TEST(ParserErrorTest, ControlFlow) {
  // `else` must follow the closing brace on the same line, otherwise it is tried as a new
  // statement. Input that ends with several blocks open gives one message, not one per block:
  // `switch v { case 1 { x` lacks two braces and reports a single one.
  ExpectErrors({
      {"if x { } else y", "expected '{' after 'else' at line 1:10"},
      {"switch v { default x }", "expected '{' after 'default' at line 1:20"},
      {"for _, v in xs { }", "expected next token to be LBRACE, got COMMA instead at line 1:6"},
      {"for k, 5 in m { }", "expected next token to be IDENTIFIER, got NUMBER instead at line 1:8"},
      {"if x { }\nelse { }", "no prefix parse function for ELSE found at line 2:1"},
      // Input that ends inside a block.
      {"{ x", "expected next token to be RBRACE, got EOF instead at line 1:4"},
      {"if x {\n  y()\n", "expected next token to be RBRACE, got EOF instead at line 3:1"},
      {"func f() {", "expected next token to be RBRACE, got EOF instead at line 1:11"},
      {"switch v { case 1 { x }", "expected next token to be RBRACE, got EOF instead at line 1:24"},
      {"switch v { case 1 { x", "expected next token to be RBRACE, got EOF instead at line 1:22"},
      {"{ { x }", "expected next token to be RBRACE, got EOF instead at line 1:8"},
  });
}

// In a joined list, text without a position belongs with the line after it: the `unexpected token
// in pattern` line has none, and the position follows on the next.
TEST(ParserErrorTest, Match) {
  // `None` and negative numbers are not accepted as patterns. Once the match has failed, the rest
  // of the line is parsed as statements: for the `None` row the arrow at 21 and the brace at 26
  // are reported, while the 0 between them is a valid expression. With two arms and no comma the
  // position is that of the last value read, the 10 at column 21, not of the stray 2 at 24.
  ExpectErrors({
      {"x := match v { None => 0 }",
       "unexpected token in pattern: NONE\nexpected '}' in match expression at line 1:16\n"
       "no prefix parse function for ARROW found at line 1:21\n"
       "no prefix parse function for RBRACE found at line 1:26"},
      {"x := match v { -1 => 0 }",
       "unexpected token in pattern: MINUS\nexpected '}' in match expression at line 1:16\n"
       "no prefix parse function for ARROW found at line 1:19\n"
       "no prefix parse function for RBRACE found at line 1:24"},
      {"x := match v { 1 => 10 2 => 20 }",
       "expected '}' in match expression at line 1:21\n"
       "no prefix parse function for ARROW found at line 1:26\n"
       "no prefix parse function for RBRACE found at line 1:32"},
      {"x := match v {\n1 => 10\n", "expected '}' in match expression at line 3:1"},
      {"x := match v { 1 => 10", "expected '}' in match expression at line 1:21"},
      {"x := match v { 1 10 }",
       "expected next token to be ARROW, got NUMBER instead at line 1:18\n"
       "expected '}' in match expression at line 1:16\n"
       "no prefix parse function for RBRACE found at line 1:21"},
  });
}

// Two failures with the same wording both stay, in source order; they differ only in their line.
TEST(ParserErrorTest, MessagesKeepOrderAndDuplicates) {
  Parsed p = Parse("x := 09\ny := 09\n");
  EXPECT_EQ(p.Errors(),
            "could not parse \"09\" as integer at line 1:6\n"
            "could not parse \"09\" as integer at line 2:6");
}

TEST(ParserRecoveryTest, ResumesAfterFailedStatements) {
  // A failed statement in mid-line resumes at the next line.
  Parsed p = Parse("var x = (1 + \ny := 2");
  // The failed declaration leaves no placeholder behind, or Tree() would have a line for it.
  EXPECT_EQ(p.Tree(), "y := 2");
  // `var 5` resumes at 5, which is parsed as a statement of its own.
  p = Parse("var 5");
  EXPECT_EQ(p.Tree(), "5");
  // A failing first-line header still lets the statement parse.
  p = Parse("x := 1", "demo.mrv");
  EXPECT_EQ(p.Tree(), "x := 1");
  // Statements that fail inside blocks are left out; the rest stays.
  p = Parse("function f() {\n  const c\n  y := 1\n}");
  // The error inside the body does not end the function: its closing brace is still matched and
  // the later statement kept.
  EXPECT_EQ(p.Tree(), "function f() {y := 1}");
  // An assignment keeps its statement with an absent value.
  p = Parse("x = )");
  // Code that walks a tree after errors must therefore be ready for an assignment without a value.
  EXPECT_EQ(p.Tree(), "x = <nil value>");
}

TEST(ParserShapeTest, NodesFieldsAndPositions) {
  // Each source line holds one statement, so statement s[i] stands on line i + 1. A line added in
  // the middle shifts both the indexes and the expected positions below.
  Parsed p = Parse(
      "foo(1, 2)\n(foo)(1)\nvar a, b int = 1, 2\nfor i := 0; i < 3; i++ { }\n"
      "function id<T>(x T) T { return x }\nvar y T\n"
      "import math, \"./lib\" as l\nx => x\n(a) => a\nf := x => x * 2\n"
      "arr[i] = v\n");
  // ASSERT, because the tests below index into the statements and follow pointers, which would be
  // out of bounds or null after a failed parse.
  ASSERT_EQ(p.Errors(), "");
  auto& s = p.program->Statements;
  ASSERT_EQ(s.size(), 11u);
  // An expression statement of an identifier-led expression records its last token.
  EXPECT_EQ(s[0]->Pos(), (Position{1, 9, {}}));
  // An expression that opens with a parenthesis keeps its first token instead, so this is column 1
  // and not the closing parenthesis.
  EXPECT_EQ(s[1]->Pos(), (Position{2, 1, {}}));

  auto* multi = As<MultipleAssignStatement>(s[2].get());
  ASSERT_NE(multi, nullptr);
  ASSERT_EQ(multi->Types.size(), 2u);
  // Types runs parallel to the names, and a name without a type of its own has a null entry: in
  // `var a, b int` only b carries `int`. Readers of the list must check for null.
  EXPECT_EQ(multi->Types[0], nullptr);
  EXPECT_EQ(SafeString(multi->Types[1].get()), "int");
  EXPECT_FALSE(multi->IsShort);

  auto* loop = As<ForStatement>(s[3].get());
  ASSERT_NE(loop, nullptr);
  // The loop records the token after `for`, the `i` at column 5, not the keyword at column 1.
  EXPECT_EQ(loop->Pos(), (Position{4, 5, {}}));
  auto* init = As<AssignStatement>(loop->Init.get());
  ASSERT_NE(init, nullptr);
  EXPECT_TRUE(init->IsShort);
  auto* update = As<ExpressionStatement>(loop->Update.get());
  ASSERT_NE(update, nullptr);
  EXPECT_NE(As<IncrementExpression>(update->Expr.get()), nullptr);

  auto* fn = As<FunctionStatement>(s[4].get());
  ASSERT_NE(fn, nullptr);
  ASSERT_EQ(fn->TypeParameters.size(), 1u);
  EXPECT_EQ(fn->TypeParameters[0].TokenLiteral(), "T");
  // Whether a type name is generic is settled while parsing, from the `<T>` list read just before,
  // and it holds for parameters and return types alike.
  EXPECT_EQ(fn->Parameters[0].Type->Kind(), NodeKind::kGenericType);
  EXPECT_EQ(fn->ReturnTypes[0]->Kind(), NodeKind::kGenericType);
  // After the function body T is an ordinary name again.
  auto* var = As<VarStatement>(s[5].get());
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->Type->Kind(), NodeKind::kSimpleType);

  auto* imp = As<ImportStatement>(s[6].get());
  ASSERT_NE(imp, nullptr);
  ASSERT_EQ(imp->Modules.size(), 2u);
  // A module given as a path is stored without its quotes, while its position is that of the
  // opening quote at column 14.
  EXPECT_EQ(imp->Modules[1]->Name->Value, "./lib");
  EXPECT_EQ(imp->Modules[1]->Alias->Value, "l");
  EXPECT_EQ(imp->Modules[1]->Pos, (Position{7, 14, {}}));

  // One-parameter arrow functions record the parameter; parenthesised ones the `=>`.
  auto* a1 = As<ExpressionStatement>(s[7].get());
  EXPECT_EQ(a1->Expr->Pos(), (Position{8, 1, {}}));
  auto* a2 = As<ExpressionStatement>(s[8].get());
  EXPECT_EQ(a2->Expr->Pos(), (Position{9, 5, {}}));

  auto* idx = As<IndexAssignStatement>(s[10].get());
  ASSERT_NE(idx, nullptr);
  EXPECT_EQ(idx->Pos(), (Position{11, 1, {}}));

  // Kept in a new variable, as is the next one, so that the earlier tree and the pointers into it
  // stay alive.
  Parsed q = Parse("package main\nfunction (p Point) area() float64 { }", "shape.mrv");
  auto* method = As<MethodStatement>(q.program->Statements[0].get());
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->Receiver->Type->Kind(), NodeKind::kSimpleType);
  // The receiver's position is that of its type, `Point` at column 13, not of its name at 11.
  EXPECT_EQ(method->Receiver->Pos.String(), "shape.mrv:2:13");
  EXPECT_EQ(method->Pos().String(), "shape.mrv:2:1");

  Parsed r = Parse("p.x = 5\nx := {1: 2, 1: 3}\n");
  auto* field = As<FieldAssignment>(r.program->Statements[0].get());
  ASSERT_NE(field, nullptr);
  // A field assignment records its value, the 5 at column 7, whereas the index assignment above
  // records the start of its target.
  EXPECT_EQ(field->Pos(), (Position{1, 7, {}}));
  auto* map = As<MapLiteral>(As<AssignStatement>(r.program->Statements[1].get())->Value.get());
  ASSERT_NE(map, nullptr);
  // Equal keys in a map literal are both kept in the tree, unlike a field repeated in a struct
  // literal, where the later value replaces the earlier.
  EXPECT_EQ(map->Pairs.size(), 2u);
}

// Giving another token a precedence changes the size and fails here, a reminder to add a matching
// row to the Precedence test.
TEST(ParserTest, PrecedenceTableHasTwentyEightEntries) {
  EXPECT_EQ(PrecedenceTableSize(), 28);
  // `||` has a rank although using it is an error that suggests `or`. `=` ranks lowest because
  // assignment is parsed as a statement, not as an operator inside an expression.
  EXPECT_EQ(PrecedenceOf(TokenType::kDoubleOr), kLogical);
  EXPECT_EQ(PrecedenceOf(TokenType::kAssign), kLowest);
  EXPECT_EQ(PrecedenceOf(TokenType::kLbracket), kIndex);
}

TEST(ParserTraceTest, DebugLogRecordsStepsStatementsAndErrors) {
  namespace trace = term::trace;
  const std::string path = testing::TempDir() + "/parser_trace_test.log";
  // Tracing is state shared by the whole process. It is switched on before Init opens the log and
  // before the parser is made, since the first expected lines come from Parser::New.
  trace::SetEnabled(true);
  ASSERT_TRUE(trace::Init(path).has_value());
  Parse("x := 1\ny := 09\n");
  // Closed before the file is read, so that everything written is on disk, and then switched off
  // so that later tests do not trace.
  trace::Close();
  trace::SetEnabled(false);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  // Each text is searched for in the whole log, so the order of the list is not checked. Before
  // the first advance the current token is still a default one, and since kind 0 is NUMBER it
  // shows as `NUMBER ''`. The count of 2 statements includes the second, whose value could not be
  // parsed.
  for (const char* want : {
           "] [FUNCTION_ENTER] \u2192 parser.New",
           "] [STEP]   Creating new parser",
           "Registering prefix and infix parse functions complete",
           "Reading initial tokens",
           "Advancing tokens - current: NUMBER '' -> next: IDENTIFIER 'x'",
           "After advance - current: IDENTIFIER 'x', peek: SHORT_ASSIGN ':='",
           "Parser created successfully - curToken: IDENTIFIER, peekToken: SHORT_ASSIGN",
           "\u2192 parser.ParseProgram",
           "Starting to parse program",
           "Created empty program, starting statement parsing loop",
           "=== Parsing statement 1 - current token: IDENTIFIER 'x' ===",
           "\u2192 parser.parseStatement(IDENTIFIER, x)",
           "Determining statement type for token: IDENTIFIER 'x'",
           "] [AST] ",
           "STATEMENT_PARSED: Statement [1, x := 1]",
           "Consuming statement terminator: NEWLINE",
           "=== Parsing statement 2 - current token: IDENTIFIER 'y' ===",
           "Program parsing complete - parsed 2 statements",
           "] [ERROR] ",
           "PARSER: Parser has 1 errors",
           "PARSER: Error 1: could not parse \"09\" as integer at line 2:6",
           "\u2190 parser.ParseProgram (took ",
       }) {
    EXPECT_NE(log.find(want), std::string::npos) << want;
  }
}

}  // namespace
}  // namespace morvith::syntax
