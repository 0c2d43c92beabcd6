// The optimizer must not change what a program does: jumps that cross a rewritten stretch keep
// their targets, the source map follows the instructions, and generated programs give the same
// result with the optimizer on and off. A small stack machine over the operators the virtual
// machine itself uses stands in for the real one.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "bytecode/peephole_optimizer.h"
#include "unit/bytecode/compile_helper.h"
#include "value/operators.h"

namespace morvith::bytecode {

// gtest finds this by argument-dependent lookup, so it has to be in the namespace of Instruction.
// Failed comparisons then print text such as "JUMP -4" in place of raw bytes.
inline void PrintTo(const Instruction& in, std::ostream* os) { *os << in.String(); }

namespace {

using O = Opcode;
using value::Value;

Instruction I(Opcode op, int32_t operand = 0) { return Instruction{op, operand}; }

// Indices into Pool(), so the two lists must keep the same order.
enum : int32_t { kTen, kZero, kOne, kMinusOne, kTrue, kFalse, kFloat, kFloatZero, kStr, kThree };
const Constants& Pool() {
  static const Constants pool = {
      Value::Integer(10), Value::Integer(0),    Value::Integer(1),
      Value::Integer(-1), Value::Boolean(true), Value::Boolean(false),
      Value::Float(2.5),  Value::Float(0.0),    Value(value::String::Make("s")),
      Value::Integer(3)};
  return pool;
}

// Runs the list; the outcome is the globals, locals and stack at HALT, or the failure.
std::string Execute(const Instructions& code, const Constants& pool = Pool()) {
  std::vector<Value> stack;
  // Ordered maps, so that two runs with equal variables print them in the same order.
  std::map<int32_t, Value> globals, locals;
  // Includes the type, so a rewrite that turned the integer 1 into the float 1.0 would show.
  auto show = [](const Value& v) { return std::string(v.Type()) + ":" + v.Inspect(); };
  // Success and failure are reported alike, with all variables and the stack. Programs that end in
  // an error can therefore be compared too, up to the exact message.
  auto state = [&](const std::string& end) {
    std::string out = end;
    for (const auto& [k, v] : globals) out += " g" + std::to_string(k) + "=" + show(v);
    for (const auto& [k, v] : locals) out += " l" + std::to_string(k) + "=" + show(v);
    out += " |";
    for (const Value& v : stack) out += " " + show(v);
    return out;
  };
  // Signed, so that a jump before the start shows up as a negative index and is caught by the
  // range check.
  int64_t ip = 0;
  // The step limit ends programs that would loop forever.
  for (int steps = 0; steps < 100000; ++steps) {
    if (ip < 0 || ip >= static_cast<int64_t>(code.size())) {
      return state("error: ip " + std::to_string(ip) + " out of range");
    }
    // The index moves on before the instruction runs, so the jump cases use ip - 1 to get the
    // jump's own index.
    const Instruction in = code[static_cast<size_t>(ip++)];
    auto pop = [&]() -> std::optional<Value> {
      if (stack.empty()) return std::nullopt;
      Value v = stack.back();
      stack.pop_back();
      return v;
    };
    switch (in.Op) {
      case O::kLoadConst:
        stack.push_back(pool.at(static_cast<size_t>(in.Operand)));
        break;
      case O::kLoadGlobal:
      case O::kLoadVar: {
        // Globals and locals are separate tables, so global 0 and local 0 do not clash. Reading a
        // slot that was never stored ends the run.
        auto& table = in.Op == O::kLoadGlobal ? globals : locals;
        auto it = table.find(in.Operand);
        if (it == table.end()) return state("error: unset " + std::to_string(in.Operand));
        stack.push_back(it->second);
        break;
      }
      case O::kStoreGlobal:
      case O::kStoreVar: {
        auto v = pop();
        if (!v) return state("error: underflow");
        (in.Op == O::kStoreGlobal ? globals : locals)[in.Operand] = *v;
        break;
      }
      case O::kJump:
        // For the JUMP -11 at index 12 in the loop test below, this gives 12 + 1 - 11 = 2.
        ip = JumpTarget(ip - 1, in.Operand);
        break;
      case O::kJumpIfFalse:
      case O::kJumpIfTrue: {
        auto v = pop();
        if (!v) return state("error: underflow");
        // One test serves both jumps: JUMP_IF_FALSE jumps when the value is falsy, and
        // JUMP_IF_TRUE when it is not. The value is popped either way.
        if (value::IsFalsy(*v) == (in.Op == O::kJumpIfFalse)) ip = JumpTarget(ip - 1, in.Operand);
        break;
      }
      case O::kDup:
        if (stack.empty()) return state("error: underflow");
        stack.push_back(stack.back());
        break;
      case O::kPop:
        if (!pop()) return state("error: underflow");
        break;
      case O::kSwap:
        if (stack.size() < 2) return state("error: underflow");
        std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
        break;
      case O::kNot:
      case O::kNeg:
      case O::kBitNot: {
        auto v = pop();
        if (!v) return state("error: underflow");
        auto r = value::UnaryOp(in.Op == O::kNot   ? value::UnaryOperator::kNot
                                : in.Op == O::kNeg ? value::UnaryOperator::kNeg
                                                   : value::UnaryOperator::kBitNot,
                                *v);
        // An operator's refusal ends the run with its message, so an optimizer that dropped a
        // failing operation would change the outcome.
        if (!r) return state("error: " + r.error());
        stack.push_back(*r);
        break;
      }
      case O::kHalt:
        return state("halt");
      default: {
        // Relies on the numbering: the binary operators lie between ADD and OR. Codes in that
        // range without an entry in the table are caught by the lookup below.
        if (static_cast<int>(in.Op) < static_cast<int>(O::kAdd) ||
            static_cast<int>(in.Op) > static_cast<int>(O::kOr)) {
          return state("error: unsupported " + in.String());
        }
        static const std::map<Opcode, value::BinaryOperator> ops = {
            {O::kAdd, value::BinaryOperator::kAdd},
            {O::kSub, value::BinaryOperator::kSub},
            {O::kMul, value::BinaryOperator::kMul},
            {O::kDiv, value::BinaryOperator::kDiv},
            {O::kMod, value::BinaryOperator::kMod},
            {O::kPow, value::BinaryOperator::kPow},
            {O::kFloorDiv, value::BinaryOperator::kFloorDiv},
            {O::kBitAnd, value::BinaryOperator::kBitAnd},
            {O::kBitOr, value::BinaryOperator::kBitOr},
            {O::kBitXor, value::BinaryOperator::kBitXor},
            {O::kEq, value::BinaryOperator::kEq},
            {O::kLt, value::BinaryOperator::kLt},
            {O::kGt, value::BinaryOperator::kGt},
            {O::kLte, value::BinaryOperator::kLte},
            {O::kGte, value::BinaryOperator::kGte},
            {O::kNeq, value::BinaryOperator::kNeq},
            {O::kLeftShift, value::BinaryOperator::kLeftShift},
            {O::kRightShift, value::BinaryOperator::kRightShift},
            {O::kAnd, value::BinaryOperator::kAnd},
            {O::kOr, value::BinaryOperator::kOr}};
        auto it = ops.find(in.Op);
        if (it == ops.end()) return state("error: unsupported " + in.String());
        // The right operand was pushed last, so it comes off first; swapping these two lines would
        // turn 10 - 1 into 1 - 10.
        auto r = pop();
        auto l = pop();
        if (!l || !r) return state("error: underflow");
        auto result = value::BinaryOp(it->second, *l, *r);
        if (!result) return state("error: " + result.error());
        stack.push_back(*result);
      }
    }
  }
  return state("error: step limit");
}

// One optimizer per level serves all runs of a test, as one compiler's optimizer would.
PeepholeOptimizer& OptimizerAt(int level) {
  static std::map<int, std::unique_ptr<PeepholeOptimizer>> optimizers;
  auto& slot = optimizers[level];
  if (!slot) slot = NewPeepholeOptimizer();
  return *slot;
}

// Runs the shared optimizer of a level over a code list and, when asked, hands back the source map
// it produced.
Instructions OptimizeAt(int level, const Instructions& code, SourceMap* map = nullptr) {
  PeepholeOptimizer& optimizer = OptimizerAt(level);
  const OptimizationConfig config = NewOptimizationConfigFromLevel(level);
  optimizer.SetConfig(&config);
  // Gives instruction i the line i + 1, so the lines that survive tell which instructions were
  // kept.
  SourceMap positions;
  for (size_t i = 0; i < code.size(); ++i)
    positions.push_back(Position{static_cast<int>(i) + 1, 1, {}});
  auto out = optimizer.Optimize(code, positions, Pool());
  EXPECT_TRUE(out.has_value());
  if (map) *map = optimizer.GetSourceMap().value_or(SourceMap());
  // A failed run yields an empty list, which Execute reports as an out-of-range index and so
  // cannot pass for a program that reached HALT.
  return out.value_or(Instructions());
}

std::vector<int> Lines(const SourceMap& map) {
  std::vector<int> lines;
  for (const Position& p : map) lines.push_back(p.Line);
  return lines;
}

TEST(PeepholeBehaviour, LoopJumpsStayOnTheirTargets) {
  // i = 0; while i < 10 { i = i + 1 } with a removable DUP, POP inside the body: the
  // conditional exit jumps forward across it, the loop's back jump backward across it.
  const Instructions loop = {
      I(O::kLoadConst, kZero),
      I(O::kStoreGlobal, 0),
      I(O::kLoadGlobal, 0),  // 2: loop head
      I(O::kLoadConst, kTen),
      I(O::kLt),
      I(O::kJumpIfFalse, 7),  // 5: exit to 13
      I(O::kLoadGlobal, 0),
      I(O::kDup),
      I(O::kPop),  // 7, 8: removable
      I(O::kLoadConst, kOne),
      I(O::kAdd),
      I(O::kStoreGlobal, 0),
      I(O::kJump, -11),  // 12: back to 2
      I(O::kHalt),       // 13
  };
  // The lines expected at the end skip 8 and 9, which belong to the DUP and POP at indices 7 and
  // 8.
  SourceMap map;
  const Instructions out = OptimizeAt(2, loop, &map);
  // With two instructions gone, HALT moves from 13 to 11 and the back jump from 12 to 10. The exit
  // offset becomes 5, as 5 + 1 + 5 = 11, and the back offset -9, as 10 + 1 - 9 = 2.
  const Instructions expected = {
      I(O::kLoadConst, kZero),
      I(O::kStoreGlobal, 0),
      I(O::kLoadGlobal, 0),
      I(O::kLoadConst, kTen),
      I(O::kLt),
      I(O::kJumpIfFalse, 5),
      I(O::kLoadGlobal, 0),
      I(O::kLoadConst, kOne),
      I(O::kAdd),
      I(O::kStoreGlobal, 0),
      I(O::kJump, -9),
      I(O::kHalt),
  };
  EXPECT_EQ(out, expected);
  EXPECT_EQ(Execute(out), Execute(loop));
  EXPECT_EQ(Execute(out), "halt g0=INTEGER:10 |");
  // Each remaining instruction keeps its own position.
  EXPECT_EQ(Lines(map), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14}));
}

TEST(PeepholeBehaviour, IfElseJumpsStayOnTheirTargets) {
  // if g1 { g0 = 10 (with a pushed-and-popped constant) } else { g0 = 1 }; then 3 & -1.
  const Instructions branches = {
      I(O::kLoadConst, kFalse),
      I(O::kStoreGlobal, 1),
      I(O::kLoadGlobal, 1),
      I(O::kJumpIfFalse, 5),  // 3: to else at 9
      I(O::kLoadConst, kStr),
      I(O::kPop),  // 4, 5: removable
      I(O::kLoadConst, kTen),
      I(O::kStoreGlobal, 0),
      I(O::kJump, 2),  // 8: to 11
      I(O::kLoadConst, kOne),
      I(O::kStoreGlobal, 0),  // 9: else
      I(O::kLoadConst, kThree),
      I(O::kLoadConst, kMinusOne),
      I(O::kBitAnd),  // 11: join
      I(O::kStoreGlobal, 2),
      I(O::kHalt),
  };
  for (int level : {2, 3}) {
    const Instructions out = OptimizeAt(level, branches);
    // Checks that something was removed; equal outcomes alone would also hold for an optimizer
    // that did nothing. The removable pair lies between the conditional jump and its target, so
    // that jump's offset has to shrink with it.
    EXPECT_LT(out.size(), branches.size()) << level;
    EXPECT_EQ(Execute(out), Execute(branches)) << level;
  }
  // Global 1 is false, so the else branch stores 1 in global 0, and 3 & -1 leaves 3 in global 2.
  // This pins down the unoptimized result itself.
  EXPECT_EQ(Execute(branches), "halt g0=INTEGER:1 g1=BOOLEAN:false g2=INTEGER:3 |");
}

TEST(PeepholeBehaviour, ArithmeticOnZeroAndOneKeepsItsResult) {
  // y = x <op> c for every operator and constant of interest, x of every kind; the pool's slot
  // 0 holds 10, so an index test would take 10 for zero.
  const Opcode ops[] = {O::kAdd, O::kSub,    O::kMul,   O::kDiv,    O::kFloorDiv, O::kPow,
                        O::kMod, O::kBitAnd, O::kBitOr, O::kBitXor, O::kAnd,      O::kOr};
  const int32_t values[] = {kTen, kZero, kOne, kMinusOne, kTrue, kFalse, kFloat, kFloatZero, kStr};
  // Twelve operators over nine values on each side give 972 programs, each run at three levels.
  // Pairs that fail count as well: dividing by zero, for instance, must fail with the same message
  // after optimizing.
  for (Opcode op : ops) {
    for (int32_t x : values) {
      for (int32_t c : values) {
        const Instructions code = {I(O::kLoadConst, x), I(O::kLoadConst, c), I(op), I(O::kHalt)};
        for (int level : {1, 2, 3}) {
          EXPECT_EQ(Execute(OptimizeAt(level, code)), Execute(code))
              << Instruction{op, 0}.String() << " x=" << x << " c=" << c << " level " << level;
        }
      }
    }
  }
}

// Random structured programs: straight-line pieces, ifs and counted loops over globals 0-3.
class ProgramMaker {
 public:
  // The seed fixes the program, so a failing seed can be run again. The standard leaves the
  // algorithm of uniform_int_distribution open, so another standard library may build a different
  // program from the same seed.
  explicit ProgramMaker(uint32_t seed) : rng_(seed) {}

  Instructions make() {
    code_.clear();
    // All four globals are set first, so no later LOAD_GLOBAL can meet an unset one.
    for (int g = 0; g < 4; ++g) {
      emit(O::kLoadConst, pick({kTen, kZero, kOne, kFloat, kTrue}));
      emit(O::kStoreGlobal, g);
    }
    block(0);
    // The closing HALT also gives jumps to the end of the last block an instruction to land on.
    emit(O::kHalt);
    return code_;
  }

 private:
  // The list must not be empty, as size() - 1 would wrap around. Listing an option twice doubles
  // its chance.
  int32_t pick(std::initializer_list<int32_t> options) {
    std::uniform_int_distribution<size_t> d(0, options.size() - 1);
    return *(options.begin() + d(rng_));
  }
  int32_t any() {
    return pick({kTen, kZero, kOne, kMinusOne, kTrue, kFalse, kFloat, kFloatZero, kStr, kThree});
  }
  Opcode op() {
    static const Opcode ops[] = {O::kAdd, O::kSub,    O::kMul,   O::kDiv,    O::kFloorDiv,
                                 O::kPow, O::kBitAnd, O::kBitOr, O::kBitXor, O::kAnd,
                                 O::kOr,  O::kLt,     O::kEq};
    std::uniform_int_distribution<size_t> d(0, std::size(ops) - 1);
    return ops[d(rng_)];
  }
  // Leaves out global 3, the loop counter: a piece storing to it could keep a loop from ending.
  int32_t global() { return pick({0, 1, 2}); }
  void emit(Opcode o, int32_t operand = 0) { code_.push_back(Instruction{o, operand}); }
  size_t here() const { return code_.size(); }
  // The inverse of JumpTarget: a jump at 5 to target 13 gets 13 - 5 - 1 = 7. The sizes are cast to
  // signed first because a back jump needs a negative offset.
  void patch(size_t jump, size_t target) {
    code_[jump].Operand =
        static_cast<int32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(jump) - 1);
  }

  // Emits one short sequence shaped to tempt the optimizer. When run through, cases 0 to 6 leave
  // the stack as they found it, while the default leaves one value on it.
  void piece() {
    switch (pick({0, 1, 2, 3, 4, 5, 6, 7})) {
      case 0:
        emit(O::kLoadConst, any()), emit(O::kLoadConst, any()), emit(op());
        emit(O::kStoreGlobal, global());
        break;
      case 1:
        emit(O::kLoadGlobal, global()), emit(O::kLoadConst, any()), emit(op());
        emit(O::kStoreGlobal, global());
        break;
      case 2:
        emit(O::kLoadConst, any()), emit(O::kDup), emit(O::kPop), emit(O::kStoreGlobal, global());
        break;
      case 3:
        emit(O::kLoadConst, any()), emit(O::kPop);
        break;
      case 4: {
        int32_t v = pick({5, 6});
        // The load and POP have no effect, but the store does, since locals are part of the
        // outcome.
        emit(O::kLoadConst, any()), emit(O::kStoreVar, v), emit(O::kLoadVar, v), emit(O::kPop);
        break;
      }
      case 5:
        // The local may not have been stored yet, and the run then ends with an "unset" error. The
        // pair can be dropped only where that cannot happen, as the error is part of the outcome.
        emit(O::kLoadVar, pick({5, 6})), emit(O::kPop);
        break;
      case 6:
        emit(O::kLoadConst, any()), emit(O::kLoadConst, any()), emit(O::kLt);
        // A comparison joined to a boolean constant; picking 1 gives AND and picking 0 gives OR.
        emit(O::kLoadConst, pick({kTrue, kFalse})), emit(pick({0, 1}) ? O::kAnd : O::kOr);
        emit(O::kStoreGlobal, global());
        break;
      default:
        // With a pushed before b, SWAP gives b a, DUP gives b a a, the second SWAP exchanges equal
        // values, and the two POPs leave b. That value stays to the end, so the final stack is
        // compared as well.
        emit(O::kLoadConst, any()), emit(O::kLoadConst, pick({kTrue, kFalse, kZero, kOne}));
        emit(O::kSwap), emit(O::kDup), emit(O::kSwap), emit(O::kPop), emit(O::kPop);
        break;
    }
  }

  void block(int depth) {
    const int count = pick({1, 2, 3});
    for (int i = 0; i < count; ++i) {
      // At depth 2 only plain pieces are made, which bounds the recursion. Kind 0 is listed twice
      // and so comes up in two of five picks.
      const int kind = depth < 2 ? pick({0, 0, 1, 2, 3}) : 0;
      if (kind == 0) {
        piece();
      } else if (kind == 1) {  // if
        emit(O::kLoadGlobal, global());
        // The jump's index is noted before it is emitted, and its offset is filled in once the
        // body's length is known.
        size_t skip = here();
        emit(O::kJumpIfFalse);
        block(depth + 1);
        patch(skip, here());
      } else if (kind == 2) {  // if / else, with a constant condition now and then
        emit(O::kLoadConst, pick({kTrue, kFalse, kZero, kTen}));
        size_t toElse = here();
        emit(pick({0, 1}) ? O::kJumpIfFalse : O::kJumpIfTrue);
        block(depth + 1);
        size_t toEnd = here();
        emit(O::kJump);
        // The else part begins after the jump that ends the first branch, so this patch must come
        // after that JUMP is emitted.
        patch(toElse, here());
        block(depth + 1);
        patch(toEnd, here());
      } else {  // counted loop over global 3
        // Nested loops share this counter and still end: an inner loop leaves it at 3, the outer
        // one adds 1, and 4 < 3 fails.
        emit(O::kLoadConst, kZero), emit(O::kStoreGlobal, 3);
        size_t head = here();
        emit(O::kLoadGlobal, 3), emit(O::kLoadConst, kThree), emit(O::kLt);
        size_t exit = here();
        emit(O::kJumpIfFalse);
        block(depth + 1);
        emit(O::kLoadGlobal, 3), emit(O::kLoadConst, kOne), emit(O::kAdd), emit(O::kStoreGlobal, 3);
        size_t back = here();
        emit(O::kJump);
        patch(back, head);
        // Patched after the back jump is in place, so the exit lands beyond it and not on it.
        patch(exit, here());
      }
    }
  }

  std::mt19937 rng_;
  Instructions code_;
};

TEST(PeepholeBehaviour, GeneratedProgramsKeepTheirOutcome) {
  int shortened = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    const Instructions code = ProgramMaker(seed).make();
    // The unoptimized run is the reference, whether it halts or ends in an error.
    const std::string expected = Execute(code);
    for (int level : {1, 2, 3}) {
      const Instructions out = OptimizeAt(level, code);
      // Counted per level, so one seed can add up to three, for a maximum of 1200.
      if (out.size() < code.size()) ++shortened;
      ASSERT_EQ(Execute(out), expected) << "seed " << seed << " level " << level;
    }
  }
  EXPECT_GT(shortened, 100);  // the programs do give the optimizer work
}

TEST(PeepholeBehaviour, CompiledTopLevelCodeKeepsItsOutcome) {
  const char* sources[] = {
      "x := 0\nfor x < 10 {\n  x = x + 1\n}\n",
      "a := 7\nb := a | 0\nc := (a < 3) and true\nd := (a > 3) or false\ne := 3 ^ 0\n",
      "s := \"str\"\nf := 2.5\ng := f * 1\nh := f - 0\nk := 10 / 1\nn := 0\n"
      "if n == 0 {\n  n = n + 1\n} else {\n  n = n - 1\n}\n",
      "i := 0\nt := 0\nfor i < 5 {\n  if i % 2 == 0 {\n    t = t + i * 1\n  }\n"
      "  i = i + 1\n}\nu := t & -1\n",
  };
  int64_t applied = 0;
  for (const char* source : sources) {
    // Compiled without the optimizer, so each level starts from the unoptimized code.
    auto compiler = NewBytecodeCompiler();
    compiler->SetOptimizationLevel(0);
    auto module = testing::CompileSource(source, compiler.get());
    ASSERT_TRUE(module) << module.error();
    const CompiledFunction& main = *module->MainFunction;
    ASSERT_EQ(main.sourceMap.size(), main.instructions.size());
    const std::string expected = Execute(main.instructions, module->Constants());
    // Tests that the text begins with "halt". Without it, a program using an opcode Execute does
    // not support could pass by failing the same way each time.
    ASSERT_EQ(expected.rfind("halt", 0), 0u) << source << expected;
    for (int level : {1, 2, 3}) {
      // A new optimizer for each run, unlike OptimizerAt, so its statistics cover this run alone
      // and can be summed.
      auto optimizer = NewPeepholeOptimizer();
      const OptimizationConfig config = NewOptimizationConfigFromLevel(level);
      optimizer->SetConfig(&config);
      auto out =
          optimizer->Optimize(main.instructions, main.sourceMap.ToSourceMap(), module->Constants());
      ASSERT_TRUE(out);
      EXPECT_EQ(optimizer->GetSourceMap()->size(), out->size());
      // The optimized code runs against the module's own pool, so its operands must still be valid
      // indices into it.
      EXPECT_EQ(Execute(*out, module->Constants()), expected) << source << " level " << level;
      applied += optimizer->stats().PatternsMatched;
    }
  }
  // Shows that patterns were found in compiled code, so the equal outcomes above are not those of
  // untouched programs.
  EXPECT_GT(applied, 0);
}

}  // namespace
}  // namespace morvith::bytecode
