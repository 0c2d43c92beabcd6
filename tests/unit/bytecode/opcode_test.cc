// The opcode table and the printed forms of instructions, compiled functions and kinds.
#include "bytecode/opcode.h"

#include <gtest/gtest.h>

#include "bytecode/bytecode_module.h"
#include "bytecode/instruction.h"

namespace morvith::bytecode {
namespace {

TEST(OpcodeTest, NamesFollowTheNumbering) {
  struct Row {
    // A plain int, so that rows can hold numbers with no opcode behind them, such as 47 and 200.
    // Those must give "UNKNOWN" and not read past the table.
    int number;
    std::string_view name;
  };
  const Row rows[] = {
      {0, "LOAD_CONST"}, {8, "CURRENT_CLOSURE"}, {15, "FLOOR_DIV"}, {21, "BIT_NOT"},
      {31, "OR"},        {34, "JUMP_IF_TRUE"},   {46, "FIELD_SET"}, {47, "UNKNOWN"},
      {49, "UNKNOWN"},   {50, "SLICE"},          {51, "UNKNOWN"},   {53, "REGISTER_STRUCT_TYPE"},
      {56, "DO_ASYNC"},  {61, "HALT"},           {62, "ITER_KEYS"}, {64, "MATCH_TUPLE"},
      {65, "ITER_KEY"},  {66, "UNKNOWN"},        {200, "UNKNOWN"}};
  for (const Row& r : rows)
    EXPECT_EQ(OpcodeName(static_cast<uint8_t>(r.number)), r.name) << r.number;
}

TEST(OpcodeTest, InstructionPrintsOperandOnlyWhenNonZero) {
  EXPECT_EQ((Instruction{Opcode::kJump, -4}).String(), "JUMP -4");
  EXPECT_EQ((Instruction{Opcode::kPop, 0}).String(), "POP");
  // Index 0 is a real operand here, yet it is left out like any other zero; the function listings
  // do print it.
  EXPECT_EQ((Instruction{Opcode::kLoadConst, 0}).String(), "LOAD_CONST");
  EXPECT_EQ((Instruction{static_cast<Opcode>(47), 3}).String(), "UNKNOWN 3");
}

TEST(OpcodeTest, RelativeJumpTargets) {
  // Offsets count from the instruction after the jump, so the target is index + 1 + operand: 10 +
  // 1 + 5 = 16. An offset of 0 simply falls through.
  EXPECT_EQ(JumpTarget(10, 5), 16);
  EXPECT_EQ(JumpTarget(10, -11), 0);
  EXPECT_EQ(JumpTarget(3, 0), 4);
}

TEST(OpcodeTest, StackEffectsScaleWithTheOperand) {
  // A call with two arguments pops them and the callee, and leaves one result.
  EXPECT_EQ(StackPops(Opcode::kCall, 2), 3);
  EXPECT_EQ(StackPushes(Opcode::kCall, 2), 1);
  // Two entries, each with a key and a value, make 4; the struct build with operand 2 pops one
  // more than that.
  EXPECT_EQ(StackPops(Opcode::kBuildMap, 2), 4);
  EXPECT_EQ(StackPops(Opcode::kBuildStruct, 2), 5);
  EXPECT_EQ(StackPushes(Opcode::kUnpackTuple, 3), 3);
  // Pushes one value more than its operand, unlike UNPACK_TUPLE, which pushes exactly as many.
  EXPECT_EQ(StackPushes(Opcode::kMatchArray, 2), 3);
  EXPECT_EQ(StackPops(Opcode::kRegisterStructType, 1), 3);
  EXPECT_EQ(StackPushes(Opcode::kRegisterStructType, 1), 0);
}

TEST(OpcodeTest, NeverEmittedOpcodes) {
  for (Opcode op : {Opcode::kCurrentClosure, Opcode::kJumpIfTrue, Opcode::kImport, Opcode::kMatch,
                    Opcode::kAwait, Opcode::kSwap})
    EXPECT_FALSE(Info(op).emitted) << OpcodeName(op);
  EXPECT_TRUE(Info(Opcode::kHalt).emitted);
}

TEST(OpcodeTest, CompiledFunctionAndKindNames) {
  auto fn = value::MakeRef<CompiledFunction>();
  fn->name = "add";
  value::Value v(fn);
  EXPECT_EQ(v.Type(), "COMPILED_FUNCTION");
  EXPECT_EQ(v.Inspect(), "<function add>");
  // The value refers to the same record rather than a copy, so the pointers are equal.
  EXPECT_EQ(v.as<CompiledFunction>(), fn.get());
  EXPECT_EQ(FunctionTypeName(FunctionType::kRegular), "Regular");
  EXPECT_EQ(FunctionTypeName(FunctionType::kInit), "Init");
  EXPECT_EQ(FunctionTypeName(FunctionType::kMain), "Main");
  EXPECT_EQ(FunctionTypeName(static_cast<FunctionType>(7)), "Unknown");
}

}  // namespace
}  // namespace morvith::bytecode
