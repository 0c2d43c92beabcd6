// The rewrite patterns. Identities on constants test the constant's value and, where the
// identity depends on the other operand's kind, require that kind to be proven; conditional
// jumps test how the machine itself would judge the constant.
#include "bytecode/peephole_catalogue.h"

#include <algorithm>

namespace morvith::bytecode {

namespace {

using K = KnownKind;
using CC = ConstantClass;
using OP = OperandPattern;

constexpr int kHigh = 30, kMid = 25, kLow = 20;

OptimizationPattern make(std::string name, std::string description, PatternCategory category,
                         int priority) {
  OptimizationPattern p;
  // Room for the longest pattern at once, instead of regrowing slot by slot.
  p.InputPattern.reserve(4);
  p.OutputPattern.reserve(4);
  p.Conditions.reserve(4);
  p.Name = std::move(name);
  p.Description = std::move(description);
  p.Category = category;
  p.Priority = priority;
  return p;
}

SafetyConditionPtr depth(int n) { return std::make_shared<StackDepthCondition>(n); }
SafetyConditionPtr njt() { return std::make_shared<NoJumpTargetsCondition>(); }
SafetyConditionPtr vs() { return std::make_shared<VariableScopeCondition>(); }
SafetyConditionPtr cfs() { return std::make_shared<ControlFlowSafetyCondition>(); }
SafetyConditionPtr kinds(std::vector<KnownKind> allowed) {
  return std::make_shared<OperandKindCondition>(std::move(allowed));
}

// `x <op> c -> x` for a constant c of the class, when x is proven to be of an allowed kind.
OptimizationPattern identity(std::string name, std::string description, CC cls, Opcode op,
                             std::vector<KnownKind> allowed) {
  OptimizationPattern p =
      make(std::move(name), std::move(description), PatternCategory::kArithmetic, kLow);
  p.AddInputInstruction(Opcode::kLoadConst, OP::ConstantOf(cls))
      .AddInputInstruction(op, OP::Any())
      .AddSafetyCondition(depth(0))
      .AddSafetyCondition(njt())
      .AddSafetyCondition(kinds(std::move(allowed)));
  return p;
}

// `x <op> c -> POP, LOAD_CONST r` where the result r no longer depends on x.
OptimizationPattern absorbing(std::string name, std::string description, CC cls, Opcode op,
                              OperandPattern result) {
  OptimizationPattern p =
      make(std::move(name), std::move(description), PatternCategory::kArithmetic, kMid);
  p.AddInputInstruction(Opcode::kLoadConst, OP::ConstantOf(cls, "const_value"))
      .AddInputInstruction(op, OP::Any())
      .AddOutputInstruction(Opcode::kPop, OP::Any())
      .AddOutputInstruction(Opcode::kLoadConst, std::move(result))
      .AddSafetyCondition(depth(0))
      .AddSafetyCondition(njt());
  return p;
}

}  // namespace

std::vector<OptimizationPattern> CreateArithmeticIdentityPatterns() {
  std::vector<OptimizationPattern> out;
  // -0.0 + 0 is 0.0, so only integers.
  out.push_back(identity("ADD_ZERO_ELIMINATION", "Remove addition with zero (x + 0 = x)",
                         CC::kIntegerZero, Opcode::kAdd, {K::kInteger}));
  out.push_back(identity("SUB_ZERO_ELIMINATION", "Remove subtraction with zero (x - 0 = x)",
                         CC::kIntegerZero, Opcode::kSub, {K::kInteger, K::kFloat}));
  out.push_back(identity("MUL_ONE_ELIMINATION", "Remove multiplication by one (x * 1 = x)",
                         CC::kIntegerOne, Opcode::kMul, {K::kInteger, K::kFloat}));
  out.push_back(identity("DIV_ONE_ELIMINATION", "Remove division by one (x / 1 = x)",
                         CC::kIntegerOne, Opcode::kDiv, {K::kInteger, K::kFloat}));
  // A float floor-divided by one is its floor.
  out.push_back(identity("FLOOR_DIV_ONE_ELIMINATION", "Remove floor division by one (x // 1 = x)",
                         CC::kIntegerOne, Opcode::kFloorDiv, {K::kInteger}));
  {
    // Only integers: a float times 0 may be NaN or -0.0.
    OptimizationPattern p = absorbing(
        "MUL_ZERO_REPLACEMENT", "Replace multiplication by zero with zero constant (x * 0 = 0)",
        CC::kIntegerZero, Opcode::kMul, OP::ConstantOf(CC::kIntegerZero, "const_value"));
    p.AddSafetyCondition(kinds({K::kInteger}));
    out.push_back(std::move(p));
  }
  {
    // An integer to the power 0 is the integer 1 (a float's is the float 1.0).
    OptimizationPattern p =
        absorbing("POW_ZERO_REPLACEMENT", "Replace power by zero with one constant (x^0 = 1)",
                  CC::kIntegerZero, Opcode::kPow, OP::ConstantOf(CC::kIntegerOne));
    p.AddSafetyCondition(kinds({K::kInteger}))
        .AddSafetyCondition(std::make_shared<ConstantAvailableCondition>(CC::kIntegerOne));
    out.push_back(std::move(p));
  }
  // Integer powers above 2^62 fail with an overflow even for the exponent 1: floats only.
  out.push_back(identity("POW_ONE_ELIMINATION", "Remove power by one (x^1 = x)", CC::kIntegerOne,
                         Opcode::kPow, {K::kFloat}));
  return out;
}

std::vector<OptimizationPattern> CreateLogicalOperationPatterns() {
  std::vector<OptimizationPattern> out;
  // `and` and `or` always give a Boolean, so x survives only when it is one.
  out.push_back(identity("AND_TRUE_ELIMINATION", "Remove logical AND with true (true && x = x)",
                         CC::kTrue, Opcode::kAnd, {K::kBoolean}));
  out.push_back(identity("OR_FALSE_ELIMINATION", "Remove logical OR with false (false || x = x)",
                         CC::kFalse, Opcode::kOr, {K::kBoolean}));
  out.push_back(absorbing("AND_FALSE_REPLACEMENT",
                          "Replace logical AND with false with false constant (false && x = false)",
                          CC::kFalse, Opcode::kAnd, OP::ConstantOf(CC::kFalse, "const_value")));
  out.push_back(absorbing("OR_TRUE_REPLACEMENT",
                          "Replace logical OR with true with true constant (true || x = true)",
                          CC::kTrue, Opcode::kOr, OP::ConstantOf(CC::kTrue, "const_value")));
  out.push_back(identity("BIT_AND_ALL_ONES_ELIMINATION",
                         "Remove bitwise AND with all ones (x & 0xFFFFFFFF = x)",
                         CC::kIntegerMinusOne, Opcode::kBitAnd, {K::kInteger}));
  out.push_back(identity("BIT_OR_ZERO_ELIMINATION", "Remove bitwise OR with zero (x | 0 = x)",
                         CC::kIntegerZero, Opcode::kBitOr, {K::kInteger}));
  out.push_back(identity("BIT_XOR_ZERO_ELIMINATION", "Remove bitwise XOR with zero (x ^ 0 = x)",
                         CC::kIntegerZero, Opcode::kBitXor, {K::kInteger}));
  return out;
}

std::vector<OptimizationPattern> CreateStackOperationPatterns() {
  std::vector<OptimizationPattern> out;
  const auto S = PatternCategory::kStack;
  {
    auto p = make("DUP_POP_ELIMINATION",
                  "Remove redundant DUP followed by POP (DUP, POP -> nothing)", S, kHigh);
    p.AddInputInstruction(Opcode::kDup, OP::Any())
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt());
    out.push_back(std::move(p));
  }
  {
    auto p = make("SWAP_SWAP_CANCELLATION",
                  "Remove redundant SWAP followed by SWAP (SWAP, SWAP -> nothing)", S, kHigh);
    p.AddInputInstruction(Opcode::kSwap, OP::Any())
        .AddInputInstruction(Opcode::kSwap, OP::Any())
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt());
    out.push_back(std::move(p));
  }
  {
    auto p = make("POP_DUP_POP_ELIMINATION",
                  "Remove redundant POP-DUP-POP sequence (POP, DUP, POP -> POP)", S, kMid);
    p.AddInputInstruction(Opcode::kPop, OP::Any())
        .AddInputInstruction(Opcode::kDup, OP::Any())
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddOutputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(-1))
        .AddSafetyCondition(njt());
    out.push_back(std::move(p));
  }
  {
    auto p = make("DUP_SWAP_POP_ELIMINATION",
                  "Remove redundant DUP-SWAP-POP sequence (DUP, SWAP, POP -> nothing)", S, kMid);
    p.AddInputInstruction(Opcode::kDup, OP::Any())
        .AddInputInstruction(Opcode::kSwap, OP::Any())
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt());
    out.push_back(std::move(p));
  }
  {
    // x y -> SWAP -> y x -> DUP -> y x x -> SWAP -> y x x: the same as SWAP, DUP (a lone DUP
    // would leave x y y).
    auto p = make("SWAP_DUP_SWAP_ELIMINATION",
                  "Simplify SWAP-DUP-SWAP sequence (SWAP, DUP, SWAP -> SWAP, DUP)", S, kLow);
    p.AddInputInstruction(Opcode::kSwap, OP::Any())
        .AddInputInstruction(Opcode::kDup, OP::Any())
        .AddInputInstruction(Opcode::kSwap, OP::Any())
        .AddOutputInstruction(Opcode::kSwap, OP::Any())
        .AddOutputInstruction(Opcode::kDup, OP::Any())
        .AddSafetyCondition(depth(1))
        .AddSafetyCondition(njt());
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<OptimizationPattern> CreateRedundantOperationPatterns() {
  std::vector<OptimizationPattern> out;
  const auto R = PatternCategory::kRedundantOps;
  {
    auto p =
        make("LOAD_STORE_LOAD_ELIMINATION", "Optimize redundant load-store-load sequence", R, kMid);
    p.AddInputInstruction(Opcode::kLoadConst, OP::Var("const_value"))
        .AddInputInstruction(Opcode::kStoreVar, OP::Var("var_index"))
        .AddInputInstruction(Opcode::kLoadVar, OP::Var("var_index"))
        .AddOutputInstruction(Opcode::kLoadConst, OP::Var("const_value"))
        .AddOutputInstruction(Opcode::kDup, OP::Any())
        .AddOutputInstruction(Opcode::kStoreVar, OP::Var("var_index"))
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt())
        .AddSafetyCondition(vs());
    out.push_back(std::move(p));
  }
  {
    auto p = make("CONSECUTIVE_CONST_LOAD_MERGING", "Merge consecutive loads of the same constant",
                  R, kLow);
    p.AddInputInstruction(Opcode::kLoadConst, OP::Var("const_value"))
        .AddInputInstruction(Opcode::kLoadConst, OP::Var("const_value"))
        .AddOutputInstruction(Opcode::kLoadConst, OP::Var("const_value"))
        .AddOutputInstruction(Opcode::kDup, OP::Any())
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt());
    out.push_back(std::move(p));
  }
  {
    auto p = make("PUSH_POP_ELIMINATION", "Remove redundant push-pop sequence", R, kHigh);
    p.AddInputInstruction(Opcode::kLoadConst, OP::Any())
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt());
    out.push_back(std::move(p));
  }
  {
    // Loading an unwritten local fails at run time; dropping the load would hide that.
    auto p = make("VAR_PUSH_POP_ELIMINATION", "Remove redundant variable load followed by pop", R,
                  kHigh);
    p.AddInputInstruction(Opcode::kLoadVar, OP::Any())
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt())
        .AddSafetyCondition(std::make_shared<VariableWrittenCondition>());
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<OptimizationPattern> CreateLoadStoreOptimizationPatterns() {
  std::vector<OptimizationPattern> out;
  const auto R = PatternCategory::kRedundantOps;
  struct Row {
    const char* name;
    const char* description;
    Opcode first, second;
    const char* var;
    bool storeLoad;
  };
  const Row rows[] = {
      {"STORE_LOAD_SAME_VAR_OPTIMIZATION",
       "Optimize store followed by load of same variable (STORE_VAR x, LOAD_VAR x -> DUP, "
       "STORE_VAR x)",
       Opcode::kStoreVar, Opcode::kLoadVar, "var_index", true},
      {"STORE_LOAD_GLOBAL_OPTIMIZATION",
       "Optimize global store followed by load (STORE_GLOBAL x, LOAD_GLOBAL x -> DUP, "
       "STORE_GLOBAL x)",
       Opcode::kStoreGlobal, Opcode::kLoadGlobal, "global_index", true},
      {"REDUNDANT_VAR_LOAD_ELIMINATION",
       "Eliminate redundant variable loads (LOAD_VAR x, LOAD_VAR x -> LOAD_VAR x, DUP)",
       Opcode::kLoadVar, Opcode::kLoadVar, "var_index", false},
      {"REDUNDANT_GLOBAL_LOAD_ELIMINATION",
       "Eliminate redundant global loads (LOAD_GLOBAL x, LOAD_GLOBAL x -> LOAD_GLOBAL x, DUP)",
       Opcode::kLoadGlobal, Opcode::kLoadGlobal, "global_index", false},
  };
  for (const Row& r : rows) {
    auto p = make(r.name, r.description, R, r.storeLoad ? kMid : kLow);
    p.AddInputInstruction(r.first, OP::Var(r.var)).AddInputInstruction(r.second, OP::Var(r.var));
    if (r.storeLoad) {
      p.AddOutputInstruction(Opcode::kDup, OP::Any()).AddOutputInstruction(r.first, OP::Var(r.var));
    } else {
      p.AddOutputInstruction(r.first, OP::Var(r.var)).AddOutputInstruction(Opcode::kDup, OP::Any());
    }
    p.AddSafetyCondition(depth(0)).AddSafetyCondition(njt()).AddSafetyCondition(vs());
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

// LOAD_CONST c, <conditional jump> -> <replacement>, for a constant the jump judges as `cls`.
OptimizationPattern constantBranch(std::string name, std::string description, CC cls, Opcode jump,
                                   bool becomesJump, SafetyConditionPtr flow) {
  auto p = make(std::move(name), std::move(description), PatternCategory::kControlFlow, kMid);
  p.AddInputInstruction(Opcode::kLoadConst, OP::ConstantOf(cls))
      .AddInputInstruction(jump, OP::Var("jump_target"));
  if (becomesJump) {
    p.AddOutputInstruction(Opcode::kJump, OP::Var("jump_target"));
  } else {
    p.AddOutputInstruction(Opcode::kPop, OP::Any());
  }
  p.AddSafetyCondition(depth(-1)).AddSafetyCondition(std::move(flow));
  return p;
}

OptimizationPattern deadAfterJump(std::string name, std::string description, Opcode dead) {
  auto p = make(std::move(name), std::move(description), PatternCategory::kControlFlow, kHigh);
  p.AddInputInstruction(Opcode::kJump, OP::Var("jump_target"))
      .AddInputInstruction(dead, OP::Any())
      .AddOutputInstruction(Opcode::kJump, OP::Var("jump_target"))
      .AddSafetyCondition(depth(0))
      .AddSafetyCondition(cfs());
  return p;
}

}  // namespace

std::vector<OptimizationPattern> CreateConditionalOptimizationPatterns() {
  std::vector<OptimizationPattern> out;
  out.push_back(constantBranch(
      "CONST_TRUE_JUMP_OPTIMIZATION",
      "Optimize constant true with conditional jump (LOAD_CONST 1, JUMP_IF_TRUE x -> JUMP x)",
      CC::kTruthy, Opcode::kJumpIfTrue, true, njt()));
  out.push_back(constantBranch(
      "CONST_FALSE_JUMP_OPTIMIZATION",
      "Optimize constant false with conditional jump (LOAD_CONST 0, JUMP_IF_FALSE x -> JUMP x)",
      CC::kFalsy, Opcode::kJumpIfFalse, true, njt()));
  out.push_back(constantBranch(
      "CONST_TRUE_NO_JUMP_ELIMINATION",
      "Eliminate unreachable conditional jump (LOAD_CONST 1, JUMP_IF_FALSE x -> POP)", CC::kTruthy,
      Opcode::kJumpIfFalse, false, njt()));
  out.push_back(
      constantBranch("CONST_FALSE_NO_JUMP_ELIMINATION",
                     "Eliminate unreachable conditional jump (LOAD_CONST 0, JUMP_IF_TRUE x -> POP)",
                     CC::kFalsy, Opcode::kJumpIfTrue, false, njt()));
  return out;
}

std::vector<OptimizationPattern> CreateControlFlowOptimizationPatterns() {
  std::vector<OptimizationPattern> out;
  out.push_back(deadAfterJump("DEAD_CODE_AFTER_JUMP_ELIMINATION",
                              "Remove dead code immediately after unconditional jump",
                              Opcode::kLoadConst));
  out.push_back(deadAfterJump("DEAD_CODE_AFTER_JUMP_VAR_ELIMINATION",
                              "Remove dead variable load after unconditional jump",
                              Opcode::kLoadVar));
  out.push_back(deadAfterJump("DEAD_CODE_AFTER_JUMP_ARITH_ELIMINATION",
                              "Remove dead arithmetic operation after unconditional jump",
                              Opcode::kAdd));
  return out;
}

std::vector<OptimizationPattern> CreateJumpOptimizationPatterns() {
  std::vector<OptimizationPattern> out;
  const auto C = PatternCategory::kControlFlow;
  // A branch to the next instruction has the operand 0 (target = index + operand + 1): both
  // ways meet there, so only the pop of the condition remains.
  struct Branch {
    const char* name;
    const char* description;
    Opcode jump;
  };
  const Branch branches[] = {
      {"BRANCH_TO_NEXT_ELIMINATION",
       "Remove conditional branch to next instruction (JUMP_IF_FALSE +1 -> POP)",
       Opcode::kJumpIfFalse},
      {"BRANCH_TO_NEXT_TRUE_ELIMINATION",
       "Remove conditional branch to next instruction (JUMP_IF_TRUE +1 -> POP)",
       Opcode::kJumpIfTrue},
  };
  for (const Branch& b : branches) {
    auto p = make(b.name, b.description, C, kMid);
    p.AddInputInstruction(b.jump, OP::Exact(0))
        .AddOutputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(-1))
        .AddSafetyCondition(cfs());
    out.push_back(std::move(p));
  }
  out.push_back(constantBranch("UNNECESSARY_BRANCH_TRUE_ELIMINATION",
                               "Remove unnecessary conditional branch with constant true "
                               "(LOAD_CONST 1, JUMP_IF_TRUE x -> JUMP x)",
                               CC::kTruthy, Opcode::kJumpIfTrue, true, cfs()));
  out.push_back(constantBranch("UNNECESSARY_BRANCH_FALSE_ELIMINATION",
                               "Remove unnecessary conditional branch with constant false "
                               "(LOAD_CONST 0, JUMP_IF_FALSE x -> JUMP x)",
                               CC::kFalsy, Opcode::kJumpIfFalse, true, cfs()));
  out.push_back(constantBranch("CONDITIONAL_JUMP_TRUE_SIMPLIFICATION",
                               "Simplify conditional jump that never executes (LOAD_CONST 1, "
                               "JUMP_IF_FALSE x -> POP)",
                               CC::kTruthy, Opcode::kJumpIfFalse, false, cfs()));
  out.push_back(constantBranch("CONDITIONAL_JUMP_FALSE_SIMPLIFICATION",
                               "Simplify conditional jump that never executes (LOAD_CONST 0, "
                               "JUMP_IF_TRUE x -> POP)",
                               CC::kFalsy, Opcode::kJumpIfTrue, false, cfs()));
  {
    auto p = make("BLOCK_BOUNDARY_POP_LOAD_OPTIMIZATION",
                  "Optimize POP followed by LOAD_CONST at block boundaries", C, kLow);
    p.AddInputInstruction(Opcode::kPop, OP::Any())
        .AddInputInstruction(Opcode::kLoadConst, OP::Var("const_value"))
        .AddOutputInstruction(Opcode::kLoadConst, OP::Var("const_value"))
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt());
    out.push_back(std::move(p));
  }
  {
    auto p = make("BLOCK_BOUNDARY_SWAP_POP_OPTIMIZATION",
                  "Optimize SWAP followed by POP at block boundaries", C, kLow);
    p.AddInputInstruction(Opcode::kSwap, OP::Any())
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddOutputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(-1))
        .AddSafetyCondition(njt());
    out.push_back(std::move(p));
  }
  {
    auto p = make("BLOCK_BOUNDARY_DUP_STORE_POP_OPTIMIZATION",
                  "Optimize DUP, STORE_VAR, POP sequence at block boundaries", C, kLow);
    p.AddInputInstruction(Opcode::kDup, OP::Any())
        .AddInputInstruction(Opcode::kStoreVar, OP::Var("var_index"))
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddOutputInstruction(Opcode::kStoreVar, OP::Var("var_index"))
        .AddSafetyCondition(depth(-1))
        .AddSafetyCondition(njt())
        .AddSafetyCondition(vs());
    out.push_back(std::move(p));
  }
  return out;
}

const std::vector<PatternPtr>& DefaultPatterns() {
  static const std::vector<PatternPtr>* const patterns = [] {
    using Factory = std::vector<OptimizationPattern> (*)();
    const Factory factories[] = {
        CreateArithmeticIdentityPatterns,      CreateLogicalOperationPatterns,
        CreateStackOperationPatterns,          CreateRedundantOperationPatterns,
        CreateLoadStoreOptimizationPatterns,   CreateConditionalOptimizationPatterns,
        CreateControlFlowOptimizationPatterns, CreateJumpOptimizationPatterns,
    };
    auto* out = new std::vector<PatternPtr>;
    for (Factory make : factories) {
      for (OptimizationPattern& p : make()) {
        out->push_back(std::make_shared<const OptimizationPattern>(std::move(p)));
      }
    }
    SortByPriority(*out);
    return out;
  }();
  return *patterns;
}

}  // namespace morvith::bytecode
