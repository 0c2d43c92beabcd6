// Struct fields, module members and array stores reached through the engine's remembered
// lookups: one instruction site meeting several struct layouts, fields added by assignment,
// module members read repeatedly, and the errors each path keeps.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "script_support.h"

namespace morvith::vm {
namespace {

using testing::Case;
using testing::RunCases;

// Runs whole scripts whose field, method and element accesses meet changing receivers at one place
// in the code, and compares the printed result or error. The two struct types here share the field
// names x and y but keep them in different places: x comes first in A and second in B. A lookup
// remembered for one type and wrongly reused for the other would therefore read another field and
// change the result. The second test repeats the field operations with struct layouts that have no
// number, in child processes.
constexpr const char* kTwoLayouts =
    "type A struct { x int\n y int }\n"
    "type B struct { a int\n x int\n y int }\n";

// Reported lines are one higher than in the script text: `return n.x` stands on the second line of
// its script and is reported as 3:10, where column 10 is the dot. A failed field assignment is
// reported at the assigned value, as in 3:8, but a failed element store at the array, as in 3:2.
// The "error in main()" prefix appears even when the failure lies in a function that main called.
TEST(FieldCacheTest, Scripts) {
  // The numbers are chosen so that a stale lookup shows. In the first script A adds 1 + 2 = 3 and
  // B adds 4 + 3 = 7, giving 373737 over six passes; reading B with A's places would add 5 + 4
  // instead. Kept methods stay bound to the receiver they were read from: `kept` of items[1]
  // returns 4 * 10 = 40 after the loop has moved on, and `keep` still writes to b1. Reading the
  // same map method twice gives two values that do not compare equal.
  RunCases({
      {"one site, two field orders",
       std::string(kTwoLayouts) +
           "func main() { var items = [A{x: 1, y: 2}, B{a: 5, x: 4, y: 3}]\n var t = 0\n"
           " for i in range(6) { var s = items[i % 2]\n t = t * 10 + s.x + s.y }\n return t }",
       "373737"},
      {"one store site, two field orders",
       std::string(kTwoLayouts) +
           "func main() { var items = [A{x: 1, y: 2}, B{a: 5, x: 4, y: 3}]\n"
           " for i in range(4) { var s = items[i % 2]\n s.y = s.y + s.x }\n return items }",
       "[A{x: 1, y: 4}, B{a: 5, x: 4, y: 11}]"},
      {"assignment adds a field at the end",
       std::string(kTwoLayouts) +
           "func main() { var a = A{x: 1, y: 2}\n for i in range(2) { a.w = i }\n return a }",
       "A{x: 1, y: 2, w: 1}"},
      {"missing field after a hit at the same site",
       std::string(kTwoLayouts) +
           "func get(s) { return s.a }\n"
           "func main() { var t = get(B{a: 1, x: 2, y: 3})\n return get(A{x: 1, y: 2}) }",
       "error in main(): runtime error at s.mrv:7:23: struct A has no field or method: a"},
      {"field access on an integer", "func main() { var n = 3\n return n.x }",
       "error in main(): runtime error at s.mrv:3:10: field access not supported on type: INTEGER"},
      {"field assignment on an array", "func main() { var a = [1]\n a.x = 2\n return a }",
       "error in main(): runtime error at s.mrv:3:8: field assignment not supported on type: ARRAY"},
      {"module member read in a loop",
       "import \"math\"\nfunc main() { var t = 0.0\n for i in range(3) { var r, e = math.Sqrt(16.0)\n t = t + r }"
       "\n return t }",
       "12"},
      {"unknown module member, twice",
       "import \"math\"\nfunc f() { return math.Nope }\n"
       "func main() { var r = 0\n for i in range(2) { r = f() }\n return r }",
       "error in main(): runtime error at s.mrv:3:23: undefined: math.Nope"},
      {"map methods of two maps at one site, and a kept method",
       "func main() { var maps = [{\"a\": 1}, {\"b\": 2}]\n var kept = maps[0].has\n var t = \"\"\n"
       " for i in range(4) { var m = maps[i % 2]\n if m.has(\"a\") { t = t + \"a\" } else {"
       " t = t + \"-\" } }\n return [t, kept(\"a\"), kept(\"b\"), kept == maps[0].has] }",
       "[a-a-, true, false, false]"},
      {"builder methods of two builders at one site, and a kept method",
       "import \"strings\"\nfunc main() { var b1, e1 = strings.NewBuilder()\n"
       " var b2, e2 = strings.NewBuilder()\n var keep = b1.WriteString\n"
       " for i in range(4) { var b = b1\n if i % 2 == 1 { b = b2 }\n var n, e = b.WriteString(\"x\") }\n"
       " var n, e = keep(\"y\")\n var s1, f1 = b1.String()\n var s2, f2 = b2.String()\n"
       " return [s1, s2] }",
       "[xxy, xx]"},
      {"methods of two struct types at one site, and a kept method",
       std::string(kTwoLayouts) +
           "func (s A) name() { return s.x }\nfunc (s B) name() { return s.x * 10 }\n"
           "func main() { var items = [A{x: 1, y: 2}, B{a: 5, x: 4, y: 3}]\n"
           " var kept = items[1].name\n var t = 0\n"
           " for i in range(4) { var s = items[i % 2]\n t = t + s.name() }\n"
           " return [t, kept()] }",
       "[82, 40]"},
      {"missing method after hits at the same site",
       std::string(kTwoLayouts) +
           "func (s A) name() { return \"A\" }\nfunc call(s) { return s.name() }\n"
           "func main() { var t = call(A{x: 1, y: 2})\n t = call(A{x: 1, y: 2})\n"
           " return call(B{a: 1, x: 2, y: 3}) }",
       "error in main(): runtime error at s.mrv:8:24: struct B has no field or method: name"},
      {"one method name on two library kinds at one site",
       "import \"collections\"\nfunc main() { var s = collections.new_stack()\n"
       " var q = collections.new_queue()\n var a = s.push(1)\n a = q.enqueue(2)\n a = q.enqueue(3)\n"
       " var t = []\n for i in range(4) { var c = s\n if i % 2 == 1 { c = q }\n"
       " t = append(t, c.size()) }\n return t }",
       "[1, 2, 1, 2]"},
      {"array stores in a loop",
       "func main() { var a = [0, 0, 0]\n for i in range(3) { a[i] = i * i }\n return a }",
       "[0, 1, 4]"},
      {"array store out of bounds",
       "func main() { var a = [0]\n a[1] = 5\n return a }",
       "error in main(): runtime error at s.mrv:3:2: array index out of bounds: 1"},
      {"array store with a text index",
       "func main() { var a = [0]\n a[\"k\"] = 5\n return a }",
       "error in main(): runtime error at s.mrv:3:2: array index must be integer, got value::String"},
  });
}

// Structs of layouts past the numbered limit (layout 0, never remembered at a site) through
// every fused field form: reads into locals, compares, stores, updates, reads of values on the
// stack, methods, and a missing field. Run in a child process, the table filled there: filling
// it would change what later tests of this process see.
TEST(FieldCacheTest, LayoutsPastTheLimit) {
  // In the first script b.next is a, so e, n and c are further references to a, and a store
  // through one must be seen through the others. After the three passes t is 11, 54 and 190. In
  // the last pass t reaches 62 before c.y = t * 2 sets a.y to 124; a.sum() is then 4 + 124 = 128,
  // and 62 + 128 = 190.
  const std::vector<Case> cases = {
      {"fused field forms",
       "type Late struct { x int\n y int\n next any }\n"
       "func (p Late) sum() { return p.x + p.y }\n"
       "func step(e) { e = e.next\n return e }\n"
       "func main() { var a = Late{x: 1, y: 2, next: None}\n var b = Late{x: 3, y: 4, next: a}\n"
       " var t = 0\n"
       " for i in range(3) { var e = step(b)\n var n = b.next\n if e.x > 0 { t = t + 1 }\n"
       "  a.y = i\n a.x = a.x + 1\n b.x = b.x + a.x * 2\n var d = a.x - b.y\n"
       "  b.y = b.y + a.y\n t = t + d + n.x + b.next.x\n var c = b.next\n c.y = t * 2\n"
       "  t = t + a.sum() }\n"
       " var m = a.sum\n return [t, a.x, a.y, b.x, b.y, m()] }",
       "[190, 4, 124, 21, 7, 128]"},
      {"missing field",
       "type Late struct { x int }\n"
       "func get(s) { return s.z }\n"
       "func main() { var s = Late{x: 1}\n var t = get(s)\n return t }",
       "error in main(): runtime error at s.mrv:3:23: struct Late has no field or method: z"},
  };
  // Each run in a child process, with the numbered table filled first or not.
  auto run = [&cases](bool fill) {
    // A mismatch clears `ok` but does not stop the run, so one child prints every case that fails.
    bool ok = true;
    if (fill) {
      // Starts at a nonzero value so that the loop is entered; LayoutId() returning 0 means the
      // numbers have run out.
      uint32_t last = 1;
      // Each new type name needs a layout of its own. The bound allows one more than kMaxLayouts,
      // enough to pass the limit even from an empty table, and the loop ends at the first
      // unnumbered layout.
      for (uint32_t i = 0; i <= value::StructLayout::kMaxLayouts && last != 0; ++i) {
        last = value::Struct::Make("Many" + std::to_string(i), {})->LayoutId();
      }
      // Without this check a table that never filled up would let the cases pass on numbered
      // layouts and prove nothing about the others.
      ok = last == 0;
    }
    for (const Case& c : cases) {
      std::string got = testing::RunScript(c.source);
      if (got != c.expected) std::fprintf(stderr, "%s: %s\n", c.name, got.c_str());
      ok = ok && got == c.expected;
    }
    std::fprintf(stderr, "%s\n", ok ? "ok" : "wrong");
    // The child must end here: EXPECT_EXIT fails if its statement returns. It checks both the exit
    // code and the text on stderr, so "ok" is printed first.
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(run(true), ::testing::ExitedWithCode(0), "ok");
  // The same scripts with numbered layouts must give the same results. This child starts from the
  // parent's table, which the filling in the first child did not touch.
  EXPECT_EXIT(run(false), ::testing::ExitedWithCode(0), "ok");
}

}  // namespace
}  // namespace morvith::vm
