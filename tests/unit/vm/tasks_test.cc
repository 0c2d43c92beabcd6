// `do` tasks, the task builtins and task groups, through whole scripts. Tests whose names
// contain "Task" or "Concurrent" are the ones the thread-sanitizer run picks.
#include "script_support.h"

namespace morvith::vm {
namespace {

using testing::Case;

// Every script here runs as t.mrv, the name its expected positions show.
void RunCases(const std::vector<Case>& cases) { testing::RunCases(cases, "t.mrv"); }

// A task that blocks until the token is cancelled, then returns `v`.
const char* kBlocked =
    "func blocked(tok, v) { var r, e = sleepUntil(100000000, tok)\n return v }\n";

// The expected values tell apart behaviours that look alike. add(x, 2) must give 3 although x
// becomes 5 before the await; reading x late would give 7. Where a task writes a captured variable
// or a global, the await comes before the read, and that order is what makes 42 and 7 certain.
// mid(20) awaits leaf for 40 and adds 1, so a task may itself wait on a task. sortBy returns two
// values, and an await that isn't unpacked prints them as the pair ([3, 2, 1], None).
TEST(TaskTest, DoAndAwait) {
  RunCases({
      {"a result awaited twice",
       "func f() { return 42 }\nfunc main() { var t = do f()\n return [await(t), await(t)] }",
       "[42, 42]"},
      {"a builtin runs on the task's thread", "func main() { return await(do len([1, 2])) }", "2"},
      {"arguments are evaluated at the do",
       "func add(a, b) { return a + b }\nfunc main() { var x = 1\n var t = do add(x, 2)\n x = 5\n"
       " return await(t) }",
       "3"},
      {"a bound method",
       "type P struct { x int }\nfunc (p P) twice() { return p.x * 2 }\n"
       "func main() { var p = P{x: 21}\n return await(do p.twice()) }",
       "42"},
      {"defaults are evaluated as a call does",
       "func f(a, b = 10) { return a + b }\nfunc main() { return await(do f(1)) }", "11"},
      {"a closure made inside a task shares its variable",
       "func work() { var c = 0\n var inc = function() { c = c + 1 }\n inc()\n inc()\n return c }\n"
       "func main() { return await(do work()) }",
       "2"},
      {"a local recursive function works inside a task",
       "func work(n) { func fact(k) { if k < 2 { return 1 }\n return k * fact(k - 1) }\n"
       " return fact(n) }\nfunc main() { return await(do work(5)) }",
       "120"},
      {"a captured variable is shared with the task",
       "func main() { var n = 1\n var f = function() { n = n + 41 }\n await(do f())\n return n }",
       "42"},
      {"globals are shared",
       "var g = 0\nfunc set() { g = 7 }\nfunc main() { await(do set())\n return g }", "7"},
      {"tasks started by tasks",
       "func leaf(v) { return v * 2 }\nfunc mid(v) { return await(do leaf(v)) + 1 }\n"
       "func main() { return await(do mid(20)) }",
       "41"},
      {"sortBy runs its comparator on the task's machine",
       "func main() { var r = await(do sortBy([3, 1, 2], function(a, b) { return a > b }))\n"
       " return r }",
       "([3, 2, 1], None)"},
      {"a function without return gives None",
       "func f() { var x = 1 }\n"
       "func main() { return await(do f()) }",
       "None"},
  });
}

// A failing call does not stop the script at the do; the error is kept as the task's result, and
// the way of waiting decides what happens. await stops the run at its own position and nests the
// task's error: 5:14 is the parenthesis of await, 3:11 the division inside f. awaitWithTimeout
// puts the error in the first value and leaves the second None. awaitAll stores it in the task's
// slot and still collects the others, so f(1) yields 1 beside the failed f(0).
TEST(TaskTest, FailedTasks) {
  RunCases({
      {"await of a non-function stops the run",
       "func main() {\n var t = do 5()\n return await(t) }",
       "error in main(): runtime error at t.mrv:4:14: builtin function error: cannot call "
       "non-function type: INTEGER"},
      {"awaitWithTimeout hands the error back",
       "func main() { var r, e = awaitWithTimeout(do 5(), 1000)\n return [r, e] }",
       "[ERROR: cannot call non-function type: INTEGER, None]"},
      {"a runtime error in the task stops the awaiting run with its position",
       "func f(x) {\n return 1 / x }\nfunc main() {\n return await(do f(0)) }",
       "error in main(): runtime error at t.mrv:5:14: builtin function error: runtime error at "
       "t.mrv:3:11: division by zero"},
      {"awaitAll returns the error as an element",
       "func f(x) {\n return 1 / x }\nfunc main() { var g = newGroup()\n g.add(do f(0))\n"
       " g.add(do f(1))\n return g.awaitAll() }",
       "[ERROR: runtime error at t.mrv:3:11: division by zero, 1]"},
      {"surplus arguments fail as a call does",
       "func f(a, b) { return a }\nfunc main() { var g = newGroup()\n g.add(do f(1, 2, 3))\n"
       " return g.awaitAll() }",
       "[ERROR: runtime error: function f expects 2 arguments, got 3]"},
      {"a builtin's error result is the task's result",
       "func main() { var r, e = awaitWithTimeout(do len(5), 1000)\n return r }",
       "ERROR: len() argument must be an array, map, or string, got INTEGER"},
  });
}

// Misuse is reported in two ways. awaitWithTimeout and sleepUntil return a value and an error, so
// a bad call gives (None, message) and the script goes on, which lets one array collect several
// calls. The other builtins here stop the run with a position. Its column is the opening
// parenthesis: the name starts at column 22, so await gives 27 and newGroup gives 30. A duration
// of zero is accepted, as sleepUntil(0, k) giving (None, None) shows, while negative ones are
// refused.
TEST(TaskTest, BuiltinMisuse) {
  RunCases({
      {"await arity", "func main() { return await() }",
       "error in main(): runtime error at t.mrv:2:27: builtin function error: await() takes "
       "exactly 1 argument (0 given)"},
      {"await type", "func main() { return await(5) }",
       "error in main(): runtime error at t.mrv:2:27: builtin function error: await() argument "
       "must be a task, got INTEGER"},
      {"awaitWithTimeout checks in order",
       "func f() { return 1 }\nfunc main() { var t = do f()\n return [awaitWithTimeout(t), "
       "awaitWithTimeout(5, 1), awaitWithTimeout(t, \"x\"), awaitWithTimeout(t, -1)] }",
       "[(None, awaitWithTimeout() takes exactly 2 arguments (1 given)), (None, "
       "awaitWithTimeout() first argument must be a task, got INTEGER), (None, "
       "awaitWithTimeout() second argument must be an integer (milliseconds), got STRING), "
       "(None, awaitWithTimeout(): duration must be non-negative, got -1)]"},
      {"sleepUntil checks in order",
       "func main() { var k = newCancelToken()\n return [sleepUntil(1), sleepUntil(\"1\", k), "
       "sleepUntil(-5, k), sleepUntil(1, 2), sleepUntil(0, k)] }",
       "[(None, sleepUntil() takes exactly 2 arguments (1 given)), (None, sleepUntil() first "
       "argument must be an integer (milliseconds), got STRING), (None, sleepUntil(): duration "
       "must be non-negative, got -5), (None, sleepUntil() second argument must be a "
       "CancelToken, got INTEGER), (None, None)]"},
      {"newGroup arity", "func main() { return newGroup(1) }",
       "error in main(): runtime error at t.mrv:2:30: builtin function error: newGroup() takes "
       "exactly 0 arguments (1 given)"},
      {"newCancelToken arity", "func main() { return newCancelToken(1) }",
       "error in main(): runtime error at t.mrv:2:36: builtin function error: newCancelToken() "
       "takes exactly 0 arguments (1 given)"},
      {"cancel type", "func main() { return cancel(1) }",
       "error in main(): runtime error at t.mrv:2:28: builtin function error: cancel() argument "
       "must be a CancelToken, got INTEGER"},
      {"isCancelled arity", "func main() { return isCancelled() }",
       "error in main(): runtime error at t.mrv:2:33: builtin function error: isCancelled() "
       "takes exactly 1 argument (0 given)"},
  });
}

// blocked sleeps for 100000000 ms, over a day, so a script using it has to cancel the token before
// it awaits the task, or the test hangs. Getting 9 after the timeout shows that the task outlived
// the abandoned wait. The await before awaitWithTimeout(t, 0) guarantees a finished task, so the
// zero timer cannot win. 9223372036854775807 is the largest signed 64-bit value, which would
// overflow if scaled to a finer unit or added to a clock reading. There, cancel may run before or
// during sleepUntil; both must give cancelled.
TEST(TaskTest, TimeoutsAndCancellation) {
  RunCases({
      {"a timed-out wait leaves the task running",
       std::string(kBlocked) +
           "func main() { var k = newCancelToken()\n var t = do blocked(k, 9)\n"
           " var r, e = awaitWithTimeout(t, 10)\n cancel(k)\n return [r, e, await(t)] }",
       "[None, timeout after 10ms, 9]"},
      {"a finished task beats the timer",
       "func f() { return 5 }\nfunc main() { var t = do f()\n await(t)\n"
       " var r, e = awaitWithTimeout(t, 0)\n return [r, e] }",
       "[5, None]"},
      {"huge durations wait instead of firing at once",
       "func f() { return 5 }\nfunc main() { var k = newCancelToken()\n var t = do f()\n"
       " var r, e = awaitWithTimeout(t, 9223372036854775807)\n"
       " var c = do cancel(k)\n var s, x = sleepUntil(9223372036854775807, k)\n"
       " return [r, e, s, x] }",
       "[5, None, None, cancelled]"},
      {"cancel once, then again",
       "func main() { var k = newCancelToken()\n var a = isCancelled(k)\n cancel(k)\n cancel(k)\n"
       " return [a, isCancelled(k)] }",
       "[false, true]"},
      {"sleepUntil ends early on a cancel from another task",
       "func later(k) { sleep(10)\n cancel(k) }\nfunc main() { var k = newCancelToken()\n"
       " do later(k)\n var r, e = sleepUntil(100000000, k)\n return [r, e] }",
       "[None, cancelled]"},
  });
}

// awaitAll lists results in the order of adding, not of finishing, and repeats a task added twice:
// 3, 4, 3. The array from tasks() keeps its two elements after clear() empties the group. An empty
// group gives [] from awaitAll but an error from awaitAny, which has no result to pick. awaitAny
// returns the zero-based index with the value, so (1, 7) names the second task added. The blocked
// task at index 0 is still running then, which is why cancel(k) follows. A failed member lookup is
// reported at the dot, a failed call at its parenthesis.
TEST(TaskTest, Groups) {
  RunCases({
      {"add chains and a task added twice is awaited twice",
       "func f(v) { return v }\nfunc main() { var t = do f(3)\n var g = newGroup()\n"
       " g.add(t).add(do f(4)).add(t)\n return [g.len(), g.awaitAll()] }",
       "[3, [3, 4, 3]]"},
      {"tasks, clear and len",
       "func f() { return 1 }\nfunc main() { var g = newGroup()\n g.addAll([do f(), do f()])\n"
       " var ts = g.tasks()\n g.clear()\n return [len(ts), g.len(), g.awaitAll()] }",
       "[2, 0, []]"},
      {"addAll stops at a non-task and keeps what came before",
       "func f() { return 1 }\nfunc main() { var g = newGroup()\n"
       " g.addAll([do f(), 5, do f()]) }",
       "error in main(): runtime error at t.mrv:4:10: builtin function error: group.addAll(): "
       "element 1 is not a task (got INTEGER)"},
      {"awaitAny takes a finished task over a running one",
       std::string(kBlocked) +
           "func f() { return \"done\" }\nfunc main() { var k = newCancelToken()\n"
           " var g = newGroup()\n var d = do f()\n await(d)\n g.add(do blocked(k, 1)).add(d)\n"
           " var r = g.awaitAny()\n cancel(k)\n return r }",
       "(1, done)"},
      {"awaitAny waits for the first to finish",
       std::string(kBlocked) +
           "func f() { return 7 }\nfunc main() { var k = newCancelToken()\n var g = newGroup()\n"
           " g.add(do blocked(k, 1))\n g.add(do f())\n var r = g.awaitAny()\n cancel(k)\n"
           " return r }",
       "(1, 7)"},
      {"awaitAny on an empty group", "func main() { var g = newGroup()\n return g.awaitAny() }",
       "error in main(): runtime error at t.mrv:3:19: builtin function error: group.awaitAny(): "
       "group is empty"},
      {"method misuse", "func main() { var g = newGroup()\n return g.add(5) }",
       "error in main(): runtime error at t.mrv:3:14: builtin function error: group.add() "
       "expects a task, got INTEGER"},
      {"unknown method", "func main() { var g = newGroup()\n return g.nope }",
       "error in main(): runtime error at t.mrv:3:10: TaskGroup has no method: nope"},
  });
}

// Tasks writing distinct keys of one map, one array's elements and one struct's fields at the
// same time: every write must land, and nothing may corrupt memory.
TEST(ConcurrentTaskTest, SharedContainers) {
  // The exact totals hold because no two tasks write the same slot. Bases 0, 1000 up to 7000 with
  // 200 keys apiece give 8 * 200 = 1600 distinct keys, so a lost insert shows up as a smaller
  // length. Adding 1 is a read followed by a write, so 500 and 300 depend on one writer per
  // element or field. The readers return n > 0 rather than a size, which would vary with timing;
  // "k" is in the map from the start, so that holds however early they run. The final length is 1
  // + 2000.
  RunCases({
      {"map",
       "var m = {}\nfunc fill(base) { for i in range(200) { m[base + i] = i } }\n"
       "func main() { var g = newGroup()\n for t in range(8) { g.add(do fill(t * 1000)) }\n"
       " g.awaitAll()\n return len(m) }",
       "1600"},
      {"array",
       "var a = []\nfunc fill(t) { for i in range(500) { a[t] = a[t] + 1 } }\n"
       "func main() { a = [0, 0, 0, 0]\n var g = newGroup()\n"
       " for t in range(4) { g.add(do fill(t)) }\n g.awaitAll()\n return a }",
       "[500, 500, 500, 500]"},
      {"struct",
       "type S struct { a int\n b int }\nvar s = S{a: 0, b: 0}\n"
       "func bumpA() { for i in range(300) { s.a = s.a + 1 } }\n"
       "func bumpB() { for i in range(300) { s.b = s.b + 1 } }\n"
       "func main() { var g = newGroup()\n g.add(do bumpA()).add(do bumpB())\n g.awaitAll()\n"
       " return [s.a, s.b] }",
       "[300, 300]"},
      {"readers beside a writer",
       "var m = {\"k\": 0}\nfunc write() { for i in range(2000) { m[i] = i } }\n"
       "func size() { return len(m) }\n"
       "func read() { var n = 0\n for i in range(2000) { n = size() }\n return n > 0 }\n"
       "func main() { var g = newGroup()\n g.add(do write()).add(do read()).add(do read())\n"
       " var r = g.awaitAll()\n return [len(m), r[1], r[2]] }",
       "[2001, true, true]"},
  });
}

// Four tasks raise the same n without a lock, so increments can overwrite one another and only the
// bounds 0 < n <= 4 * 500 are certain. When tasks fill g, h.awaitAll() has to come first: it ends
// the four fillers, so g then holds all 4 * 25 = 100 tasks, worth 1 apiece. In the last case some
// tasks may reach sleepUntil only after cancel(k); the token stays cancelled, so they return as
// well, and 0 + 1 + ... + 15 is 120. A missed waiter would hold up awaitAll.
TEST(ConcurrentTaskTest, GroupsFilledFromSeveralTasks) {
  RunCases({
      {"one captured counter changed by several tasks",
       "func main() { var n = 0\n var inc = function() { for i in range(500) { n = n + 1 } }\n"
       " var g = newGroup()\n for t in range(4) { g.add(do inc()) }\n g.awaitAll()\n"
       " return [n > 0, n <= 2000] }",
       "[true, true]"},
      {"struct methods called from several tasks",
       "type C struct { v int }\nfunc (c C) get() { return c.v }\n"
       "func main() { var c = C{v: 3}\n var g = newGroup()\n"
       " for t in range(8) { g.add(do c.get()) }\n var s = 0\n"
       " for r in g.awaitAll() { s = s + r }\n return s }",
       "24"},
      {"adds from tasks",
       "func v(i) { return i }\nfunc fill(g, n) { for i in range(n) { g.add(do v(1)) } }\n"
       "func main() { var g = newGroup()\n var h = newGroup()\n"
       " for t in range(4) { h.add(do fill(g, 25)) }\n h.awaitAll()\n var s = 0\n"
       " for r in g.awaitAll() { s = s + r }\n return [g.len(), s] }",
       "[100, 100]"},
      {"cancellation reaches every waiter",
       std::string(kBlocked) +
           "func main() { var k = newCancelToken()\n var g = newGroup()\n"
           " for i in range(16) { g.add(do blocked(k, i)) }\n cancel(k)\n var s = 0\n"
           " for r in g.awaitAll() { s = s + r }\n return s }",
       "120"},
  });
}

}  // namespace
}  // namespace morvith::vm
