// Identifiers, literals, indexing, slicing and operators.
#include "check_support.h"

namespace morvith::check {
namespace {

using testing::runCases;

// Runs short source texts through the type checker and pins the findings for literals, operators,
// indexing, slicing, member access and the do form. Expected positions are one line greater than
// in the case text. Many cases declare a variable with a deliberately wrong type, because the
// mismatch then prints the type inferred for the expression, as in [int|string] for a sliced
// string.
TEST(ExpressionChecksTest, LiteralsIndexAndSlice) {
  // A bad index does not lose the element type: xs["k"] is reported, yet k is still int, as the
  // mismatch on r shows. A string can be sliced but not indexed. Mixing 1 and 2.5 gives float64[],
  // while "a" with 1 gives plain array.
  runCases({
      {"s := \"abc\"\nc := s[0]\nt := s[1:]\nvar u int = t",
       {"3:7 index operation on non-indexable type [array or map|string]",
        "5:1 variable 'u' type mismatch [int|string] {use integer literal or convert string to "
        "int}"}},
      {"xs := [1, 2, 3]\nk := xs[\"k\"]\nvar q string = xs[0]\nvar r string = k",
       {"3:8 array index must be integer [int|string]",
        "4:1 variable 'q' type mismatch [string|int] {use string literal or string conversion}",
        "5:1 variable 'r' type mismatch [string|int] {use string literal or string conversion}"}},
      {"var a int = [\"a\", 1]\nvar b int = []\nvar c int = {\"a\": 1}\nvar d int = [1, 2.5]",
       {"2:1 variable 'a' type mismatch [int|array]", "3:1 variable 'b' type mismatch [int|array]",
        "4:1 variable 'c' type mismatch [int|map]",
        "5:1 variable 'd' type mismatch [int|float64[]]"}},
      {"n := 5\nx := n[1:2]\nxs := [1]\ny := xs[\"a\":true]",
       {"3:7 slice operation on non-sliceable type [array or string|int]",
        "5:9 slice start index must be integer [int|string]",
        "5:13 slice end index must be integer [int|bool]"}},
  });
}

TEST(ExpressionChecksTest, Operators) {
  // The sum x + 1 yields two findings, the undefined name at 5:6 and the operator at 5:8, so an
  // unknown operand does not silence the operator check. No finding is expected for 1 + "a", while
  // "a" - "b" is refused.
  runCases({
      {"a := 1 + \"a\"\nb := \"a\" - \"b\"\nc := true + 1\nd := x + 1\nvar e string = 1 + 2.5",
       {"3:10 invalid string operation: -", "4:11 invalid types for + operation",
        "5:6 undefined variable: x", "5:8 invalid types for + operation",
        "6:1 variable 'e' type mismatch [string|float64]"}},
      {"a := 1 < \"a\"\nb := 1 == \"a\"\nc := 1.5 & 2\nd := 1 & 2.5\ne := -\"a\"\nf := ~1.5\n"
       "g := not 5\nvar h string = 1 </ 2",
       {"2:8 incompatible types for comparison [int|string]",
        "4:10 bitwise & operation requires integer left operand [integer|float64]",
        "5:8 bitwise & operation requires integer right operand [integer|float64]",
        "6:6 unary minus on non-numeric type [|string]",
        "7:6 bitwise NOT requires integer operand [integer|float64]",
        "9:1 variable 'h' type mismatch [string|int] {use string literal or string conversion}"}},
      {"s := \"a\"\ns++\nn := 1\nn--\nb := true\nb--",
       {"3:2 increment requires numeric operand [numeric|string]",
        "7:2 decrement requires numeric operand [numeric|bool]"}},
  });
}

TEST(ExpressionChecksTest, MemberAccessAndDo) {
  // Field access is refused on int and int[], but the map and the undeclared Point pass. The do
  // form checks the call's arguments and itself has type task, so 4:17 is reported before the
  // mismatch at 4:1.
  runCases({
      {"n := 1\na := n.size\nm := {}\nb := m.size\np := Point{}\nc := p.x\nxs := [1]\n"
       "d := xs.length",
       {"3:7 cannot access field size on type int",
        "9:8 cannot access field length on type int[]"}},
      {"func f(a int) {}\nt := do f(1)\nvar u int = do f(\"x\")",
       {"4:17 argument 1 type mismatch [int|string] {use integer literal or convert string to "
        "int}",
        "4:1 variable 'u' type mismatch [int|task]"}},
      {"x := None\nvar y int = x", {"3:1 variable 'y' type mismatch [int|any]"}},
  });
}

}  // namespace
}  // namespace morvith::check
