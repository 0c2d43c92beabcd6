// Match expressions: pattern fit, arm scopes, guards and the two warnings.
#include "check_support.h"

namespace morvith::check {
namespace {

using testing::runCases;

// Checks match expressions from pattern fit through guards and arm bodies to the type of the whole
// expression. Findings are listed in reporting order, so in the ws case 3:37 from an arm body
// precedes 3:6 for the match itself. Warnings share one list with errors and differ by their
// WARNING: prefix.
TEST(MatchChecksTest, PatternsGuardsAndWarnings) {
  // A name bound in an arm is visible in its guard and body but not after the match, hence 4:9 for
  // k. Even with its guard, that arm draws no exhaustiveness warning. Arms of 1, 2.5 and 3 give
  // int, the first arm's type, while 2.5 and "x" draw a warning and give any.
  runCases({
      {"n := 1\nvar r int = match n { 1 => \"a\", 2 => \"b\", _ => \"c\" }",
       {"3:1 variable 'r' type mismatch [int|string] {use integer literal or convert string to "
        "int}"}},
      {"n := 1\nr := match n { 1 => \"a\", 2 => \"b\" }",
       {"3:6 WARNING: match expression may not be exhaustive, consider adding a wildcard pattern "
        "(_)"}},
      {"n := 1\nr := match n { k if k > 1 => k, 1 => 2 }\nvar s = k",
       {"4:9 undefined variable: k"}},
      {"n := 1\nr := match n { \"a\" => zz, (a, b) => a, k if 1 => k, _ => 2 }",
       {"3:16 pattern in match arm 1 is incompatible with match value type [int|pattern]",
        "3:27 pattern in match arm 2 is incompatible with match value type [int|pattern]",
        "3:40 match guard must be boolean [bool|int]"}},
      {"n := 1\nr := match n { 1 => \"a\", _ => 1 }",
       {"3:6 WARNING: match arms return incompatible types"}},
      {"n := 1\nvar r string = match n { 1 => 1, 2 => 2.5, _ => 3 }\n"
       "var s string = match n { 1 => 2.5, _ => \"x\" }",
       {"3:1 variable 'r' type mismatch [string|int] {use string literal or string conversion}",
        "4:16 WARNING: match arms return incompatible types",
        "4:1 variable 's' type mismatch [string|any]"}},
      {"r := match zz { _ => 1 }", {"2:12 undefined variable: zz"}},
      {"ws := [\"a\"]\nr := match ws { [first, _] => first - 1, _ => 0 }\n"
       "v := None\nq := match v { 1 => 1, \"a\" => 2, (x, [y]) => x }",
       {"3:37 invalid string operation: -", "3:6 WARNING: match arms return incompatible types",
        "5:6 WARNING: match expression may not be exhaustive, consider adding a wildcard pattern "
        "(_)",
        "5:6 WARNING: match arms return incompatible types"}},
      {"t := sort([1])\nvar r int = match t { (a, b) => b }",
       {"3:1 variable 'r' type mismatch [int|any]"}},
  });
}

}  // namespace
}  // namespace morvith::check
