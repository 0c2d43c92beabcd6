// One row per catalogue pattern: where it rewrites, where it must refuse, and what it leaves.
#include <gtest/gtest.h>

#include "bytecode/peephole_optimizer.h"

namespace morvith::bytecode {
namespace {

using O = Opcode;
using value::Value;

Instruction I(Opcode op, int32_t operand = 0) { return Instruction{op, operand}; }

}  // namespace

inline void PrintTo(const Instruction& in, std::ostream* os) { *os << in.String(); }

namespace {

// Pool indices of the test constants. Slot 0 deliberately holds 10, not 0.
enum : int32_t { kTen, kZero, kOne, kMinusOne, kTrue, kFalse, kFloat, kFloatZero, kStr };
const Constants& Pool() {
  static const Constants pool = {
      Value::Integer(10), Value::Integer(0),    Value::Integer(1),
      Value::Integer(-1), Value::Boolean(true), Value::Boolean(false),
      Value::Float(2.5),  Value::Float(0.0),    Value(value::String::Make("s"))};
  return pool;
}

struct Row {
  std::string what;
  int level;
  Instructions input;
  Instructions expected;
  std::string applied;  // the pattern that must have been applied; "" when nothing may change
};

Instructions Optimize(int level, const Instructions& input, PeepholeOptimizer& optimizer) {
  const OptimizationConfig config = NewOptimizationConfigFromLevel(level);
  optimizer.SetConfig(&config);
  SourceMap map(input.size());
  auto out = optimizer.Optimize(input, map, Pool());
  EXPECT_TRUE(out.has_value());
  EXPECT_EQ(optimizer.GetSourceMap()->size(), out->size());
  return out ? *out : Instructions();
}

void RunRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    PeepholeOptimizer optimizer;
    Instructions out = Optimize(r.level, r.input, optimizer);
    EXPECT_EQ(out, r.expected) << r.what;
    const auto& stats = optimizer.stats().PatternStats;
    if (r.applied.empty()) {
      EXPECT_EQ(optimizer.stats().PatternsMatched, 0) << r.what;
    } else {
      EXPECT_EQ(stats.count(r.applied), 1u) << r.what;
    }
  }
}

const Instruction kHalt = I(O::kHalt);

TEST(PeepholePatterns, ArithmeticIdentitiesNeedTheValueAndAProvenKind) {
  auto c = [](int32_t k) { return I(O::kLoadConst, k); };
  auto removes = [&](int32_t x, int32_t k, Opcode op, std::string name) {
    return Row{name, 2, {c(x), c(k), I(op), kHalt}, {c(x), kHalt}, std::move(name)};
  };
  auto keeps = [&](std::string what, int32_t x, int32_t k, Opcode op) {
    Instructions in = {c(x), c(k), I(op), kHalt};
    return Row{std::move(what), 2, in, in, ""};
  };
  RunRows({
      removes(kTen, kZero, O::kAdd, "ADD_ZERO_ELIMINATION"),
      removes(kTen, kZero, O::kSub, "SUB_ZERO_ELIMINATION"),
      removes(kFloat, kZero, O::kSub, "SUB_ZERO_ELIMINATION"),
      removes(kTen, kOne, O::kMul, "MUL_ONE_ELIMINATION"),
      removes(kFloat, kOne, O::kMul, "MUL_ONE_ELIMINATION"),
      removes(kTen, kOne, O::kDiv, "DIV_ONE_ELIMINATION"),
      removes(kFloat, kOne, O::kDiv, "DIV_ONE_ELIMINATION"),
      removes(kTen, kOne, O::kFloorDiv, "FLOOR_DIV_ONE_ELIMINATION"),
      removes(kFloat, kOne, O::kPow, "POW_ONE_ELIMINATION"),
      removes(kTen, kMinusOne, O::kBitAnd, "BIT_AND_ALL_ONES_ELIMINATION"),
      removes(kTen, kZero, O::kBitOr, "BIT_OR_ZERO_ELIMINATION"),
      removes(kTen, kZero, O::kBitXor, "BIT_XOR_ZERO_ELIMINATION"),
      // The pool position 0 holds 10: x + 10 keeps its addition.
      keeps("x + 10 where 10 is constant 0", kOne, kTen, O::kAdd),
      keeps("x * 10 where 10 is constant 0", kOne, kTen, O::kMul),
      // -0.0 + 0 is 0.0; strings and booleans do not take part.
      keeps("float + 0", kFloat, kZero, O::kAdd),
      keeps("string + 0", kStr, kZero, O::kAdd),
      keeps("bool * 1", kTrue, kOne, O::kMul),
      keeps("int - 0.0 is a float", kTen, kFloatZero, O::kSub),
      keeps("float // 1 is its floor", kFloat, kOne, O::kFloorDiv),
      keeps("int ** 1 may overflow", kTen, kOne, O::kPow),
      keeps("float | 0 fails", kFloat, kZero, O::kBitOr),
      // Equal-length replacements never pay.
      keeps("int * 0", kTen, kZero, O::kMul),
      keeps("int ** 0", kTen, kZero, O::kPow),
      keeps("x && false", kTen, kFalse, O::kAnd),
      keeps("x || true", kTen, kTrue, O::kOr),
      // `and` turns 10 into true.
      keeps("int && true", kTen, kTrue, O::kAnd),
      keeps("int || false", kTen, kFalse, O::kOr),
      keeps("bool && 1 (not the Boolean true)", kTrue, kOne, O::kAnd),
  });
  // Unknown x (a global) is never rewritten, whatever the constant.
  Instructions unknown = {I(O::kLoadGlobal, 0), c(kZero), I(O::kAdd), kHalt};
  RunRows({{"global + 0", 3, unknown, unknown, ""}});
}

TEST(PeepholePatterns, LogicalIdentitiesOnProvenBooleans) {
  auto c = [](int32_t k) { return I(O::kLoadConst, k); };
  RunRows({
      {"(a < b) && true",
       2,
       {c(kTen), c(kOne), I(O::kLt), c(kTrue), I(O::kAnd), kHalt},
       {c(kTen), c(kOne), I(O::kLt), kHalt},
       "AND_TRUE_ELIMINATION"},
      {"(a == b) || false",
       2,
       {c(kTen), c(kOne), I(O::kEq), c(kFalse), I(O::kOr), kHalt},
       {c(kTen), c(kOne), I(O::kEq), kHalt},
       "OR_FALSE_ELIMINATION"},
      {"true && true",
       2,
       {c(kTrue), c(kTrue), I(O::kAnd), kHalt},
       {c(kTrue), kHalt},
       "AND_TRUE_ELIMINATION"},
  });
}

TEST(PeepholePatterns, StackAndRedundantOperations) {
  auto c = [](int32_t k) { return I(O::kLoadConst, k); };
  RunRows({
      {"dup pop",
       2,
       {c(kTen), I(O::kDup), I(O::kPop), kHalt},
       {c(kTen), kHalt},
       "DUP_POP_ELIMINATION"},
      {"swap swap",
       2,
       {c(kTen), c(kOne), I(O::kSwap), I(O::kSwap), kHalt},
       {c(kTen), c(kOne), kHalt},
       "SWAP_SWAP_CANCELLATION"},
      {"dup swap pop",
       2,
       {c(kTen), I(O::kDup), I(O::kSwap), I(O::kPop), kHalt},
       {c(kTen), kHalt},
       "DUP_SWAP_POP_ELIMINATION"},
      // x y SWAP DUP SWAP leaves y x x, as SWAP DUP does (a lone DUP would leave x y y).
      {"swap dup swap",
       2,
       {c(kTen), c(kOne), I(O::kSwap), I(O::kDup), I(O::kSwap), kHalt},
       {c(kTen), c(kOne), I(O::kSwap), I(O::kDup), kHalt},
       "SWAP_DUP_SWAP_ELIMINATION"},
      // POP, DUP, POP starts below the run's own stack: refused; DUP, POP inside it goes, and
      // then the load and POP before it.
      {"pop dup pop",
       2,
       {c(kTen), c(kOne), I(O::kPop), I(O::kDup), I(O::kPop), kHalt},
       {c(kTen), kHalt},
       "DUP_POP_ELIMINATION"},
      {"push pop", 2, {c(kTen), I(O::kPop), kHalt}, {kHalt}, "PUSH_POP_ELIMINATION"},
      // A local never written may fail to load: its load stays.
      {"unwritten local load",
       2,
       {I(O::kLoadVar, 4), I(O::kPop), kHalt},
       {I(O::kLoadVar, 4), I(O::kPop), kHalt},
       ""},
      {"written local load",
       2,
       {c(kTen), I(O::kStoreVar, 4), I(O::kLoadVar, 4), I(O::kPop), kHalt},
       {c(kTen), I(O::kStoreVar, 4), kHalt},
       "VAR_PUSH_POP_ELIMINATION"},
      {"load store load (equal length)",
       2,
       {c(kTen), I(O::kStoreVar, 3), I(O::kLoadVar, 3), I(O::kAdd), kHalt},
       {c(kTen), I(O::kStoreVar, 3), I(O::kLoadVar, 3), I(O::kAdd), kHalt},
       ""},
      {"same constant twice",
       2,
       {c(kTen), c(kTen), I(O::kAdd), I(O::kPop), kHalt},
       {c(kTen), c(kTen), I(O::kAdd), I(O::kPop), kHalt},
       ""},
      {"store then load global (underflow)",
       2,
       {c(kTen), I(O::kStoreGlobal, 1), I(O::kLoadGlobal, 1), I(O::kPop), kHalt},
       {c(kTen), I(O::kStoreGlobal, 1), I(O::kLoadGlobal, 1), I(O::kPop), kHalt},
       ""},
      {"global twice",
       2,
       {I(O::kLoadGlobal, 3), I(O::kLoadGlobal, 3), I(O::kAdd), I(O::kPop), kHalt},
       {I(O::kLoadGlobal, 3), I(O::kLoadGlobal, 3), I(O::kAdd), I(O::kPop), kHalt},
       ""},
  });
}

TEST(PeepholePatterns, ControlFlowAtLevelThree) {
  auto c = [](int32_t k) { return I(O::kLoadConst, k); };
  RunRows({
      {"true jump-if-true",
       3,
       {c(kTrue), I(O::kJumpIfTrue, 1), I(O::kPop), kHalt},
       {I(O::kJump, 1), I(O::kPop), kHalt},
       "UNNECESSARY_BRANCH_TRUE_ELIMINATION"},
      {"0 jump-if-false",
       3,
       {c(kZero), I(O::kJumpIfFalse, 1), I(O::kPop), kHalt},
       {I(O::kJump, 1), I(O::kPop), kHalt},
       "UNNECESSARY_BRANCH_FALSE_ELIMINATION"},
      // A constant that never jumps leaves nothing to pop: the POP replacement is refused.
      {"true jump-if-false",
       3,
       {c(kTrue), I(O::kJumpIfFalse, 1), I(O::kPop), kHalt},
       {c(kTrue), I(O::kJumpIfFalse, 1), I(O::kPop), kHalt},
       ""},
      // Dead-code removal changes the counted stack effect (JUMP, LOAD_CONST is +1 against
      // JUMP's 0), and a lone conditional jump or DUP, STORE_VAR, POP starts below its own
      // stack: the validator refuses them all.
      {"dead load after jump",
       3,
       {I(O::kJump, 2), c(kTen), I(O::kPop), kHalt},
       {I(O::kJump, 2), c(kTen), I(O::kPop), kHalt},
       ""},
      // The jump lands on the "dead" load: it is live.
      {"jump onto the load",
       3,
       {I(O::kJump, 0), c(kTen), I(O::kPop), kHalt},
       {I(O::kJump, 0), c(kTen), I(O::kPop), kHalt},
       ""},
      {"branch to next",
       3,
       {I(O::kLoadGlobal, 0), I(O::kJumpIfFalse, 0), c(kTen), I(O::kPop), kHalt},
       {I(O::kLoadGlobal, 0), I(O::kJumpIfFalse, 0), c(kTen), I(O::kPop), kHalt},
       ""},
      // Operand 1 skips an instruction: not a branch to the next one.
      {"branch over one",
       3,
       {I(O::kLoadGlobal, 0), I(O::kJumpIfFalse, 1), c(kTen), I(O::kPop), kHalt},
       {I(O::kLoadGlobal, 0), I(O::kJumpIfFalse, 1), c(kTen), I(O::kPop), kHalt},
       ""},
      {"dup store pop",
       3,
       {c(kTen), I(O::kDup), I(O::kStoreVar, 1), I(O::kPop), kHalt},
       {c(kTen), I(O::kDup), I(O::kStoreVar, 1), I(O::kPop), kHalt},
       ""},
      {"swap pop (wrong value kept)",
       3,
       {c(kTen), c(kOne), I(O::kSwap), I(O::kPop), kHalt},
       {c(kTen), c(kOne), I(O::kSwap), I(O::kPop), kHalt},
       ""},
      // Never at the compiler's level.
      {"branch to next at level 2",
       2,
       {I(O::kLoadGlobal, 0), I(O::kJumpIfFalse, 0), c(kTen), I(O::kPop), kHalt},
       {I(O::kLoadGlobal, 0), I(O::kJumpIfFalse, 0), c(kTen), I(O::kPop), kHalt},
       ""},
  });
}

}  // namespace
}  // namespace morvith::bytecode
