// Calls against signatures, `append`, method calls and function literals.
#include "check_support.h"

namespace morvith::check {
namespace {

using testing::runCases;

// Findings are compared as a whole list, so a missing, extra or reordered one fails the case.
// Order follows evaluation: the bad argument at 3:17 is reported before the declaration at 3:1
// that uses the call.
TEST(CallChecksTest, Signatures) {
  // A call with a wrong argument still has its declared return type, which is why the first case
  // gives two findings. A default lowers the minimum only when no required parameter follows it:
  // h(a = 1, b, c = 3) needs two arguments, while g(a, b = 2) takes one or two.
  runCases({
      {"func f(a int, b int) int { return a }\nvar r string = f(1, \"a\")",
       {"3:17 argument 2 type mismatch [int|string] {use integer literal or convert string to "
        "int}",
        "3:1 variable 'r' type mismatch [string|int] {use string literal or string conversion}"}},
      {"func g(a int, b int = 2) {}\ng()\ng(1)\ng(1, 2, 3)\nvar n int = g(1)",
       {"3:2 function call too few arguments: expected at least 1, got 0",
        "5:2 function call too many arguments: expected at most 2, got 3",
        "6:1 variable 'n' type mismatch [int|null]"}},
      {"func h(a int = 1, b int, c int = 3) {}\nh(1)",
       {"3:2 function call too few arguments: expected at least 2, got 1"}},
      {"func k(cb function(int) int) {}\nk(x => x)\nk(5)",
       {"4:2 argument 1 type mismatch [function(int) int|int]"}},
      {"nope(zz)\nv := 1\nv()\nimport json\nj := json\nvar w int = j(1)",
       {"2:6 undefined variable: zz", "2:5 undefined identifier: nope",
        "4:2 'v' is not a function (type: int)", "7:1 variable 'w' type mismatch [int|any]"}},
      {"var s int = sleep(\"1\")\nlen(1, 2)",
       {"2:18 argument 1 type mismatch [int|string] {use integer literal or convert string to "
        "int}",
        "2:1 variable 's' type mismatch [int|null]",
        "3:4 function call too many arguments: expected at most 1, got 2"}},
  });
}

TEST(CallChecksTest, Append) {
  // The array [1] has type int[], so later items must be int, and the result stays int[] even
  // after a wrong item. The empty array has no item type, so "a" and 1 can both be added and the
  // result is plain array. A variable holding None has type any and is refused as the first
  // argument.
  runCases({
      {"xs := [1]\nappend(xs)\nappend(5, 1)\nv := None\nappend(v, 1)\n"
       "var r string = append(xs, 1, \"a\")\nys := []\nvar t string = append(ys, \"a\", 1)",
       {"3:7 function call too few arguments: expected at least 2, got 1",
        "4:7 append(): first argument must be an array or typed array [array|int]",
        "6:7 append(): first argument must be an array or typed array [array|any]",
        "7:22 argument 3 type mismatch [int|string] {use integer literal or convert string to "
        "int}",
        "7:1 variable 'r' type mismatch [string|int[]]",
        "9:1 variable 't' type mismatch [string|array]"}},
  });
}

TEST(CallChecksTest, Methods) {
  // Assigning a result to a variable of the wrong type makes the checker reveal the type it
  // inferred, with any where it knows no more. The methods keys, has and size are accepted on a
  // variable set from {}, but keys is refused on one declared as map[string]int.
  runCases({
      {"import fmt\nvar s int = fmt.Sprintf(\"%d\", 1)\nimport arrays\nxs := [1]\n"
       "a, err := arrays.push(xs, 1)\nvar t int = a\nvar u int = err\nimport strings\n"
       "var w int = strings.ToUpper(\"a\")",
       {"3:1 variable 's' type mismatch [int|string] {use integer literal or convert string to "
        "int}",
        "7:1 variable 't' type mismatch [int|array]", "8:1 variable 'u' type mismatch [int|error]",
        "10:1 variable 'w' type mismatch [int|any]"}},
      {"xs := [1]\nxs.push(1)\nm := {}\nvar k int = m.keys()\nvar h string = m.has(1)\n"
       "var z int = m.size()\np := Point{}\nvar q int = p.area()\ng := newGroup()\n"
       "var n string = g.len()",
       {"3:8 cannot call method push on type int[] [struct|int[]]",
        "5:1 variable 'k' type mismatch [int|array]",
        "6:1 variable 'h' type mismatch [string|bool]", "7:1 variable 'z' type mismatch [int|any]",
        "9:1 variable 'q' type mismatch [int|any]",
        "11:1 variable 'n' type mismatch [string|int] {use string literal or string "
        "conversion}"}},
      {"var mm map[string]int = {}\nmm.keys()",
       {"3:8 cannot call method keys on type "
        "map[string]int [struct|map[string]int]"}},
  });
}

TEST(CallChecksTest, FunctionLiterals) {
  // The parameter x is visible only inside its literal, so using it on the next line is undefined.
  // A literal without a declared result may return one value, while a bare return or two values is
  // a finding; a body with no return at all gives none. The type text lists parameter types only
  // when they are declared, hence function(int) beside plain function.
  runCases({
      {"f := x => x + 1\nvar y = x", {"3:9 undefined variable: x"}},
      {"var f int = function(a int, b string) int { return a }\n"
       "var g int = function() { return 1 }",
       {"2:1 variable 'f' type mismatch [int|function(int, string) int]",
        "3:1 variable 'g' type mismatch [int|function]"}},
      {"g := () => {\n  return\n}\nh := (a) => { return a }\nk := function() { return 1, 2 }",
       {"3:3 return statement mismatch: expected 1 values, got 0",
        "6:19 return statement mismatch: expected 1 values, got 2"}},
      {"f := function(a int) { var s string = a }\nvar t int = f",
       {"2:24 variable 's' type mismatch [string|int] {use string literal or string conversion}",
        "3:1 variable 't' type mismatch [int|function(int)]"}},
  });
}

}  // namespace
}  // namespace morvith::check
