// The run loop over hand-built code: stack and variable instructions, jumps, operators, limits,
// error positions and the init/main phases.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "unit/vm/program_builder.h"

namespace morvith::vm::testing {
namespace {

using O = Opcode;

// Feeds hand-built instruction lists to the machine and checks the result or the exact error,
// including the position of the failing instruction. Most tests use Eval, which returns the value
// left on the stack; those about init and main use RunModule, where the result comes from main
// instead. Several tests cover pairs or runs of instructions that the machine executes as one
// step, and require the same results and error positions as for the single instructions. Programs
// built from one builder share its constants and names, but each runs on a new machine.
TEST(RunLoopTest, OperatorsThroughOpcodes) {
  struct Case {
    Value left;
    Opcode op;
    Value right;
    std::string expected;
  };
  // Integer addition wraps around, but an exponentiation that overflows is an error. FLOOR_DIV
  // rounds down while MOD keeps the sign of the left operand, so -7 gives -4 and -1 with 2, and
  // the two do not recombine to -7. Shifts of 64 or more give 0 to the left and the sign to the
  // right. The 9007199254740993 row would be false if both sides were turned into doubles, which
  // cannot tell the two apart. INT64_MIN divided by -1 does not fit the type and would be
  // undefined in plain C++; here it wraps.
  std::vector<Case> cases = {
      {Value::Integer(7), O::kAdd, Value::Integer(5), "12"},
      {Value::Integer(INT64_MAX), O::kAdd, Value::Integer(1), "-9223372036854775808"},
      {Value::Float(1.5), O::kMul, Value::Float(2), "3"},
      {Value::Integer(7), O::kSub, Value::Float(0.5), "6.5"},
      {Value::Integer(-7), O::kFloorDiv, Value::Integer(2), "-4"},
      {Value::Integer(1), O::kLeftShift, Value::Integer(64), "0"},
      {Value::Integer(9007199254740993), O::kGt, Value::Integer(9007199254740992), "true"},
      {Value::Integer(1), O::kEq, Value::Float(1), "false"},
      {value::MakeString("a"), O::kNeq, value::MakeString("b"), "true"},
      {value::MakeArray({}), O::kAnd, Value::Boolean(true), "false"},
      {value::MakeString("ab"), O::kAdd, value::MakeString("cd"), "abcd"},
      {Value::Integer(1), O::kDiv, Value::Integer(0),
       "runtime error at t.mrv:3:1: division by zero"},
      {Value::Integer(1), O::kMod, Value::Integer(0), "runtime error at t.mrv:3:1: modulo by zero"},
      {Value::Integer(2), O::kPow, Value::Integer(63),
       "runtime error at t.mrv:3:1: integer overflow in exponentiation"},
      {Value::Boolean(true), O::kLt, Value::Boolean(false),
       "runtime error at t.mrv:3:1: unsupported comparison: BOOLEAN < BOOLEAN"},
      // The machine's inline integer and float paths agree with the operator table.
      {Value::Integer(-7), O::kMod, Value::Integer(2), "-1"},
      {Value::Integer(INT64_MIN), O::kMod, Value::Integer(-1), "0"},
      {Value::Integer(7), O::kFloorDiv, Value::Integer(-2), "-4"},
      {Value::Integer(INT64_MIN), O::kFloorDiv, Value::Integer(-1), "-9223372036854775808"},
      {Value::Integer(INT64_MIN), O::kDiv, Value::Integer(-1), "-9223372036854775808"},
      {Value::Integer(-8), O::kRightShift, Value::Integer(70), "-1"},
      {Value::Integer(6), O::kBitXor, Value::Integer(3), "5"},
      {Value::Integer(1), O::kLeftShift, Value::Integer(-1),
       "runtime error at t.mrv:3:1: negative shift amount: -1"},
      {Value::Integer(1), O::kFloorDiv, Value::Integer(0),
       "runtime error at t.mrv:3:1: division by zero"},
      {Value::Float(7), O::kDiv, Value::Float(2), "3.5"},
      {Value::Float(1), O::kDiv, Value::Float(0), "runtime error at t.mrv:3:1: division by zero"},
      {Value::Float(std::nan("")), O::kGte, Value::Float(1), "false"},
      {Value::Float(-0.0), O::kLte, Value::Float(0.0), "true"},
  };
  for (const auto& c : cases) {
    ProgramBuilder b;
    // The left operand is pushed first and lies deeper. The operator is the third instruction,
    // hence 3:1 in the error rows.
    int l = b.Const(c.left), r = b.Const(c.right);
    EXPECT_EQ(Eval(b, {{O::kLoadConst, l}, {O::kLoadConst, r}, {c.op}, {O::kHalt}}), c.expected)
        << bytecode::OpcodeName(c.op);
  }
}

TEST(RunLoopTest, UnaryAndNot) {
  ProgramBuilder b;
  int arr = b.Const(value::MakeArray({}));
  int s = b.Str("x");
  // NOT treats an empty array as true, as the conditional jumps do, while AND in the table above
  // treats it as false.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, arr}, {O::kNot}, {O::kHalt}}), "false");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, s}, {O::kNeg}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: unsupported operation: -STRING");
}

TEST(RunLoopTest, LocalsAndGlobals) {
  ProgramBuilder b;
  int one = b.Int(1), two = b.Int(2);
  int x = b.Name("x");
  // STORE_VAR 4 gives the top-level frame five slots.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one},
                     {O::kStoreVar, 4},
                     {O::kLoadConst, two},
                     {O::kStoreGlobal, x},
                     {O::kLoadVar, 4},
                     {O::kLoadGlobal, x},
                     {O::kAdd},
                     {O::kHalt}}),
            "3");
  // STORE_VAR 2 makes three slots, so slot 1 is inside the frame but was not written; that is a
  // different error from an index outside it.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kStoreVar, 2}, {O::kLoadVar, 1}, {O::kHalt}}),
            "runtime error at t.mrv:3:1: uninitialized local variable at index 1");
  // The top-level frame covers every slot its code names, so this slot exists but is empty.
  EXPECT_EQ(Eval(b, {{O::kLoadVar, 0}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: uninitialized local variable at index 0");
  int y = b.Name("y");
  // x was stored by the first program, but a name in the shared table has no value on a new
  // machine until it is stored there.
  EXPECT_EQ(Eval(b, {{O::kLoadGlobal, y}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: undefined global variable: y");
  // Compiler-internal variables live beside the slots.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, two}, {O::kStoreVar, -1000}, {O::kLoadVar, -1000}, {O::kHalt}}),
            "2");
  // A negative index exists only after a store to it: -1000 was written before it was read, -1001
  // was not.
  EXPECT_EQ(Eval(b, {{O::kLoadVar, -1001}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: local variable index -1001 out of range");
}

TEST(RunLoopTest, StoreOutsideTheFrameIsAnError) {
  ProgramBuilder b;
  int one = b.Int(1);
  // A called function gets the frame it declares, here one slot. It is not widened to the indices
  // its code uses, as the top-level frame is.
  auto f = b.Function("f", 0, 1, {{O::kLoadConst, one}, {O::kStoreVar, 3}, {O::kLoadConst, one},
                                  {O::kReturn}});
  int fc = b.FunctionConst(f);
  EXPECT_EQ(Eval(b, {{O::kLoadConst, fc}, {O::kCall, 0}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: local variable index 3 out of range");
}

TEST(RunLoopTest, Jumps) {
  ProgramBuilder b;
  int empty = b.Const(value::MakeArray({}));
  int zero = b.Int(0), one = b.Int(1), two = b.Int(2);
  // An empty array is true for conditions.
  std::vector<Op> branch = {{O::kLoadConst, empty}, {O::kJumpIfFalse, 2}, {O::kLoadConst, one},
                            {O::kHalt},             {O::kLoadConst, two}, {O::kHalt}};
  // Offsets count from the instruction after the jump: JUMP_IF_FALSE at index 1 with offset 2 goes
  // to 1 + 1 + 2 = 4, which loads 2. The array is true, so execution falls through to the 1.
  EXPECT_EQ(Eval(b, branch), "1");
  branch[0] = {O::kLoadConst, zero};
  EXPECT_EQ(Eval(b, branch), "2");
  // Zero is false, so the jump is not taken and the 1 is loaded.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, zero}, {O::kJumpIfTrue, 1}, {O::kLoadConst, one}, {O::kHalt}}),
            "1");
  // The target is 0 + 1 + 1 = 2, just past the two instructions. It is an error; the program does
  // not simply end there.
  EXPECT_EQ(Eval(b, {{O::kJump, 1}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: jump target 2 out of range [0, 2)");
  EXPECT_EQ(Eval(b, {{O::kJump, -5}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: jump target -4 out of range [0, 2)");
}

// A comparison followed by JUMP_IF_FALSE runs as one step; results, counts and the failing
// jump's position are those of the two instructions.
TEST(RunLoopTest, ComparisonThenConditionalJump) {
  ProgramBuilder b;
  int one = b.Int(1), two = b.Int(2), half = b.Const(Value::Float(0.5));
  int nan = b.Const(Value::Float(std::nan("")));
  struct Case {
    int left;
    Opcode op;
    int right;
    int32_t offset;
    std::string expected;
  };
  std::vector<Case> cases = {
      {one, O::kLt, two, 2, "1"},        {two, O::kLt, one, 2, "2"},
      {one, O::kEq, one, 2, "1"},        {one, O::kNeq, one, 2, "2"},
      {half, O::kGt, half, 2, "2"},      {nan, O::kLte, half, 2, "2"},
      {two, O::kGte, one, 9, "1"},
      {one, O::kGt, two, 9, "runtime error at t.mrv:4:1: jump target 13 out of range [0, 8)"},
      {one, O::kEq, two, -9, "runtime error at t.mrv:4:1: jump target -5 out of range [0, 8)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(b, {{O::kLoadConst, c.left},
                       {O::kLoadConst, c.right},
                       {c.op},
                       {O::kJumpIfFalse, c.offset},
                       {O::kLoadConst, one},
                       {O::kHalt},
                       {O::kLoadConst, two},
                       {O::kHalt}}),
              c.expected)
        << bytecode::OpcodeName(c.op);
  }
}

// Operands, replaced elements and replaced fields are released: a run leaves a string it
// used with the references it had before, whether the instruction succeeded or failed.
TEST(RunLoopTest, InstructionsReleaseWhatTheyConsume) {
  // The test holds this reference throughout, so the string outlives every run and its count can
  // be read afterwards.
  Value text = value::MakeString("ab");
  uint32_t before = text.asObject()->refCount();
  struct Case {
    // A plain function pointer, so the lambdas capture nothing; the constant indices are passed in
    // because they exist only once the builder has been filled.
    std::vector<Op> (*code)(int text, int zero, int arr);
    std::string expected;
  };
  // An empty expected text means that the result is not compared, only the reference count. The
  // last program stores the text into arr[0] and then overwrites it with 0, so the second store
  // has to release what the first one put there.
  std::vector<Case> cases = {
      {[](int t, int, int) { return std::vector<Op>{{O::kLoadConst, t}, {O::kLoadConst, t}, {O::kAdd}, {O::kPop}, {O::kHalt}}; },
       ""},
      {[](int t, int, int) { return std::vector<Op>{{O::kLoadConst, t}, {O::kLoadConst, t}, {O::kMul}, {O::kHalt}}; },
       "runtime error at t.mrv:3:1: unsupported operation: STRING * STRING"},
      {[](int t, int, int) { return std::vector<Op>{{O::kLoadConst, t}, {O::kNeg}, {O::kHalt}}; },
       "runtime error at t.mrv:2:1: unsupported operation: -STRING"},
      {[](int t, int z, int a) {
         return std::vector<Op>{{O::kLoadConst, a}, {O::kLoadConst, z}, {O::kLoadConst, t},
                                {O::kIndexSet},     {O::kLoadConst, a}, {O::kLoadConst, z},
                                {O::kLoadConst, z}, {O::kIndexSet},     {O::kHalt}};
       },
       ""},
  };
  for (const auto& c : cases) {
    {
      // The builder's constant pool also refers to the text. The inner block destroys the builder
      // before the count is read; otherwise the count would be too high even with a correct
      // machine.
      ProgramBuilder b;
      int t = b.Const(text), zero = b.Int(0), arr = b.Const(value::MakeArray({Value::Integer(1)}));
      std::string got = Eval(b, c.code(t, zero, arr));
      if (!c.expected.empty()) {
        EXPECT_EQ(got, c.expected);
      }
    }
    EXPECT_EQ(text.asObject()->refCount(), before) << c.expected;
  }
}

// STORE_VAR followed by POP (the `i++` shape) runs as one step when there is something to pop.
// INDEX_GET followed by JUMP_IF_FALSE (`if xs[i]`) branches in one step too.
TEST(RunLoopTest, ElementThenConditionalJump) {
  ProgramBuilder b;
  int one = b.Int(1), two = b.Int(2), zero = b.Int(0);
  // Element 0 is false and element 1, an empty array, is true, so the index decides the branch.
  int arr = b.Const(value::MakeArray({Value::Integer(0), value::MakeArray({})}));
  for (auto [index, offset, expected] :
       std::vector<std::tuple<int, int32_t, std::string>>{
           {zero, 2, "2"},
           {one, 2, "1"},  // an empty array is true for conditions
           {zero, 9, "runtime error at t.mrv:4:1: jump target 13 out of range [0, 8)"},
       }) {
    EXPECT_EQ(Eval(b, {{O::kLoadConst, arr},
                       {O::kLoadConst, index},
                       {O::kIndexGet},
                       {O::kJumpIfFalse, offset},
                       {O::kLoadConst, one},
                       {O::kHalt},
                       {O::kLoadConst, two},
                       {O::kHalt}}),
              expected);
  }
}

TEST(RunLoopTest, StoreThenPop) {
  ProgramBuilder b;
  int one = b.Int(1), two = b.Int(2);
  // STORE_VAR takes the 2 off the stack and POP removes the 1 below it, so the 2 can only come
  // from the slot.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kLoadConst, two}, {O::kStoreVar, 0}, {O::kPop},
                     {O::kLoadVar, 0}, {O::kHalt}}),
            "2");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kStoreVar, 0}, {O::kPop}, {O::kHalt}}),
            "runtime error at t.mrv:3:1: stack underflow: cannot pop from empty stack");
}

TEST(RunLoopTest, StackInstructionsAndUnknownOpcodes) {
  ProgramBuilder b;
  int one = b.Int(1), two = b.Int(2);
  // SWAP turns 1, 2 into 2, 1, so SUB gives 2 - 1 = 1 instead of -1.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kLoadConst, two}, {O::kSwap}, {O::kSub}, {O::kHalt}}),
            "1");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, two}, {O::kDup}, {O::kMul}, {O::kHalt}}), "4");
  EXPECT_EQ(Eval(b, {{O::kPop}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: stack underflow: cannot pop from empty stack");
  EXPECT_EQ(Eval(b, {{O::kDup}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: stack underflow: cannot peek empty stack");
  // One value is not enough to swap, and the error names the number needed instead of reporting a
  // failed pop.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kSwap}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: stack underflow: need 2 values to swap");
  EXPECT_EQ(Eval(b, {{O::kAdd}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: stack underflow: cannot pop from empty stack");
  // MATCH has a name but the machine does not execute it, so the error can print that name; the
  // numbers below have none and print as UNKNOWN.
  EXPECT_EQ(Eval(b, {{O::kMatch}, {O::kHalt}}), "runtime error at t.mrv:1:1: unknown opcode: MATCH");
  // IMPORT's number is also one of the machine's own instructions.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kPop}, {O::kImport}, {O::kHalt}}),
            "runtime error at t.mrv:3:1: unknown opcode: IMPORT");
  // Unnamed numbers, those the machine also uses for its own instructions among them.
  for (int op : {47, 48, 49, 51, 200}) {
    EXPECT_EQ(Eval(b, {{static_cast<Opcode>(op)}, {O::kHalt}}),
              "runtime error at t.mrv:1:1: unknown opcode: UNKNOWN")
        << op;
  }
  // The pool holds the two integers from above, so the valid range is [0, 2). No name was added,
  // so the range for names below is empty.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, 99}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: constant index 99 out of range [0, 2)");
  EXPECT_EQ(Eval(b, {{O::kLoadGlobal, 7}, {O::kHalt}}),
            "runtime error at t.mrv:1:1: name index 7 out of range [0, 0)");
}

TEST(RunLoopTest, ValueStackLimit) {
  ProgramBuilder b;
  int one = b.Int(1);
  // An endless loop of pushes.
  std::string err = Eval(b, {{O::kLoadConst, one}, {O::kJump, -2}});
  EXPECT_EQ(err,
            "runtime error at t.mrv:1:1: stack overflow: maximum stack size exceeded (limit: "
            "1048576)");
  // A loop whose body is one fused run (`x + 1` of a local, each pass leaving its sum): near the
  // limit the run goes back to the plain instructions, and the push that does not fit fails
  // where it fails unfused, at the constant's load of the last pass.
  err = Eval(b, {{O::kLoadConst, one},
                 {O::kStoreVar, 0},
                 {O::kLoadVar, 0},
                 {O::kLoadConst, one},
                 {O::kAdd},
                 {O::kJump, -4}});
  EXPECT_EQ(err,
            "runtime error at t.mrv:4:1: stack overflow: maximum stack size exceeded (limit: "
            "1048576)");
  auto vm = NewVirtualMachine();
  // Exactly kMaxStackSize pushes are accepted; the one after them is refused.
  for (int i = 0; i < kMaxStackSize; ++i) ASSERT_TRUE(vm->Push(Value::Integer(i)));
  auto r = vm->Push(Value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stack overflow: maximum stack size exceeded (limit: 1048576)");
  // The refused push changed nothing: the top is still the last accepted value.
  EXPECT_EQ(vm->Pop()->asInteger(), kMaxStackSize - 1);
  auto empty = NewVirtualMachine();
  EXPECT_EQ(empty->Pop().error(), "stack underflow: cannot pop from empty stack");
}

TEST(RunLoopTest, InitAndMainPhases) {
  ProgramBuilder b;
  int log = b.Name("log"), init = b.Name("init"), mainName = b.Name("main");
  int a = b.Str("a"), c = b.Str("b"), m = b.Str("m"), empty = b.Str("");
  // Each init appends its letter to the global log and also returns it. The returned letters are
  // not part of the result, which main builds from log alone.
  auto makeInit = [&](int text) {
    return b.Function("init", 0, 0,
                      {{O::kLoadGlobal, log}, {O::kLoadConst, text}, {O::kAdd},
                       {O::kStoreGlobal, log}, {O::kLoadConst, text}, {O::kReturn}});
  };
  int i1 = b.FunctionConst(makeInit(a));
  int i2 = b.FunctionConst(makeInit(c));
  int mf = b.FunctionConst(b.Function(
      "main", 0, 0, {{O::kLoadGlobal, log}, {O::kLoadConst, m}, {O::kAdd}, {O::kReturn}}));
  // Both functions are stored to the same global, init. The second store does not displace the
  // first, or the result would be "bm".
  auto module = b.Module({{O::kLoadConst, empty},
                          {O::kStoreGlobal, log},
                          {O::kLoadConst, i1},
                          {O::kStoreGlobal, init},
                          {O::kLoadConst, i2},
                          {O::kStoreGlobal, init},
                          {O::kLoadConst, mf},
                          {O::kStoreGlobal, mainName},
                          {O::kLoadConst, m},  // left on the stack, dropped before init
                          {O::kHalt}});
  // Both init functions run in order, then main, whose value is the result.
  EXPECT_EQ(RunModule(module), "abm");
}

TEST(RunLoopTest, ResultWithoutMainIsNullAndMainMustBeCompiled) {
  ProgramBuilder b;
  int one = b.Int(1);
  int mainName = b.Name("main");
  // Outside package-load mode the 1 left on the stack is not the result; without a main the result
  // is None.
  EXPECT_EQ(RunModule(b.Module({{O::kLoadConst, one}, {O::kHalt}})), "None");
  // A main that holds an integer is not called and causes no error either.
  EXPECT_EQ(RunModule(b.Module({{O::kLoadConst, one}, {O::kStoreGlobal, mainName}, {O::kHalt}})),
            "None");
}

TEST(RunLoopTest, ErrorInMainIsWrappedWithThePositionInsideIt) {
  ProgramBuilder b;
  int one = b.Int(1), zero = b.Int(0);
  int mainName = b.Name("main");
  int mf = b.FunctionConst(b.Function(
      "main", 0, 0, {{O::kLoadConst, one}, {O::kLoadConst, zero}, {O::kDiv}, {O::kReturn}}));
  EXPECT_EQ(RunModule(b.Module({{O::kLoadConst, mf}, {O::kStoreGlobal, mainName}, {O::kHalt}})),
            "error in main(): runtime error at t.mrv:3:1: division by zero");
}

TEST(RunLoopTest, InstructionsWithoutPositionsReportBareErrors) {
  ProgramBuilder b;
  auto module = b.Module({{O::kPop}, {O::kHalt}});
  // The positions are held both by the function and by the module, so both are cleared. The
  // message then begins with "runtime error:" and has no place in it.
  module.MainFunction->sourceMap.clear();
  module.SourceMap.clear();
  EXPECT_EQ(RunModule(module), "runtime error: stack underflow: cannot pop from empty stack");
}

TEST(RunLoopTest, EmptyModuleReturnsNull) {
  ProgramBuilder b;
  // There is not even a HALT, so running off the end of the code counts as a normal end.
  EXPECT_EQ(RunModule(b.Module({})), "None");
}

}  // namespace
}  // namespace morvith::vm::testing
