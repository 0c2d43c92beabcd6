// Declarations, assignments, control flow, calls and their errors, and the faults the
// interpreter mends: swapping assignments, nested-block defers, float equality in switch and
// match, unbounded recursion and values that hold themselves.
#include <gtest/gtest.h>

#include "base/stack_guard.h"
#include "unit/interp/interp_support.h"

namespace morvith::interp::testing {
namespace {

// Each row is a whole program in its own root scope, and its last statement gives the result. A
// plain assignment in a block reaches the outer variable, while `var` in a block makes a new one:
// `{ x = 2 }` leaves 2 behind, `{ var x = 2 }` leaves the outer 1.
TEST(StatementsTest, ResultsAndErrors) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // Some rows pin down pairs that are easy to mix up. `x++` yields the value before the step and
  // `++x` the one after, so x = 5 gives [6, 5, 7]. Reading an array outside its bounds is an
  // error, but slice bounds are clamped, so [-5:100] gives the whole array and [2:1] an empty one.
  // A slice is a copy, and string slices count characters, not bytes: the two-byte é is one
  // position. A missing map key gives None. Outside a loop `continue` is an error, while `break`
  // has no effect on the next statement.
  const std::vector<Case> cases = {
      // Declarations and assignment.
      {"var x int\nx", "0"},
      {"var s string\ns + \"!\"", "!"},
      {"var b bool\nb", "false"},
      {"var f float32\nf", "0"},
      {"var m map[string]int\nm", "None"},
      {"x := 1\n{ x = 2 }\nx", "2"},
      {"x := 1\n{ var x = 2 }\nx", "1"},
      {"y = 5\ny", "5"},
      {"const c = 1\nc = 2", "ERROR: cannot assign to const variable 'c'"},
      {"const c = 1\n{ var c = 3\n c = 4 }\nc", "1"},
      {"var x int = \"a\"",
       "ERROR: variable 'x' type mismatch: cannot assign STRING to int\n  suggestion: use integer "
       "literal or convert 'a' to int"},
      {"x := 1\nx += \"a\"", "ERROR: type mismatch: INTEGER + STRING"},
      {"s := \"a\"\ns += \"b\"\ns", "ab"},
      {"z += 1", "undefined variable: z"},
      {"x := 9223372036854775807\nx++\nx", "-9223372036854775808"},
      {"x := 5\ny := x++\n[x, y, ++x]", "[6, 5, 7]"},
      {"x := 1.5\nx++", "increment/decrement requires integer, got FLOAT64"},
      {"a := [1]\na[0]++", "increment/decrement only supported on variables"},
      // Multiple assignment evaluates every value first, then assigns.
      {"a := 1\nb := 2\na, b = b, a\n[a, b]", "[2, 1]"},
      {"a, b := 1\n[a, b]", "[1, None]"},
      {"func two() { return 1, 2 }\na, b, c := two()", "ERROR: assignment mismatch: 3 variables, 2 values"},
      {"a := 0\n{ a, b := 5, 6 }\na", "5"},
      {"a := 0\n{ a, b = 7, 8 }\na", "7"},
      {"const k = 1\nk, j := 2, 3", "ERROR: cannot assign to const variable 'k'"},
      // Control flow.
      {"r := 0\nfor i := 0; i < 3; i++ { r += i }\nr", "3"},
      {"for i := 0; i < 3; i++ { if i == 2 { continue } }", "None"},
      {"r := []\nfor x in [1, 2, 3] { if x == 2 { break }\n r = append(r, x) }\nr", "[1]"},
      {"for a, b, c in [1] {}", "ERROR: array iteration supports 1 or 2 identifiers, got 3"},
      {"for x in \"abc\" {}", "ERROR: for..in loop requires an array or map, got STRING"},
      {"continue", "'continue' not within a loop"},
      {"break\n5", "5"},
      {"r := 0\nfor i := 0; i < 3; i++ { switch i { case 1 { continue } }\n r += i }\nr", "2"},
      {"switch 3 { case 1 { 10 } }", "None"},
      {"if 0.0 { 1 } else { 2 }", "1"},
      {"if \"\" { 1 } else { 2 }", "2"},
      // Floats that `==` finds equal are equal in switch and match too.
      {"switch 0.5 + 0.25 { case 0.75 { \"hit\" } default { \"miss\" } }", "hit"},
      {"match 1.5 { 1.5 => \"hit\", _ => \"miss\" }", "hit"},
      {"match 1 { 1.0 => \"float\", _ => \"other\" }", "other"},
      // Calls.
      {"func f(a, b) { a }\nf(1, 2, 3)", "ERROR: wrong number of arguments: got=3, want=2"},
      {"func f(a, b) { a }\nf(1)", "ERROR: missing argument for parameter 'b'"},
      {"d := 10\nfunc f(a, b = d) { b }\nf(1)", "10"},
      {"func f(n int) { n }\nf(2.5)",
       "ERROR: parameter 'n' type mismatch: expected int, got FLOAT64\n  suggestion: consider "
       "explicit type conversion from float64 to int"},
      {"func f(n float64) { n }\nf(2)", "2"},
      {"func f(n uint) { n }\nf(2)",
       "ERROR: parameter 'n' type mismatch: expected uint, got INTEGER\n  suggestion: consider "
       "explicit type conversion from int to uint"},
      {"func f(g function()) { 1 }\nf(len)",
       "ERROR: parameter 'g' type mismatch: expected function(), got BUILTIN"},
      {"func f() { }\nx := f()\nx", "None"},
      {"x := 5\nx()", "ERROR: not a function: *interp.Integer"},
      {"return 1", "top-level return is not allowed"},
      {"func f() { if true { return 1, 2 } }\nx, y := f()\n[x, y]", "[1, 2]"},
      {"func f() { if true { return 1, 2 } }\nf()", "None"},
      {"func two() { return 1, 2 }\nvar x = two()",
       "cannot assign tuple to single variable 'x'. Functions that can fail return (result, "
       "error). Use multiple assignment: 'var x, err = two()'"},
      {"func two() { return 1, 2 }\nx := two()",
       "cannot assign tuple to single variable 'x'. Functions that can fail return (result, "
       "error). Use multiple assignment: 'x, err := two()'"},
      {"func two() { return 1, 2 }\n_ = two()\n7", "7"},
      // Indexing and slicing.
      {"[1, 2, 3][3]", "ERROR: index out of bounds: 3"},
      {"[1, 2, 3][-1]", "ERROR: index out of bounds: -1"},
      {"[1][\"a\"]", "ERROR: index operator not supported: ARRAY"},
      {"\"abc\"[0]", "ERROR: index operator not supported: STRING"},
      {"m := {\"a\": 1}\nm[\"b\"]", "None"},
      {"m := {\"a\": 1}\nm[{}]", "ERROR: unusable as map key: *interp.Map"},
      {"\"h\xc3\xa9llo\"[1:3]", "\xc3\xa9l"},
      {"[1, 2, 3][2:1]", "[]"},
      {"[1, 2, 3][-5:100]", "[1, 2, 3]"},
      {"[1, 2][1.5:]", "ERROR: slice start index must be an integer, got *interp.Float64"},
      {"a := [1, 2]\nb := a[:]\nb[0] = 9\na", "[1, 2]"},
      {"a := [1]\na[1] = 2", "ERROR: array index out of range [1] with length 1"},
      {"a := [1]\na.x = 2", "ERROR: field assignment not supported for *interp.Array"},
      {"m := {}\nm[{}] = 1", "ERROR: map index is not hashable: *interp.Map"},
      // Errors of error values and unknown names.
      {"undefined", "identifier not found: undefined"},
      {"[undefined][0]", "identifier not found: undefined"},
  };
  for (const Case& c : cases) {
    Value v = Eval(c.source);
    // Inspect puts "ERROR: " before an error without a stack trace. A traced error is replaced by
    // its bare message below, so the prefix in a row also states whether a trace is expected.
    std::string got = Inspect(v);
    // Errors with a stack trace are compared by their message.
    if (const Error* e = AsError(v); e && !e->Trace().empty()) got = e->Message();
    EXPECT_EQ(got, c.expected) << c.source;
  }
}

// Deferred calls belong to the function, not to the block that registers them, and run last in,
// first out. They are registered as 1, 10, 11, 20; the body then logs 0, and the calls follow as
// 20, 11, 10, 1. In the second script len(log) is taken before the deferred call appends, so r is
// 0 although log ends as [1].
TEST(StatementsTest, DefersInNestedBlocksRunWhenTheFunctionReturns) {
  EXPECT_EQ(Show("log := []\n"
                "func note(x) { log = append(log, x) }\n"
                "func f() {\n"
                "  defer note(1)\n"
                "  for i := 0; i < 2; i++ { defer note(10 + i) }\n"
                "  if true { defer note(20) }\n"
                "  note(0)\n"
                "}\n"
                "f()\nlog"),
            "[0, 20, 11, 10, 1]");
  // A return inside a nested block runs them too, before its values leave.
  EXPECT_EQ(Show("log := []\n"
                "func note(x) { log = append(log, x) }\n"
                "func f() { if true { defer note(1)\n return len(log) } }\n"
                "r := f()\n[r, log]"),
            "[0, [1]]");
}

// Where the failure surfaces depends on how the body ended: normally, with an error of its own, or
// through a return statement. Each way has its own message.
TEST(StatementsTest, DeferredCallFailures) {
  // One failing deferred call turns a successful call into a failed one.
  Value v = Eval("func bad() { return 1 / 0 }\nfunc f() { defer bad()\n 5 }\nf()");
  ASSERT_TRUE(IsError(v));
  // Exactly 37 characters, up to the space after the line break, are compared; the description of
  // the failure that follows is left open.
  EXPECT_EQ(Inspect(v).substr(0, 37), "MULTIPLE DEFER ERRORS (1 failures):\n ");
  // A failing body keeps its error and counts the failed deferred calls.
  EXPECT_EQ(ErrorOf("func bad() { return 1 / 0 }\nfunc f() { defer bad()\n [][1] }\nf()"),
            "function failed: index out of bounds: 1; additionally, 1 deferred calls failed");
  // A return statement reports them itself.
  EXPECT_EQ(ErrorOf("func bad() { return 1 / 0 }\nfunc f() { defer bad()\n return 1 }\nf()")
                .substr(0, 50),
            "return statement executed but 1 deferred calls fai");
  // Limits on registration.
  EXPECT_EQ(ErrorOf("func g() {}\nfunc f() { for i := 0; i < 11; i++ { defer g() } }\nf()"),
            "potential infinite recursion detected: function appears 10 times in defer stack");
  // Here the deferred function is handed itself as an argument, which is refused when the defer
  // statement runs, before any call is made.
  EXPECT_EQ(ErrorOf("func g(x) {}\nfunc f() { defer g(g) }\nf()"),
            "potential circular reference detected in deferred call arguments");
  // The operand must be a call in the source, so 42 fails on its syntax node. In the next case x()
  // is a call, but x holds an integer, so it fails on the value instead.
  EXPECT_EQ(ErrorOf("func f() { defer 42 }\nf()"),
            "defer statement must contain a function call, got *ast.IntegerLiteral");
  EXPECT_EQ(ErrorOf("x := 1\nfunc f() { defer x() }\nf()"),
            "defer statement requires a callable function, got *interp.Integer");
  // Arguments are fixed when the defer statement runs.
  EXPECT_EQ(Show("log := []\nfunc note(x) { log = append(log, x) }\n"
                "func f() { v := 1\n defer note(v)\n v = 2 }\nf()\nlog"),
            "[1]");
}

// The loops defer math.Abs because a script function would be refused after ten registrations, as
// in the test above, long before the limit of 1000 is reached.
TEST(StatementsTest, DeferLimitOfPendingCalls) {
  // 1000 registrations register (each `math.Abs` is a callee of its own); the 1001st is
  // refused. The 1000 pending ones then exceed the pressure limit, so none of them runs.
  EXPECT_EQ(ErrorOf("import \"math\"\nfunc f() { for i := 0; i < 1001; i++ { defer math.Abs(1) } }\nf()"),
            "function failed: defer stack overflow: maximum 1000 deferred calls exceeded; "
            "additionally, 1 deferred calls failed");
  // 499 pending calls and one frame above the bottom still run.
  EXPECT_EQ(ErrorOf("import \"math\"\nfunc f() { for i := 0; i < 498; i++ { defer math.Abs(1) } }\nf()"),
            "no error: None");
}

TEST(StatementsTest, UnboundedRecursionIsAnError) {
  // This runs on the test's ordinary stack, so the depth check has to stop the recursion before
  // the native stack runs out.
  EXPECT_EQ(ErrorOf("func f(n) { return f(n + 1) }\nf(0)"), "maximum recursion depth exceeded");
  // Deep but bounded recursion works on the large stack the program runs on.
  std::string deep;
  // The result leaves through the captured string, since the lambda itself returns only a status
  // number.
  base::RunWithLargeStack([&] {
    deep = Show("func f(n) { if n == 0 { return 0 }\n return 1 + f(n - 1) }\nf(2000)");
    return 0;
  });
  // Each of the 2000 levels adds one to the 0 at the bottom, so a lost or repeated level would
  // change the number.
  EXPECT_EQ(deep, "2000");
}

// A container met again inside itself prints as [...] or {...}, which ends the walk. The last
// script uses such an array as a map key, so computing the key has to end as well.
TEST(StatementsTest, ValuesThatHoldThemselvesPrint) {
  EXPECT_EQ(Show("a := [1]\na[0] = a\na"), "[[...]]");
  EXPECT_EQ(Show("m := {}\nm[\"self\"] = m\nm"), "{self: {...}}");
  EXPECT_EQ(Show("a := [1]\na[0] = a\nm := {}\nm[a] = 1\nlen(m)"), "1");
}

TEST(StatementsTest, MapKeysCompareStructurally) {
  // Fractions count in keys: if 1.5, 1.7 and 1.0 were cut to integers, all three would land on the
  // same entry.
  EXPECT_EQ(Show("m := {}\nm[1.5] = \"a\"\nm[1.7] = \"b\"\nm[1.0] = \"c\"\n[len(m), m[1.5], m[1.7]]"),
            "[3, a, b]");
  // Joined without a separator, both arrays would read 123 and share one entry; they must stay
  // apart.
  EXPECT_EQ(Show("m := {}\nm[[1, 23]] = 1\nm[[12, 3]] = 2\n[len(m), m[[1, 23]], m[[12, 3]]]"),
            "[2, 1, 2]");
  // Keys are stricter than `==`: 1 == 1.0 is true, yet the integer and the float are two entries.
  EXPECT_EQ(Show("m := {}\nm[1] = \"int\"\nm[1.0] = \"float\"\nlen(m)"), "2");
  // The order in which fields are written does not matter, so the second assignment replaces the
  // first: one entry with the value 2.
  EXPECT_EQ(Show("type P struct { x int\n y int }\nm := {}\nm[P{x: 1, y: 2}] = 1\n"
                "m[P{y: 2, x: 1}] = 2\n[len(m), m[P{x: 1, y: 2}]]"),
            "[1, 2]");
}

TEST(StatementsTest, Matching) {
  // A bare name matches anything and binds it, so the first arm wins over the literal 1 and gives
  // 1 + 1.
  EXPECT_EQ(Show("match 1 { x => x + 1, 1 => 0 }"), "2");
  EXPECT_EQ(ErrorOf("match 5 { 1 => 0 }"), "no pattern matched in match expression");
  EXPECT_EQ(Show("func two() { return 1, 2 }\nmatch two() { (a, b) => a + b, _ => 0 }"), "3");
  // Round brackets match only tuples, so the array skips the first arm. The second has the right
  // shape, but its guard fails with a = 1, and the third yields b = 2.
  EXPECT_EQ(Show("match [1, 2] { (a, b) => 0, [a, b] if a > 5 => 1, [a, b] => b }"), "2");
  // The name bound by the pattern lives only in the arm, so the outer x keeps its 9.
  EXPECT_EQ(Show("x := 9\nmatch 1 { x => x }\nx"), "9");
}

}  // namespace
}  // namespace morvith::interp::testing
