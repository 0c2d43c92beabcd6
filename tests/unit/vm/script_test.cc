// Whole scripts through the parser, the compiler and the machine: what `main` returns, or the
// runtime error with its position.
#include "script_support.h"

namespace morvith::vm {
namespace {

using testing::Case;
using testing::RunScript;

// Results are compared in their printed form, so numbers, arrays, structs and errors all go
// through the same string check. 7 / 2 is integer division: 3 plus 1024 prints 1027. In the defer
// case the text after the bar, 21, shows that add("2") ran before add("1").
TEST(ScriptTest, Programs) {
  std::vector<Case> cases = {
      {"arithmetic", "func main() { return 7 / 2 + 2 ** 10 }", "1027"},
      {"recursion",
       "func fib(n) { if n < 2 { return n }\n return fib(n - 1) + fib(n - 2) }\n"
       "func main() { return fib(20) }",
       "6765"},
      {"loops and arrays",
       "func main() {\n var total = 0\n for i in range(10) { total = total + i }\n return total }",
       "45"},
      {"closures share variables",
       "func counter() {\n var n = 0\n var inc = function() { n = n + 1\n return n }\n inc()\n "
       "inc()\n return n }\nfunc main() { return counter() }",
       "2"},
      {"defer runs last-first after the result",
       "var log = \"\"\nfunc add(s) { log = log + s }\n"
       "func f() { defer add(\"1\")\n defer add(\"2\")\n return log }\n"
       "func main() { var r = f()\n return r + \"|\" + log }",
       "|21"},
      {"structs and methods",
       "type Point struct { x int\n y int }\n"
       "func (p Point) sum() { return p.x + p.y }\n"
       "func main() { var p = Point{x: 3, y: 4}\n return p.sum() }",
       "7"},
      {"maps",
       "func main() { var m = {\"a\": 1}\n m[\"b\"] = 2\n return len(m) + m[\"b\"] }", "4"},
      {"sort",
       "func main() { var r, e = sort([3, 1, 2])\n return r }", "[1, 2, 3]"},
      {"for-in over a map",
       "func main() { var m = {\"a\": 1, \"b\": 2}\n var t = 0\n for k, v in m { t = t + v }\n "
       "return t }",
       "3"},
      {"for-in with index",
       "func main() { var t = 0\n for i, v in [1, 2, 3] { t = t + i * v }\n return t }", "8"},
      {"multiple results",
       "func pair() { return 1, 2 }\nfunc main() { var a, b = pair()\n return a - b }", "-1"},
      {"zero-valued struct",
       "type P struct { x int\n name string\n next P }\nfunc main() { var p P\n return p }",
       "P{x: 0, name: , next: None}"},
      {"match on values and arrays",
       "func f(x) { return match x { 1 => \"one\", [a, b] => a + b, _ => \"other\" } }\n"
       "func main() { return [f(1), f([2, 3]), f(\"z\")] }",
       "[one, 5, other]"},
      {"default parameter",
       "func f(a, b = 10) { return a + b }\nfunc main() { return f(1) + f(1, 2) }", "14"},
      {"sortBy with an arrow comparator",
       "func main() { var r, e = sortBy([3, 1, 2], (a, b) => a > b)\n return r }", "[3, 2, 1]"},
      {"init runs before main",
       "var g = 1\nfunc init() { g = g + 5 }\nfunc main() { return g }", "6"},
      {"division by zero",
       "func main() {\n var z = 0\n return 1 / z }",
       "error in main(): runtime error at s.mrv:4:11: division by zero"},
      {"deep recursion",
       "func f(n) { return f(n + 1) }\nfunc main() { return f(0) }",
       "error in main(): runtime error at s.mrv:2:21: call stack overflow: maximum call depth "
       "exceeded"},
  };
  // RunScript hands back parse, compile, load and run errors as strings too, so a broken script
  // shows up as a mismatch that carries its message. Each call builds its own machine, so globals
  // such as g and log start afresh. EXPECT_EQ lets the remaining cases run after a failure.
  for (const auto& c : cases) EXPECT_EQ(RunScript(c.source), c.expected) << c.name;
}

}  // namespace
}  // namespace morvith::vm
