// Calls, arity and default values, closures over shared cells, returns, deferred calls and the
// call-depth limit.
#include <gtest/gtest.h>

#include "unit/vm/program_builder.h"

namespace morvith::vm::testing {
namespace {

using O = Opcode;

// Fixture for the call tests. GoogleTest builds a new object for each test, so the builder and its
// indices start afresh every time, while several Eval calls inside one test share them.
class CallsTest : public ::testing::Test {
 protected:
  // sub(a, b) = a - b, stored under the global "sub".
  void SetUp() override {
    // A name index and a constant index are different things: the first is the operand of
    // kLoadGlobal and kStoreGlobal, the second that of kLoadConst.
    subName = b.Name("sub");
    auto sub = b.Function("sub", 2, 2, {{O::kLoadVar, 0}, {O::kLoadVar, 1}, {O::kSub}, {O::kReturn}});
    subConst = b.FunctionConst(sub);
    // These two instructions come first in a program made by With, which moves the positions of
    // the following code down by two.
    defineSub = {{O::kLoadConst, subConst}, {O::kStoreGlobal, subName}};
  }
  std::vector<Op> With(std::vector<Op> code) {
    std::vector<Op> all = defineSub;
    all.insert(all.end(), code.begin(), code.end());
    return all;
  }
  // Indices obtained from the builder stay usable in later programs of the same test, which is why
  // tests can fetch constants once and evaluate several programs with them.
  ProgramBuilder b;
  int subName = 0, subConst = 0;
  std::vector<Op> defineSub;
};

// Subtraction is not commutative, so the order shows: 10 - 3 gives 7, and swapped slots would give
// -7.
TEST_F(CallsTest, ArgumentsLandInSlotsInOrder) {
  int ten = b.Int(10), three = b.Int(3);
  EXPECT_EQ(Eval(b, With({{O::kLoadGlobal, subName},
                          {O::kLoadConst, ten},
                          {O::kLoadConst, three},
                          {O::kCall, 2},
                          {O::kHalt}})),
            "7");
}

TEST_F(CallsTest, ArityAndCallableErrors) {
  int one = b.Int(1);
  EXPECT_EQ(Eval(b, With({{O::kLoadGlobal, subName}, {O::kLoadConst, one}, {O::kCall, 1},
                          {O::kHalt}})),
            "runtime error at t.mrv:5:1: function sub expects 2 arguments, got 1");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kCall, 0}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: cannot call non-function type: INTEGER");
  // With nothing on the stack the call already fails on fetching its callee, before any type or
  // arity check.
  EXPECT_EQ(Eval(b, {{O::kCall, 0}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: failed to pop function: stack underflow: cannot pop "
            "from empty stack");
}

// Defaults are a list parallel to the parameters, in which each entry is a function without
// parameters, run to produce the value, or null for a required parameter.
TEST_F(CallsTest, DefaultValues) {
  int five = b.Int(5), hundred = b.Int(100);
  auto def = b.Function("<default_b>", 0, 0, {{O::kLoadConst, five}, {O::kReturn}});
  // f(a, b = 5) = a - b; g(a, b) with no defaults at all but a declared list.
  auto f = b.Function("f", 2, 2, {{O::kLoadVar, 0}, {O::kLoadVar, 1}, {O::kSub}, {O::kReturn}});
  f->defaultValues = {nullptr, def};
  // Having a list at all changes the error: g called with one argument reports the missing
  // parameter 1, where sub, which has no list, reports "expects 2 arguments, got 1".
  auto g = b.Function("g", 2, 2, {{O::kLoadVar, 0}, {O::kReturn}});
  g->defaultValues = {nullptr, nullptr};
  int fc = b.FunctionConst(f), gc = b.FunctionConst(g);
  // Only the first argument is given, so slot 1 is filled by running the default: 100 - 5 = 95.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, fc}, {O::kLoadConst, hundred}, {O::kCall, 1}, {O::kHalt}}),
            "95");
  // The default for b does not help here, because parameter 0 is required and has no value.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, fc}, {O::kCall, 0}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: missing argument for parameter 0 (no default value)");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, gc}, {O::kLoadConst, five}, {O::kCall, 1}, {O::kHalt}}),
            "runtime error at t.mrv:3:1: missing argument for parameter 1 (no default value)");
  // A default that fails reports through the call.
  auto bad = b.Function("<default_b>", 0, 0, {{O::kPop}, {O::kReturn}});
  auto h = b.Function("h", 1, 1, {{O::kLoadVar, 0}, {O::kReturn}});
  // The failure inside the default is reported at the line of the call, 2, and not at the position
  // of the kPop within the default's own code.
  h->defaultValues = {bad};
  int hc = b.FunctionConst(h);
  EXPECT_EQ(Eval(b, {{O::kLoadConst, hc}, {O::kCall, 0}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: failed to evaluate default value for parameter 0: stack "
            "underflow: cannot pop from empty stack");
  // The code ends after pushing 5. A value left on the stack is not taken as the default; only
  // kReturn delivers one.
  auto noReturn = b.Function("<default_x>", 0, 0, {{O::kLoadConst, five}});
  auto k = b.Function("k", 1, 1, {{O::kLoadVar, 0}, {O::kReturn}});
  k->defaultValues = {noReturn};
  int kc = b.FunctionConst(k);
  EXPECT_EQ(Eval(b, {{O::kLoadConst, kc}, {O::kCall, 0}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: failed to evaluate default value for parameter 0: "
            "default value function ended without return");
}

// A builtin's error ends the run with the position of the call and the prefix "builtin function
// error: ".
TEST_F(CallsTest, BuiltinErrorsStopTheRun) {
  int len = b.Name("len"), one = b.Int(1);
  EXPECT_EQ(Eval(b, {{O::kLoadGlobal, len}, {O::kLoadConst, one}, {O::kCall, 1}, {O::kHalt}}),
            "runtime error at t.mrv:3:1: builtin function error: len() argument must be an "
            "array, map, or string, got INTEGER");
}

TEST_F(CallsTest, CallDepthLimit) {
  // depth(n): n == 0 ? 0 : depth(n - 1)
  int depth = b.Name("depth"), zero = b.Int(0), one = b.Int(1);
  auto fn = b.Function("depth", 1, 1,
                       {{O::kLoadVar, 0}, {O::kLoadConst, zero}, {O::kEq}, {O::kJumpIfFalse, 2},
                        {O::kLoadConst, zero}, {O::kReturn}, {O::kLoadGlobal, depth},
                        {O::kLoadVar, 0}, {O::kLoadConst, one}, {O::kSub}, {O::kCall, 1},
                        {O::kReturn}});
  int fc = b.FunctionConst(fn);
  auto run = [&](int64_t n) {
    ProgramBuilder& pb = b;
    // The argument is the only thing that differs between runs; the function and its global are
    // defined again in each program.
    int nc = pb.Int(n);
    return Eval(pb, {{O::kLoadConst, fc}, {O::kStoreGlobal, depth}, {O::kLoadGlobal, depth},
                     {O::kLoadConst, nc}, {O::kCall, 1}, {O::kHalt}});
  };
  // With the top-level frame, 63 nested frames fit: depth(62) makes 63 calls.
  EXPECT_EQ(run(62), "0");
  // depth(63) would need 64 nested frames besides the top-level one, one more than fits. The far
  // larger argument below must fail at the same place, so the depth of recursion is cut off by the
  // limit and not by the native stack.
  EXPECT_EQ(run(63), "runtime error at t.mrv:11:1: call stack overflow: maximum call depth exceeded");
  EXPECT_EQ(run(1000000),
            "runtime error at t.mrv:11:1: call stack overflow: maximum call depth exceeded");
}

// Both the enclosing function and its closure work on one cell for x, so writes made through the
// closure must be visible to the function that owns the variable.
TEST_F(CallsTest, ClosuresShareCapturedVariables) {
  // make(): x = 0; inc = closure { x = x + 1; return x }; inc(); inc(); return x
  int one = b.Int(1), zero = b.Int(0);
  auto inc = b.Function("<anonymous>", 0, 0,
                        {{O::kGetFree, 0}, {O::kLoadConst, one}, {O::kAdd}, {O::kSetFree, 0},
                         {O::kGetFree, 0}, {O::kReturn}});
  inc->numFree = 1;
  // Free variable 0 of the closure is tied to local slot 0 of the function that executes kClosure,
  // here x in make.
  inc->capturedLocalIndices = {0};
  int incC = b.FunctionConst(inc);
  // Slot 0 holds x and slot 1 the closure. The results of both inc calls are popped, so the
  // returned value can only come from make's own slot 0: 2 with a shared cell, 0 if the closure
  // had received a copy.
  auto make = b.Function("make", 0, 2,
                         {{O::kLoadConst, zero}, {O::kStoreVar, 0}, {O::kClosure, incC},
                          {O::kStoreVar, 1}, {O::kLoadVar, 1}, {O::kCall, 0}, {O::kPop},
                          {O::kLoadVar, 1}, {O::kCall, 0}, {O::kPop}, {O::kLoadVar, 0},
                          {O::kReturn}});
  int makeC = b.FunctionConst(make);
  EXPECT_EQ(Eval(b, {{O::kLoadConst, makeC}, {O::kCall, 0}, {O::kHalt}}), "2");
}

// Several ways in which a free variable cannot be read, each with its own message, depending on
// whether there is a closure, whether it has that index and whether the cell was ever filled.
TEST_F(CallsTest, ClosureCapturingBeforeAssignmentReadsAnEmptyCell) {
  auto reader = b.Function("<anonymous>", 0, 0, {{O::kGetFree, 0}, {O::kReturn}});
  reader->numFree = 1;
  reader->capturedLocalIndices = {0};
  int rc = b.FunctionConst(reader);
  // f has one local slot that is never stored to. Creating the closure over it succeeds, and the
  // error comes only when the closure reads the cell.
  auto f = b.Function("f", 0, 1, {{O::kClosure, rc}, {O::kCall, 0}, {O::kReturn}});
  int fc = b.FunctionConst(f);
  EXPECT_EQ(Eval(b, {{O::kLoadConst, fc}, {O::kCall, 0}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: uninitialized free variable at index 0");
  // Uses a free variable but declares none, so the way it is started decides the message.
  auto noClosure = b.Function("<default>", 0, 0, {{O::kGetFree, 0}, {O::kReturn}});
  int nc = b.FunctionConst(noClosure);
  int mainName = b.Name("main");
  // Started as main, the function runs in a frame with no closure at all. Errors from there carry
  // the extra prefix "error in main(): ".
  EXPECT_EQ(RunModule(b.Module({{O::kLoadConst, nc}, {O::kStoreGlobal, mainName}, {O::kHalt}})),
            "error in main(): runtime error at t.mrv:1:1: OpGetFree: current frame has no closure");
  // Through kCall the same function does get a closure, one with no free variables, so the
  // complaint is now about index 0.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, nc}, {O::kCall, 0}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: OpGetFree: free variable index 0 out of bounds");
  // kClosure checks the kind of constant its operand names, and its message includes that index,
  // which the test takes from the builder rather than writing it out.
  int notFn = b.Int(3);
  EXPECT_EQ(Eval(b, {{O::kClosure, notFn}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: OpClosure: constant at index " + std::to_string(notFn) +
                " is not a CompiledFunction");
}

TEST_F(CallsTest, DeferredCallsRunLastFirstAfterTheResultIsFixed) {
  // f(): log = log + "1" deferred, then log + "2" deferred, returns log read before they run.
  int log = b.Name("log"), s1 = b.Str("1"), s2 = b.Str("2"), empty = b.Str("");
  // Reads and writes the log through the global, so each deferred call builds on what the previous
  // one wrote.
  auto append = b.Function("append", 1, 1,
                           {{O::kLoadGlobal, log}, {O::kLoadVar, 0}, {O::kAdd},
                            {O::kStoreGlobal, log}, {O::kLoadConst, empty}, {O::kReturn}});
  int appendC = b.FunctionConst(append);
  int zero = b.Int(0);
  // For kDefer the function lies on top of its arguments, the reverse of the order for kCall. The
  // calls run in the order "2", the failing sub, "1". The failure is swallowed: the run goes on
  // and the earlier deferred call still happens, otherwise the log would lack its "1".
  auto f = b.Function("f", 0, 0,
                      {{O::kLoadConst, s1}, {O::kLoadConst, appendC}, {O::kDefer, 1},
                       // a deferred call that fails: sub with one argument
                       {O::kLoadConst, zero}, {O::kLoadConst, subConst}, {O::kDefer, 1},
                       {O::kLoadConst, s2}, {O::kLoadConst, appendC}, {O::kDefer, 1},
                       {O::kLoadGlobal, log}, {O::kReturn}});
  int fc = b.FunctionConst(f);
  // The result of f is the log before the deferred calls; afterwards the log reads "21" and the
  // stack holds exactly f's result and the log.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, empty}, {O::kStoreGlobal, log}, {O::kLoadConst, fc},
                     {O::kCall, 0}, {O::kLoadGlobal, log}, {O::kAdd}, {O::kHalt}}),
            "21");
}

// Calling a bound method inserts the stored receiver in slot 0 and moves the script's arguments up
// by one.
TEST_F(CallsTest, BoundMethodPassesTheReceiverFirst) {
  int one = b.Int(1);
  // A method bound by hand: P.m(receiver, x) returns x.
  auto method = b.Function("P.m", 2, 2, {{O::kLoadVar, 1}, {O::kReturn}});
  // The receiver 7 differs from the argument 1, so returning slot 1 shows which of the two landed
  // there.
  Value bm(value::MakeRef<BoundMethod>(Value::Integer(7), Value(method)));
  int bmc = b.Const(bm);
  EXPECT_EQ(Eval(b, {{O::kLoadConst, bmc}, {O::kLoadConst, one}, {O::kCall, 1}, {O::kHalt}}), "1");
  // The receiver counts towards the arity, which is why a call with no arguments is reported as
  // "got 1".
  EXPECT_EQ(Eval(b, {{O::kLoadConst, bmc}, {O::kCall, 0}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: function P.m expects 2 arguments, got 1");
}

// A constant index means something only within the unit that compiled the function, so a call
// across units has to switch to the callee's table and not keep using the caller's.
TEST_F(CallsTest, FunctionsReadTheirOwnUnitsConstants) {
  // A function compiled in another unit, reached through a global of this one.
  ProgramBuilder other;
  // Moves the next string away from the first index, so the two units' tables do not line up by
  // accident.
  other.Str("padding");
  int hello = other.Str("from the other unit");
  // No module is ever made from the other builder; the function itself has to lead to its
  // constants.
  auto fn = other.Function("greet", 0, 0, {{O::kLoadConst, hello}, {O::kReturn}});
  int greet = b.Name("greet");
  auto vm = NewVirtualMachine();
  vm->SetPackageLoad(true);
  // The host stores the function under the same name that the script below loads as a global.
  vm->SetGlobal("greet", Value(fn));
  EXPECT_EQ(RunModule(b.Module({{O::kLoadGlobal, greet}, {O::kCall, 0}, {O::kHalt}}), vm.get()),
            "from the other unit");
}

}  // namespace
}  // namespace morvith::vm::testing

namespace morvith::vm::testing {
namespace {

using O = Opcode;

// A variable used two levels down has to be captured by the function in between as well, even
// though that function does not read it itself.
TEST(ClosureEdgesTest, NestedCapturesGoThroughTheEnclosingClosure) {
  // outer(x): middle = closure{ inner = closure{ return x } ; return inner() }; return middle()
  ProgramBuilder b;
  int five = b.Int(5);
  auto inner = b.Function("<inner>", 0, 0, {{O::kGetFree, 0}, {O::kReturn}});
  inner->numFree = 1;
  // A captured index of 0 or more names a local slot of the enclosing function, so a negative one
  // is needed to refer to the enclosing closure's own free variables.
  inner->capturedLocalIndices = {-1};  // free 0 of the middle closure
  int innerC = b.FunctionConst(inner);
  auto middle = b.Function("<middle>", 0, 0, {{O::kClosure, innerC}, {O::kCall, 0}, {O::kReturn}});
  middle->numFree = 1;
  // Here 0 is an ordinary local slot: the parameter x of outer, which the call fills with 5.
  middle->capturedLocalIndices = {0};
  int middleC = b.FunctionConst(middle);
  auto outer = b.Function("outer", 1, 1, {{O::kClosure, middleC}, {O::kCall, 0}, {O::kReturn}});
  int outerC = b.FunctionConst(outer);
  EXPECT_EQ(Eval(b, {{O::kLoadConst, outerC}, {O::kLoadConst, five}, {O::kCall, 1}, {O::kHalt}}),
            "5");
}

// A closure captures the variable and not its value at that moment. Both closures are called after
// x became 2, so the sum is 2 + 2 = 4; copies would have given 1 + 2 = 3.
TEST(ClosureEdgesTest, ClosuresMadeInALoopSeeTheLatestValue) {
  // f(): x = 1; a = closure; x = 2; b = closure; return a() + b()  (both read the one cell)
  ProgramBuilder b;
  int one = b.Int(1), two = b.Int(2);
  auto read = b.Function("<anonymous>", 0, 0, {{O::kGetFree, 0}, {O::kReturn}});
  read->numFree = 1;
  read->capturedLocalIndices = {0};
  int rc = b.FunctionConst(read);
  auto f = b.Function("f", 0, 3,
                      {{O::kLoadConst, one}, {O::kStoreVar, 0}, {O::kClosure, rc},
                       {O::kStoreVar, 1}, {O::kLoadConst, two}, {O::kStoreVar, 0},
                       {O::kClosure, rc}, {O::kStoreVar, 2}, {O::kLoadVar, 1}, {O::kCall, 0},
                       {O::kLoadVar, 2}, {O::kCall, 0}, {O::kAdd}, {O::kReturn}});
  int fc = b.FunctionConst(f);
  EXPECT_EQ(Eval(b, {{O::kLoadConst, fc}, {O::kCall, 0}, {O::kHalt}}), "4");
}

TEST(ClosureEdgesTest, FreeVariableAndCurrentClosureErrors) {
  ProgramBuilder b;
  int one = b.Int(1);
  auto set = b.Function("s", 0, 0, {{O::kLoadConst, one}, {O::kSetFree, 2}, {O::kReturn}});
  int sc = b.FunctionConst(set);
  EXPECT_EQ(Eval(b, {{O::kLoadConst, sc}, {O::kCall, 0}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: OpSetFree: free variable index 2 out of bounds");
  // At top level there is no closure whose range could be checked, and the message says so
  // instead.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kSetFree, 0}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: OpSetFree: current frame has no closure");
  // A negative index, in a closure that has free values.
  auto negGet = b.Function("ng", 0, 0, {{O::kGetFree, -1}, {O::kReturn}});
  auto negSet = b.Function("ns", 0, 0, {{O::kLoadConst, one}, {O::kSetFree, -1}, {O::kReturn}});
  // Reading and writing each need their own check against a negative index, which a test of the
  // upper bound alone would let through.
  for (auto& [fn, want] :
       {std::pair{negGet, "runtime error at t.mrv:1:1: OpGetFree: free variable index -1 out of "
                          "bounds"},
        std::pair{negSet, "runtime error at t.mrv:2:1: OpSetFree: free variable index -1 out of "
                          "bounds"}}) {
    // One declared free variable makes sure that the index is refused for being negative and not
    // because the list is empty.
    fn->numFree = 1;
    fn->capturedLocalIndices = {0};
    int inner = b.FunctionConst(fn);
    // The captured slot is never assigned. The expected messages are about the index, so the range
    // is checked before the cell is looked at.
    auto outer = b.Function("o", 0, 1, {{O::kClosure, inner}, {O::kCall, 0}, {O::kReturn}});
    int oc = b.FunctionConst(outer);
    EXPECT_EQ(Eval(b, {{O::kLoadConst, oc}, {O::kCall, 0}, {O::kHalt}}), want);
  }
  EXPECT_EQ(Eval(b, {{O::kCurrentClosure}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: OpCurrentClosure: current frame has no closure");
  // self is a plain function constant and never went through kClosure, yet kCurrentClosure finds a
  // closure, because kCall wraps the function in one.
  auto self = b.Function("self", 0, 0, {{O::kCurrentClosure}, {O::kReturn}});
  int selfC = b.FunctionConst(self);
  EXPECT_EQ(Eval(b, {{O::kLoadConst, selfC}, {O::kCall, 0}, {O::kHalt}}), "<closure self>");
}

// The call unwraps a single bound method and then expects a function. What it finds inside the
// outer one is another bound method, which is rejected by its type name.
TEST(ClosureEdgesTest, BoundMethodsUnpackOneLevelOnly) {
  ProgramBuilder b;
  auto m = b.Function("m", 1, 1, {{O::kLoadVar, 0}, {O::kReturn}});
  Value inner(value::MakeRef<BoundMethod>(Value::Integer(1), Value(m)));
  int outer = b.Const(Value(value::MakeRef<BoundMethod>(Value::Integer(2), inner)));
  EXPECT_EQ(Eval(b, {{O::kLoadConst, outer}, {O::kCall, 0}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: cannot call non-function type: BOUND_METHOD");
  int innerC = b.Const(inner);
  // The same inner method called directly works: its receiver 1 becomes slot 0, which m returns.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, innerC}, {O::kCall, 0}, {O::kHalt}}), "1");
}

// A defer belongs to a function's return. Top-level code ends with kHalt and not with a return, so
// the log keeps the value it was given at the start.
TEST(DeferEdgesTest, TopLevelDefersNeverRunAndDeferNeedsItsValues) {
  ProgramBuilder b;
  int log = b.Name("log"), empty = b.Str(""), x = b.Str("x");
  auto append = b.Function("append", 0, 0,
                           {{O::kLoadConst, x}, {O::kStoreGlobal, log}, {O::kLoadConst, empty},
                            {O::kReturn}});
  int ac = b.FunctionConst(append);
  EXPECT_EQ(Eval(b, {{O::kLoadConst, empty}, {O::kStoreGlobal, log}, {O::kLoadConst, ac},
                    {O::kDefer, 0}, {O::kLoadGlobal, log}, {O::kHalt}}),
            "");
  // The function is popped before its arguments, and the two steps have separate messages.
  EXPECT_EQ(Eval(b, {{O::kDefer, 0}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: failed to pop defer function: stack underflow: cannot "
            "pop from empty stack");
  // The only value on the stack is taken as the function, leaving nothing for the one argument
  // announced by the operand.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, ac}, {O::kDefer, 1}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: failed to pop defer argument: stack underflow: cannot "
            "pop from empty stack");
}

// The arguments are evaluated and taken from the stack at kDefer, so a later assignment to the
// variable cannot reach them.
TEST(DeferEdgesTest, DeferredArgumentsKeepTheirValues) {
  // f(): x = 1; defer set(x); x = 2; return x  -> set records the 1
  ProgramBuilder b;
  int seen = b.Name("seen"), one = b.Int(1), two = b.Int(2);
  // Its return value 1 must be dropped. If it stayed on the stack above f's result, the tuple
  // built at the end would be (1, 1) instead of (2, 1).
  auto set = b.Function("set", 1, 1,
                        {{O::kLoadVar, 0}, {O::kStoreGlobal, seen}, {O::kLoadConst, one},
                         {O::kReturn}});
  int sc = b.FunctionConst(set);
  auto f = b.Function("f", 0, 1,
                      {{O::kLoadConst, one}, {O::kStoreVar, 0}, {O::kLoadVar, 0},
                       {O::kLoadConst, sc}, {O::kDefer, 1}, {O::kLoadConst, two},
                       {O::kStoreVar, 0}, {O::kLoadVar, 0}, {O::kReturn}});
  int fc = b.FunctionConst(f);
  // seen is loaded after f has returned, by which time the deferred call has already stored its 1.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, fc}, {O::kCall, 0}, {O::kLoadGlobal, seen}, {O::kBuildTuple, 2},
                    {O::kHalt}}),
            "(2, 1)");
}

}  // namespace
}  // namespace morvith::vm::testing
