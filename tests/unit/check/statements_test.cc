// Declarations, assignments, function bodies, returns and conditions.
#include "check_support.h"

namespace morvith::check {
namespace {

using testing::runCases;

// Checks statements in short programs: declarations, assignments to one or several names, index
// and field targets, returns and conditions. Each case pairs source text with its expected
// findings, whose lines are one greater than in the text. Later statements in a case often probe
// what an earlier one left behind, since a mismatch prints the type a name has been given. An
// empty list is an assertion too: that code must pass without a finding.
TEST(StatementChecksTest, Declarations) {
  // A failed declaration keeps its declared type: after var x int = "a", x is int, so y reports
  // [string|int]. The literal 1.5 is float64 and does not fit float32. An empty map fits
  // map[string]int and None fits error, but a map does not fit Point.
  runCases({
      {"var x int = \"a\"\nvar y string = x",
       {"2:1 variable 'x' type mismatch [int|string] {use integer literal or convert string to "
        "int}",
        "3:1 variable 'y' type mismatch [string|int] {use string literal or string conversion}"}},
      {"var b bool = 1",
       {"2:1 variable 'b' type mismatch [bool|int] {use boolean literal "
        "(true/false)}"}},
      {"const c float32 = 1.5", {"2:1 const 'c' type mismatch [float32|float64]"}},
      {"import json\nvar n int = json.Parse(\"1\")", {"3:1 variable 'n' type mismatch [int|any]"}},
      {"func g(a int) int { return a }\nvar h function(int) int = g\nvar m2 = {}\n"
       "var m map[string]int = m2\nvar e error = None\nvar p Point = {}",
       {"7:1 variable 'p' type mismatch [Point|map]"}},
      {"var later = early\nvar early = 1", {}},
  });
}

TEST(StatementChecksTest, Assignments) {
  // Functions, imported modules and built-ins such as len are reported as const variables, just
  // like a real const. Assigning to _ still checks the right side. Declaring x again with :=
  // replaces its type, so y string = x passes and x = 2 then fails against string.
  runCases({
      {"const c = 1\nc = 2\nfunc f() {}\nf = 1\nimport math\nmath = 1\nlen = 2",
       {"3:1 cannot assign to const variable 'c'", "5:1 cannot assign to const variable 'f'",
        "7:1 cannot assign to const variable 'math'", "8:1 cannot assign to const variable 'len'"}},
      {"y = 1\n_ = zz", {"2:1 undefined variable: y", "3:5 undefined variable: zz"}},
      {"var x int = 1\nx = \"s\"\nx := \"a\"\nvar y string = x\nx = 2",
       {"3:1 variable 'x' type mismatch [int|string] {use integer literal or convert string to "
        "int}",
        "6:1 variable 'x' type mismatch [string|int] {use string literal or string conversion}"}},
  });
}

TEST(StatementChecksTest, SeveralNames) {
  // Three values for two names give no finding themselves, but a and b stay unbound, which shows
  // up at 3:13. In the typed list, b Point = 2 is not reported and b becomes any, while a int =
  // "x" is. With sort, the last name gets type error and the names before it any.
  runCases({
      // Element types of a call with several results.
      {"func f() (int, string) { return 1, \"a\" }\na, err := f()\nvar s int = err",
       {"4:1 variable 's' type mismatch [int|string] {use integer literal or convert string to "
        "int}"}},
      // A "tuple" without element types: second of two names and err are errors.
      {"xs := [2, 1]\na, e := sort(xs)\nvar n int = a\nvar m int = e\nx, y, err := sort(xs)\n"
       "var k int = y\nvar j int = err",
       {"4:1 variable 'n' type mismatch [int|any]", "5:1 variable 'm' type mismatch [int|error]",
        "7:1 variable 'k' type mismatch [int|any]", "8:1 variable 'j' type mismatch [int|error]"}},
      {"a, b := 1, 2, 3\nvar z int = a",
       {"3:13 undefined variable: a", "3:1 variable 'z' type mismatch [int|unknown]"}},
      {"a, _ := 1, \"x\"\nvar s string = a",
       {"3:1 variable 's' type mismatch [string|int] {use string literal or string conversion}"}},
      {"var a int, b Point = 1, 2\nvar c string = b",
       {"3:1 variable 'c' type mismatch [string|any]"}},
      {"var a int, b string = \"x\", \"y\"",
       {"2:1 variable 'a' type mismatch [int|string] {use integer literal or convert string to "
        "int}"}},
  });
}

TEST(StatementChecksTest, IndexAndFieldAssignments) {
  // The element type comes from the literal: arr holds int, so "x" is refused at the value's
  // position 3:10. An empty array takes a string value but still needs an integer index. Field
  // assignment passes for the undeclared Point and for the module os, and fails for int.
  runCases({
      {"arr := [1, 2]\narr[0] = \"x\"\narr[\"k\"] = 1\ns := \"abc\"\ns[0] = \"x\"\nm := {}\n"
       "m[\"k\"] = [1]\nys := []\nys[\"k\"] = \"v\"",
       {"3:10 array element type mismatch [int|string] {use integer literal or convert string "
        "to int}",
        "4:5 array index must be integer [int|string]",
        "6:1 index assignment on non-indexable type [array or map|string]",
        "10:4 array index must be integer [int|string]"}},
      {"n := 1\nn.x = 1\np := Point{x: 1}\np.x = 2\nimport os\nos.y = 3",
       {"3:7 cannot assign to field x on non-struct type int [struct|int]"}},
  });
}

TEST(StatementChecksTest, FunctionsAndReturns) {
  // A return must match the declared results in number and type, so return 1 in q, which declares
  // none, is an error while the bare return in h passes. The untyped x => x is accepted where
  // function(int) int is declared.
  runCases({
      {"func f() int { return 1, 2 }\nfunc g() int { return \"a\" }\nfunc h() {\n  return\n}\n"
       "func k() (int, function(int) int) { return 1, x => x }\nfunc q() { return 1 }",
       {"2:16 return statement mismatch: expected 1 values, got 2",
        "3:16 return value 1 type mismatch [int|string] {use integer literal or convert string "
        "to int}",
        "8:12 return statement mismatch: expected 0 values, got 1"}},
      // Parameters are bound inside the body only; untyped ones are "any".
      {"func f(a int, b) { var s string = a\nvar t int = b }\nvar u = a",
       {"2:20 variable 's' type mismatch [string|int] {use string literal or string conversion}",
        "3:1 variable 't' type mismatch [int|any]", "4:9 undefined variable: a"}},
      // A nested function is known in its whole enclosing body.
      {"func outer() {\n  inner(\"a\")\n  if true { func inner(a int) {} }\n}",
       {"3:8 argument 1 type mismatch [int|string] {use integer literal or convert string to "
        "int}"}},
  });
}

TEST(StatementChecksTest, TopLevelReturn) {
  // The third field, true, allows a top-level return as an exit code, where a bare return and an
  // integer pass. Without it the return is reported as outside a function. The undefined zz gets
  // no finding of its own in either case that returns it.
  runCases({
      {"return 0", {}, true},
      {"return\n", {}, true},
      {"return \"done\"",
       {"2:1 top-level return must be an integer exit code [int|string] {use an integer between "
        "0 and 255 for the exit status}"},
       true},
      {"return 1, zz",
       {"2:1 top-level return supports only single integer exit code, got 2 values"},
       true},
      {"return zz", {"2:1 return statement outside function"}},
  });
}

TEST(StatementChecksTest, Conditions) {
  // The loop variable i is still known after its loop, so j reports [string|int] rather than an
  // undefined name. A bad condition is reported at the condition itself, as in 4:21 for the else
  // if, not at the start of the statement.
  runCases({
      {"if 1 { }\nelse_ok := true\nif else_ok { } else if \"s\" { }",
       {"2:1 if condition must be boolean [bool|int]",
        "4:21 if condition must be boolean [bool|string]"}},
      {"for i := 0; i < 3; i++ { }\nvar j string = i\nfor 1 { }",
       {"3:1 variable 'j' type mismatch [string|int] {use string literal or string conversion}",
        "4:5 for condition must be boolean [bool|int]"}},
      // Loops over collections, switches, methods, defer and compound assignments are skipped.
      {"for x in [1] { var q int = \"a\" }\nswitch 1 { case 1 { var r int = \"b\" } }\n"
       "type P struct { x int }\nfunc (p P) m() { var s int = \"c\" }\ndefer zz()\nw += 1",
       {}},
  });
}

}  // namespace
}  // namespace morvith::check
