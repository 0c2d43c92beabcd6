// The rewrite patterns, made while the program is compiled: the catalogue is constant data, so a
// run builds nothing and allocates nothing for it. Identities on constants test the constant's
// value and, where the identity depends on the other operand's kind, require that kind to be
// proven; conditional jumps test how the machine itself would judge the constant.
#include "bytecode/peephole_catalogue.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/name_table.h"

namespace morvith::bytecode {

namespace {

using K = KnownKind;
using CC = ConstantClass;
using OP = OperandPattern;

// The sort in kDrafts compares these numbers, larger first, and equal ones keep their registration
// order. A pattern's level therefore decides what stands before it: the seven kHigh patterns take
// indices 0 to 6, the kMid ones 7 to 25 and the kLow ones 26 to 43.
constexpr int kHigh = 30, kMid = 25, kLow = 20;

// The conditions the patterns share.
constinit const StackDepthCondition kDepthZero(0);
// constinit forces these shared objects to be initialized at compile time, so the constant tables
// below can hold their addresses and code that runs during another file's dynamic initialization
// finds them ready.
constinit const StackDepthCondition kDepthMinusOne(-1);
constinit const StackDepthCondition kDepthOne(1);
constinit const NoJumpTargetsCondition kNoJumpTargets;
constinit const VariableScopeCondition kAnyVariable;
constinit const ControlFlowSafetyCondition kControlFlowSafe;
constexpr KnownKind kIntegerKind[] = {K::kInteger};
constexpr KnownKind kNumberKinds[] = {K::kInteger, K::kFloat};
constexpr KnownKind kFloatKind[] = {K::kFloat};
constexpr KnownKind kBooleanKind[] = {K::kBoolean};
constinit const OperandKindCondition kIntegerOperand(kIntegerKind);
constinit const OperandKindCondition kNumberOperand(kNumberKinds);
constinit const OperandKindCondition kFloatOperand(kFloatKind);
constinit const OperandKindCondition kBooleanOperand(kBooleanKind);
constinit const ConstantAvailableCondition kOneAvailable(CC::kIntegerOne);
constinit const VariableWrittenCondition kVariableWritten;

// Picks one of the three shared depth conditions by the sign of n alone. Pass only -1, 0 or 1: a
// call with 2 would get the condition built for 1, so another depth needs its own object and its
// own branch here.
constexpr const SafetyCondition* depth(int n) {
  return n == 0 ? &kDepthZero : n < 0 ? &kDepthMinusOne : &kDepthOne;
}
constexpr const SafetyCondition* njt() { return &kNoJumpTargets; }
constexpr const SafetyCondition* vs() { return &kAnyVariable; }
constexpr const SafetyCondition* cfs() { return &kControlFlowSafe; }

// One pattern while the catalogue is built, with room for the longest.
struct Draft {
  // POW_ZERO_REPLACEMENT fills all four condition slots (depth, jump targets, integer operand, one
  // available), while the longest input has three instructions. A pattern with a fifth condition
  // needs a larger value here. The spare room costs nothing at run time, since the final arrays
  // copy only the filled slots.
  static constexpr size_t kRoom = 4;
  std::string_view name;
  std::string_view description;
  PatternCategory category = PatternCategory::kArithmetic;
  int priority = 0;
  std::array<PatternInstruction, kRoom> input{};
  // Both the number of filled slots and the index of the next free one. Entries from here on are
  // default values, which the later passes skip by stopping at the count.
  size_t inputs = 0;
  std::array<PatternInstruction, kRoom> output{};
  // Stays 0 for a pattern that deletes its whole match and puts nothing in its place.
  size_t outputs = 0;
  std::array<const SafetyCondition*, kRoom> conditions{};
  size_t conditionCount = 0;

  // Past the room the constant evaluation fails, so the program does not compile.
  constexpr Draft& AddInputInstruction(Opcode op, OperandPattern operand) {
    // The slot is taken in call order, so the order of the chained calls is the order in which the
    // instructions must appear in the code.
    input.at(inputs++) = PatternInstruction{op, operand, false};
    return *this;
  }
  constexpr Draft& AddOutputInstruction(Opcode op, OperandPattern operand) {
    output.at(outputs++) = PatternInstruction{op, operand, false};
    return *this;
  }
  constexpr Draft& AddSafetyCondition(const SafetyCondition* condition) {
    conditions.at(conditionCount++) = condition;
    return *this;
  }
};

// Kept by hand: change it together with every pattern added or removed. One push too many fails in
// Drafts::push_back, one too few at the check in kDrafts, and either way compilation stops.
constexpr size_t kPatternCount = 44;

struct Drafts {
  std::array<Draft, kPatternCount> items{};
  size_t count = 0;
  constexpr void push_back(const Draft& d) { items.at(count++) = d; }
};

// Fills in only the descriptive fields. The three counts start at 0, so the caller still has to
// add at least the input instructions and the conditions.
constexpr Draft make(std::string_view name, std::string_view description,
                     PatternCategory category, int priority) {
  Draft p;
  p.name = name;
  p.description = description;
  p.category = category;
  p.priority = priority;
  return p;
}

// `x <op> c -> x` for a constant c of the class, when x is proven to be of an allowed kind.
constexpr Draft identity(std::string_view name, std::string_view description, CC cls, Opcode op,
                         const SafetyCondition* allowed) {
  // No output is added, so a match removes both instructions and leaves x where it was. With 7 on
  // the stack, LOAD_CONST 0, ADD pushes 0 and then replaces 7 and 0 by 7, the same stack as
  // before. The kind condition in `allowed` matters because the machine may reject x of another
  // kind, and dropping the operator would hide that error.
  Draft p = make(name, description, PatternCategory::kArithmetic, kLow);
  p.AddInputInstruction(Opcode::kLoadConst, OP::ConstantOf(cls))
      .AddInputInstruction(op, OP::Any())
      .AddSafetyCondition(depth(0))
      .AddSafetyCondition(njt())
      .AddSafetyCondition(allowed);
  return p;
}

// `x <op> c -> POP, LOAD_CONST r` where the result r no longer depends on x.
constexpr Draft absorbing(std::string_view name, std::string_view description, CC cls, Opcode op,
                          OperandPattern result) {
  // The code that computed x comes before the match and stays, so its side effects are kept and
  // only its value is discarded. For 5 * 0 the stack holds 5, POP removes it and LOAD_CONST pushes
  // 0. Naming the matched constant "const_value" lets `result` refer to the same pool entry. No
  // kind condition is set here; a caller whose result depends on the kind of x must add one.
  Draft p = make(name, description, PatternCategory::kArithmetic, kMid);
  p.AddInputInstruction(Opcode::kLoadConst, OP::ConstantOf(cls, "const_value"))
      .AddInputInstruction(op, OP::Any())
      .AddOutputInstruction(Opcode::kPop, OP::Any())
      .AddOutputInstruction(Opcode::kLoadConst, result)
      .AddSafetyCondition(depth(0))
      .AddSafetyCondition(njt());
  return p;
}

// The order of the pushes in this and the following Create functions is the registration order,
// which settles the order among patterns of equal priority.
constexpr void CreateArithmeticIdentityPatterns(Drafts& out) {
  // -0.0 + 0 is 0.0, so only integers.
  out.push_back(identity("ADD_ZERO_ELIMINATION", "Remove addition with zero (x + 0 = x)",
                         CC::kIntegerZero, Opcode::kAdd, &kIntegerOperand));
  // Floats are allowed here, unlike for the addition: in IEEE arithmetic -0.0 minus 0.0 is still
  // -0.0, so the sign of a zero survives.
  out.push_back(identity("SUB_ZERO_ELIMINATION", "Remove subtraction with zero (x - 0 = x)",
                         CC::kIntegerZero, Opcode::kSub, &kNumberOperand));
  // Multiplying or dividing a float by one gives back the same float, sign of zero included, so
  // both number kinds qualify here and for the division below.
  out.push_back(identity("MUL_ONE_ELIMINATION", "Remove multiplication by one (x * 1 = x)",
                         CC::kIntegerOne, Opcode::kMul, &kNumberOperand));
  out.push_back(identity("DIV_ONE_ELIMINATION", "Remove division by one (x / 1 = x)",
                         CC::kIntegerOne, Opcode::kDiv, &kNumberOperand));
  // A float floor-divided by one is its floor.
  out.push_back(identity("FLOOR_DIV_ONE_ELIMINATION", "Remove floor division by one (x // 1 = x)",
                         CC::kIntegerOne, Opcode::kFloorDiv, &kIntegerOperand));
  {
    // Only integers: a float times 0 may be NaN or -0.0.
    Draft p = absorbing(
        "MUL_ZERO_REPLACEMENT", "Replace multiplication by zero with zero constant (x * 0 = 0)",
        CC::kIntegerZero, Opcode::kMul, OP::ConstantOf(CC::kIntegerZero, "const_value"));
    // Added after the two conditions that absorbing() already set, which makes this the third of
    // the four slots.
    p.AddSafetyCondition(&kIntegerOperand);
    out.push_back(p);
  }
  {
    // An integer to the power 0 is the integer 1 (a float's is the float 1.0).
    Draft p =
        absorbing("POW_ZERO_REPLACEMENT", "Replace power by zero with one constant (x^0 = 1)",
                  CC::kIntegerZero, Opcode::kPow, OP::ConstantOf(CC::kIntegerOne));
    // The result 1 is not the matched constant 0, so the output cannot reuse the matched pool
    // entry as the multiplication does. The second condition therefore asks for an integer one
    // that is available. For 5 ** 0 the rewrite pops 5 and loads that 1.
    p.AddSafetyCondition(&kIntegerOperand)
        .AddSafetyCondition(&kOneAvailable);
    out.push_back(p);
  }
  // Integer powers above 2^62 fail with an overflow even for the exponent 1: floats only.
  out.push_back(identity("POW_ONE_ELIMINATION", "Remove power by one (x^1 = x)", CC::kIntegerOne,
                         Opcode::kPow, &kFloatOperand));
}

constexpr void CreateLogicalOperationPatterns(Drafts& out) {
  // `and` and `or` always give a Boolean, so x survives only when it is one.
  out.push_back(identity("AND_TRUE_ELIMINATION", "Remove logical AND with true (true && x = x)",
                         CC::kTrue, Opcode::kAnd, &kBooleanOperand));
  // The kind proof matters as much as for `and`: with an integer 5 for x, `5 or false` gives a
  // Boolean, and removing the operator would leave 5 instead.
  out.push_back(identity("OR_FALSE_ELIMINATION", "Remove logical OR with false (false || x = x)",
                         CC::kFalse, Opcode::kOr, &kBooleanOperand));
  // This pattern and the next keep nothing of x, so they do not need it proven to be a Boolean.
  // Both reload the constant that was matched, so no new pool entry is involved.
  out.push_back(absorbing("AND_FALSE_REPLACEMENT",
                          "Replace logical AND with false with false constant (false && x = false)",
                          CC::kFalse, Opcode::kAnd, OP::ConstantOf(CC::kFalse, "const_value")));
  out.push_back(absorbing("OR_TRUE_REPLACEMENT",
                          "Replace logical OR with true with true constant (true || x = true)",
                          CC::kTrue, Opcode::kOr, OP::ConstantOf(CC::kTrue, "const_value")));
  // The tested class is the integer -1, whose two's-complement form has every bit set, so 5 & -1
  // is 5 and -5 & -1 is -5.
  out.push_back(identity("BIT_AND_ALL_ONES_ELIMINATION",
                         "Remove bitwise AND with all ones (x & 0xFFFFFFFF = x)",
                         CC::kIntegerMinusOne, Opcode::kBitAnd, &kIntegerOperand));
  // Zero has no bit set, so neither `|` nor the `^` of the next pattern can change a bit of x: 6 |
  // 0 and 6 ^ 0 are both 6.
  out.push_back(identity("BIT_OR_ZERO_ELIMINATION", "Remove bitwise OR with zero (x | 0 = x)",
                         CC::kIntegerZero, Opcode::kBitOr, &kIntegerOperand));
  out.push_back(identity("BIT_XOR_ZERO_ELIMINATION", "Remove bitwise XOR with zero (x ^ 0 = x)",
                         CC::kIntegerZero, Opcode::kBitXor, &kIntegerOperand));
}

constexpr void CreateStackOperationPatterns(Drafts& out) {
  const auto S = PatternCategory::kStack;
  {
    auto p = make("DUP_POP_ELIMINATION",
                  "Remove redundant DUP followed by POP (DUP, POP -> nothing)", S, kHigh);
    p.AddInputInstruction(Opcode::kDup, OP::Any())
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt());
    out.push_back(p);
  }
  {
    // With y on top, x y becomes y x after the first SWAP and x y again after the second. The
    // jump-target condition matters for such pairs: a jump landing between the two would run only
    // the second one.
    auto p = make("SWAP_SWAP_CANCELLATION",
                  "Remove redundant SWAP followed by SWAP (SWAP, SWAP -> nothing)", S, kHigh);
    p.AddInputInstruction(Opcode::kSwap, OP::Any())
        .AddInputInstruction(Opcode::kSwap, OP::Any())
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt());
    out.push_back(p);
  }
  {
    // Starting from a b with b on top, POP leaves a, DUP gives a a and the last POP leaves a
    // again, exactly what one POP does.
    auto p = make("POP_DUP_POP_ELIMINATION",
                  "Remove redundant POP-DUP-POP sequence (POP, DUP, POP -> POP)", S, kMid);
    p.AddInputInstruction(Opcode::kPop, OP::Any())
        .AddInputInstruction(Opcode::kDup, OP::Any())
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddOutputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(-1))
        .AddSafetyCondition(njt());
    out.push_back(p);
  }
  {
    // DUP leaves two equal values on top, so the SWAP changes nothing and the POP removes one of
    // them: x, x x, x x, x.
    auto p = make("DUP_SWAP_POP_ELIMINATION",
                  "Remove redundant DUP-SWAP-POP sequence (DUP, SWAP, POP -> nothing)", S, kMid);
    p.AddInputInstruction(Opcode::kDup, OP::Any())
        .AddInputInstruction(Opcode::kSwap, OP::Any())
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt());
    out.push_back(p);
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
    out.push_back(p);
  }
}

constexpr void CreateRedundantOperationPatterns(Drafts& out) {
  const auto R = PatternCategory::kRedundantOps;
  {
    // The constant is needed twice, once for the variable and once on the stack. For a constant 7
    // the output pushes 7, copies it to 7 7, and STORE_VAR takes the upper one, so the variable
    // holds 7 and one 7 remains, as after the original three. The instruction count stays at
    // three; the gain is that the variable is not read back.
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
    out.push_back(p);
  }
  {
    // Using the name "const_value" in both input slots ties them to one operand, so LOAD_CONST 3,
    // LOAD_CONST 3 matches and LOAD_CONST 3, LOAD_CONST 4 does not. DUP then makes the second copy
    // without going to the pool.
    auto p = make("CONSECUTIVE_CONST_LOAD_MERGING", "Merge consecutive loads of the same constant",
                  R, kLow);
    p.AddInputInstruction(Opcode::kLoadConst, OP::Var("const_value"))
        .AddInputInstruction(Opcode::kLoadConst, OP::Var("const_value"))
        .AddOutputInstruction(Opcode::kLoadConst, OP::Var("const_value"))
        .AddOutputInstruction(Opcode::kDup, OP::Any())
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt());
    out.push_back(p);
  }
  {
    // A constant load does nothing but push its value, so the pair can go without the extra
    // condition that the variable form below needs.
    auto p = make("PUSH_POP_ELIMINATION", "Remove redundant push-pop sequence", R, kHigh);
    p.AddInputInstruction(Opcode::kLoadConst, OP::Any())
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt());
    out.push_back(p);
  }
  {
    // Loading an unwritten local fails at run time; dropping the load would hide that.
    auto p = make("VAR_PUSH_POP_ELIMINATION", "Remove redundant variable load followed by pop", R,
                  kHigh);
    p.AddInputInstruction(Opcode::kLoadVar, OP::Any())
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(0))
        .AddSafetyCondition(njt())
        .AddSafetyCondition(&kVariableWritten);
    out.push_back(p);
  }
}

constexpr void CreateLoadStoreOptimizationPatterns(Drafts& out) {
  const auto R = PatternCategory::kRedundantOps;
  // Describes one pair of instructions on the same variable. `first` is the one that survives in
  // the output, `second` is the one a DUP replaces, and `storeLoad` selects both the shape of the
  // output and the priority.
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
    // Store-load pairs stand ahead of load-load pairs. In STORE_VAR x, LOAD_VAR x, LOAD_VAR x both
    // kinds could match, and the store-load form comes first in the catalogue.
    auto p = make(r.name, r.description, R, r.storeLoad ? kMid : kLow);
    // One binding name for both slots restricts the match to a single variable: STORE_VAR 2,
    // LOAD_VAR 2 qualifies, STORE_VAR 2, LOAD_VAR 3 does not.
    p.AddInputInstruction(r.first, OP::Var(r.var)).AddInputInstruction(r.second, OP::Var(r.var));
    if (r.storeLoad) {
      // The DUP has to come before the store, which pops its value. With 7 on the stack, DUP gives
      // 7 7 and the store takes one, leaving the 7 that the load would have pushed.
      p.AddOutputInstruction(Opcode::kDup, OP::Any()).AddOutputInstruction(r.first, OP::Var(r.var));
    } else {
      // Here the DUP has to come after the load, since the value to copy is not on the stack until
      // then.
      p.AddOutputInstruction(r.first, OP::Var(r.var)).AddOutputInstruction(Opcode::kDup, OP::Any());
    }
    p.AddSafetyCondition(depth(0)).AddSafetyCondition(njt()).AddSafetyCondition(vs());
    out.push_back(p);
  }
}

// LOAD_CONST c, <conditional jump> -> <replacement>, for a constant the jump judges as `cls`.
constexpr Draft constantBranch(std::string_view name, std::string_view description, CC cls,
                               Opcode jump, bool becomesJump, const SafetyCondition* flow) {
  // The same builder serves both condition variants of each branch pattern: `flow` is the only
  // condition that differs between CreateConditionalOptimizationPatterns and
  // CreateJumpOptimizationPatterns.
  auto p = make(name, description, PatternCategory::kControlFlow, kMid);
  p.AddInputInstruction(Opcode::kLoadConst, OP::ConstantOf(cls))
      .AddInputInstruction(jump, OP::Var("jump_target"));
  if (becomesJump) {
    // The constant always makes this jump be taken, so neither the push nor the test is needed.
    // The original pair pushes one value and pops it again, and a plain JUMP leaves the stack
    // alone, so the depth at the target is the same.
    p.AddOutputInstruction(Opcode::kJump, OP::Var("jump_target"));
  } else {
    p.AddOutputInstruction(Opcode::kPop, OP::Any());
  }
  p.AddSafetyCondition(depth(-1)).AddSafetyCondition(std::move(flow));
  return p;
}

constexpr Draft deadAfterJump(std::string_view name, std::string_view description, Opcode dead) {
  // Execution cannot fall through an unconditional JUMP, so the instruction after it is reachable
  // only by a jump from elsewhere; the control-flow condition is there because adjacency alone
  // does not settle that. One instruction goes per match and the JUMP is kept, so JUMP,
  // LOAD_CONST, LOAD_VAR shrinks to JUMP, LOAD_VAR, which again has the shape of a pattern here.
  auto p = make(name, description, PatternCategory::kControlFlow, kHigh);
  p.AddInputInstruction(Opcode::kJump, OP::Var("jump_target"))
      .AddInputInstruction(dead, OP::Any())
      .AddOutputInstruction(Opcode::kJump, OP::Var("jump_target"))
      .AddSafetyCondition(depth(0))
      .AddSafetyCondition(cfs());
  return p;
}


constexpr void CreateConditionalOptimizationPatterns(Drafts& out) {
  // The class is kTruthy rather than kTrue because a conditional jump accepts values other than
  // Booleans; the `and` and `or` patterns, by contrast, test for the Boolean constants themselves.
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
}

constexpr void CreateControlFlowOptimizationPatterns(Drafts& out) {
  // The builder matches one specific opcode, so each kind of dead instruction needs its own entry.
  // Only the three listed here are removed.
  out.push_back(deadAfterJump("DEAD_CODE_AFTER_JUMP_ELIMINATION",
                              "Remove dead code immediately after unconditional jump",
                              Opcode::kLoadConst));
  out.push_back(deadAfterJump("DEAD_CODE_AFTER_JUMP_VAR_ELIMINATION",
                              "Remove dead variable load after unconditional jump",
                              Opcode::kLoadVar));
  out.push_back(deadAfterJump("DEAD_CODE_AFTER_JUMP_ARITH_ELIMINATION",
                              "Remove dead arithmetic operation after unconditional jump",
                              Opcode::kAdd));
}

constexpr void CreateJumpOptimizationPatterns(Drafts& out) {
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
    // Exact(0) compares the operand instead of binding it. A branch at index 4 with operand 0 has
    // the target 4 + 0 + 1 = 5, the instruction that follows anyway. The POP must remain because
    // the branch would have taken its condition off the stack.
    p.AddInputInstruction(b.jump, OP::Exact(0))
        .AddOutputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(-1))
        .AddSafetyCondition(cfs());
    out.push_back(p);
  }
  // Makes the same rewrite as CONST_TRUE_JUMP_OPTIMIZATION under the control-flow condition
  // instead of the jump-target one. Both are kMid and this one is registered later, so it stands
  // behind the other in the catalogue.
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
    out.push_back(p);
  }
  {
    auto p = make("BLOCK_BOUNDARY_SWAP_POP_OPTIMIZATION",
                  "Optimize SWAP followed by POP at block boundaries", C, kLow);
    p.AddInputInstruction(Opcode::kSwap, OP::Any())
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddOutputInstruction(Opcode::kPop, OP::Any())
        .AddSafetyCondition(depth(-1))
        .AddSafetyCondition(njt());
    out.push_back(p);
  }
  {
    // With x on top, DUP gives x x, STORE_VAR takes one and POP the other. The variable holds x
    // and the stack has lost one value, which a lone STORE_VAR does as well.
    auto p = make("BLOCK_BOUNDARY_DUP_STORE_POP_OPTIMIZATION",
                  "Optimize DUP, STORE_VAR, POP sequence at block boundaries", C, kLow);
    p.AddInputInstruction(Opcode::kDup, OP::Any())
        .AddInputInstruction(Opcode::kStoreVar, OP::Var("var_index"))
        .AddInputInstruction(Opcode::kPop, OP::Any())
        .AddOutputInstruction(Opcode::kStoreVar, OP::Var("var_index"))
        .AddSafetyCondition(depth(-1))
        .AddSafetyCondition(njt())
        .AddSafetyCondition(vs());
    out.push_back(p);
  }
}

// The catalogue in the matcher's order: highest priority first, registration order among equals.
constexpr Drafts kDrafts = [] {
  Drafts d;
  CreateArithmeticIdentityPatterns(d);
  CreateLogicalOperationPatterns(d);
  CreateStackOperationPatterns(d);
  CreateRedundantOperationPatterns(d);
  CreateLoadStoreOptimizationPatterns(d);
  CreateConditionalOptimizationPatterns(d);
  CreateControlFlowOptimizationPatterns(d);
  CreateJumpOptimizationPatterns(d);
  // A throw reached during constant evaluation is a compile error, so a wrong kPatternCount cannot
  // get into a build. Without the check, a count set too high would leave empty drafts at the end
  // of the array.
  if (d.count != kPatternCount) throw "the catalogue holds a different number of patterns";
  for (size_t i = 1; i < d.count; ++i) {  // a stable insertion sort
    // The strict comparison keeps the sort stable: a draft moves forward past lower priorities
    // only and stops at an equal one. ADD_ZERO_ELIMINATION is registered first but is kLow, so it
    // ends at index 26, while DUP_POP_ELIMINATION, the first kHigh one, ends at index 0.
    for (size_t j = i; j > 0 && d.items[j - 1].priority < d.items[j].priority; --j)
      std::swap(d.items[j - 1], d.items[j]);
  }
  return d;
}();

// Every pattern's slots and conditions, one after the other, so that the records find theirs in
// three arrays instead of each carrying room for the longest pattern.
template <size_t Draft::*Count>
constexpr size_t kTotal = [] {
  // Sums one of the three counts over all drafts, giving the exact length of the matching packed
  // array. The loop may walk the whole `items` array because kDrafts has checked that every entry
  // is filled.
  size_t n = 0;
  for (const Draft& d : kDrafts.items) n += d.*Count;
  return n;
}();

template <size_t Draft::*Count, auto Draft::*Items>
constexpr auto Concatenated() {
  // The element type is read off the member that Items names, so one template serves both the
  // instruction arrays and the array of condition pointers. remove_cvref_t drops the reference and
  // the outer const that come from reading through the constant kDrafts.
  std::array<std::remove_cvref_t<decltype((kDrafts.items[0].*Items)[0])>, kTotal<Count>> all{};
  size_t n = 0;
  // The walk must follow the same order as the one in kPlaces, whose running offsets assume that
  // each pattern's entries directly follow those of the pattern before it.
  for (const Draft& d : kDrafts.items) {
    for (size_t i = 0; i < d.*Count; ++i) all[n++] = (d.*Items)[i];
  }
  return all;
}

constexpr auto kInputs = Concatenated<&Draft::inputs, &Draft::input>();
constexpr auto kOutputs = Concatenated<&Draft::outputs, &Draft::output>();
constexpr auto kConditions = Concatenated<&Draft::conditionCount, &Draft::conditions>();

// Where each pattern's slots and conditions begin in those arrays, and how many it has.
struct Place {
  // Sixteen bits are ample: 44 patterns with at most 4 entries each give offsets of no more than
  // 176.
  uint16_t in, inputs, out, outputs, cond, conditions;
};

constexpr std::array<Place, kPatternCount> kPlaces = [] {
  std::array<Place, kPatternCount> all{};
  size_t in = 0, out = 0, cond = 0;
  for (size_t k = 0; k < kPatternCount; ++k) {
    const Draft& d = kDrafts.items[k];
    // The offsets are recorded before this pattern's counts are added, so they point at its first
    // entry. Patterns 0 to 3 have two inputs each, no outputs and 2, 2, 2 and 3 conditions, so
    // pattern 4 begins at input 8, output 0 and condition 9.
    all[k] = Place{static_cast<uint16_t>(in),  static_cast<uint16_t>(d.inputs),
                   static_cast<uint16_t>(out), static_cast<uint16_t>(d.outputs),
                   static_cast<uint16_t>(cond), static_cast<uint16_t>(d.conditionCount)};
    in += d.inputs;
    out += d.outputs;
    cond += d.conditionCount;
  }
  return all;
}();

template <std::string_view Draft::*Text>
constexpr std::array<std::string_view, kPatternCount> kTexts = [] {
  // The texts are collected in sorted order, so one index selects matching entries in the names,
  // the descriptions and kPlaces.
  std::array<std::string_view, kPatternCount> all{};
  for (size_t k = 0; k < kPatternCount; ++k) all[k] = kDrafts.items[k].*Text;
  return all;
}();

constexpr auto kNames = base::PackNames<kTexts<&Draft::name>>();
constexpr auto kDescriptions = base::PackNames<kTexts<&Draft::description>>();

// A pattern of the catalogue: its index, priority and category, and nothing the loader rewrites.
class CataloguePattern final : public OptimizationPattern {
 public:
  // The index is the position after sorting, not the registration position. Priority and category
  // are copied from the draft at compile time, while the slots, conditions and texts are found
  // through the index by the Catalogue functions below.
  constexpr explicit CataloguePattern(uint16_t index)
      : OptimizationPattern(index, kDrafts.items[index].priority, kDrafts.items[index].category) {}
};

template <size_t... I>
constexpr std::array<CataloguePattern, kPatternCount> MakePatterns(std::index_sequence<I...>) {
  // CataloguePattern has no default constructor, so the array cannot be created empty and filled
  // in a loop. The pack expands to one initializer per index, CataloguePattern(0),
  // CataloguePattern(1) and so on up to 43.
  return {CataloguePattern(static_cast<uint16_t>(I))...};
}

constexpr std::array<CataloguePattern, kPatternCount> kPatterns =
    MakePatterns(std::make_index_sequence<kPatternCount>());

}  // namespace

// The list is built on the first call, and later calls return a view of the same one. The vector
// is deliberately never deleted, so the span stays valid until the process ends, even while static
// objects are being destroyed. Initialization of a function-local static is thread-safe, so
// concurrent first calls build it once.
std::span<const PatternPtr> DefaultPatterns() {
  // Pointers that own nothing: the patterns are constant data.
  static const std::vector<PatternPtr>* const patterns = [] {
    auto* out = new std::vector<PatternPtr>;
    out->reserve(kPatterns.size());
    // Each element pairs an empty owner with the address of a constant pattern. Such a pointer is
    // non-null but has no reference count and no deleter, so destroying copies of it never tries
    // to free the pattern.
    for (const OptimizationPattern& p : kPatterns) out->emplace_back(PatternPtr(), &p);
    return out;
  }();
  return *patterns;
}

// This and the following lookups do not check the index, which must be below kPatternCount; the
// patterns in kPatterns carry indices that satisfy this.
std::string_view OptimizationPattern::CatalogueName(uint16_t index) { return kNames[index]; }

std::string_view OptimizationPattern::CatalogueDescription(uint16_t index) {
  return kDescriptions[index];
}

std::span<const PatternInstruction> OptimizationPattern::CatalogueInput(uint16_t index) {
  // The span points into static constant data, so it may be kept for the whole run. For index 1 it
  // covers inputs 2 and 3, the two SWAPs of SWAP_SWAP_CANCELLATION.
  return {kInputs.data() + kPlaces[index].in, kPlaces[index].inputs};
}

std::span<const PatternInstruction> OptimizationPattern::CatalogueOutput(uint16_t index) {
  // The span is empty for a pattern that only deletes, so callers must be ready for a length of
  // zero.
  return {kOutputs.data() + kPlaces[index].out, kPlaces[index].outputs};
}

std::span<const SafetyCondition* const> OptimizationPattern::CatalogueConditions(uint16_t index) {
  // The conditions come in the order they were added, with the depth condition first in every
  // pattern of the catalogue.
  return {kConditions.data() + kPlaces[index].cond, kPlaces[index].conditions};
}

}  // namespace morvith::bytecode
