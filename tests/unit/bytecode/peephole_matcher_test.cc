// Pattern matching, safety conditions and the registered catalogue.
#include "bytecode/peephole_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "bytecode/peephole_catalogue.h"
#include "bytecode/peephole_optimizer.h"

namespace morvith::bytecode {
namespace {

using O = Opcode;
using OP = OperandPattern;

// Exercises peephole matching from single slots up to the whole catalogue. Make builds small
// patterns for tryMatchPattern, which gives back a length and operand bindings or nothing, while
// safety conditions and KnownKindBefore are called directly on short lists with a start index. A
// MatchContext carries what the instructions alone do not show, the constant pool and a
// jump-target index, and some checks run with and without them. The last tests read the registered
// patterns through an optimizer and through DefaultPatterns, comparing counts, order and single
// records.
Instruction I(Opcode op, int32_t operand = 0) { return Instruction{op, operand}; }

// Adds input slots and conditions but no output slots, so the result serves for matching only. The
// conditions are moved out of the by-value vector into the pattern.
PatternPtr Make(std::vector<PatternInstruction> input, std::vector<SafetyConditionPtr> conds = {},
                int priority = 20) {
  auto p = std::make_shared<OwnedPattern>("TEST", "", priority);
  for (const PatternInstruction& slot : input)
    p->AddInputInstruction(slot.Opcode, slot.Operand, slot.Optional);
  for (SafetyConditionPtr& c : conds) p->AddSafetyCondition(std::move(c));
  return p;
}

TEST(PeepholeMatcher, SlotTests) {
  const Instructions sameVars = {I(O::kLoadVar, 2), I(O::kLoadVar, 2)};
  const Instructions otherVars = {I(O::kLoadVar, 2), I(O::kLoadVar, 3)};
  // Both slots use the name v: the first binds the operand and the second must equal it. Operands
  // 2, 2 match with v = 2, while 2, 3 fail at the second slot.
  auto twoSame = Make({{O::kLoadVar, OP::Var("v")}, {O::kLoadVar, OP::Var("v")}});
  auto m = PatternMatcher::tryMatchPattern(twoSame, sameVars, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Length, 2);
  EXPECT_EQ(m->Operands.at("v"), 2);
  EXPECT_FALSE(PatternMatcher::tryMatchPattern(twoSame, otherVars, 0));

  // A range includes both bounds.
  auto range = Make({{O::kLoadConst, OP::Range(1, 3)}});
  for (int32_t v : {1, 3})
    EXPECT_TRUE(PatternMatcher::tryMatchPattern(range, {I(O::kLoadConst, v)}, 0)) << v;
  for (int32_t v : {0, 4})
    EXPECT_FALSE(PatternMatcher::tryMatchPattern(range, {I(O::kLoadConst, v)}, 0)) << v;

  // No input slots: never a match, not even on an empty list.
  EXPECT_FALSE(PatternMatcher::tryMatchPattern(Make({}), {}, 0));
  EXPECT_FALSE(PatternMatcher::tryMatchPattern(Make({}), {I(O::kDup)}, 0));

  // An optional slot that does not fit consumes nothing; at the end of the list it is skipped.
  auto optional =
      Make({{O::kDup, OP::Any(), true}, {O::kPop, OP::Any()}, {O::kHalt, OP::Any(), true}});
  // The DUP slot is passed over, POP matches index 0, and the HALT slot meets the end of the list.
  // Length counts consumed instructions, so it is 1 and not the slot count of 3.
  auto o = PatternMatcher::tryMatchPattern(optional, {I(O::kPop)}, 0);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Length, 1);
  o = PatternMatcher::tryMatchPattern(optional, {I(O::kDup), I(O::kPop), I(O::kHalt)}, 0);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Length, 3);
}

// A constant slot looks its operand up in the context's pool and tests the kind as well as the
// value, so integer 0, float 0.0 and false are three different things here.
TEST(PeepholeMatcher, ConstantSlotsTestTheValueNotThePoolIndex) {
  // Pool slot 0 holds 10, slot 1 holds 0: only LOAD_CONST 1 loads the value zero.
  const Constants pool = {value::Value::Integer(10), value::Value::Integer(0),
                          value::Value::Float(0.0), value::Value::Boolean(false)};
  auto zero = Make({{O::kLoadConst, OP::ConstantOf(ConstantClass::kIntegerZero, "c")}});
  EXPECT_FALSE(
      PatternMatcher::tryMatchPattern(zero, {I(O::kLoadConst, 0)}, 0, MatchContext{&pool}));
  auto m = PatternMatcher::tryMatchPattern(zero, {I(O::kLoadConst, 1)}, 0, MatchContext{&pool});
  ASSERT_TRUE(m);
  // The binding holds the pool index 1, not the loaded value 0.
  EXPECT_EQ(m->Operands.at("c"), 1);
  EXPECT_FALSE(
      PatternMatcher::tryMatchPattern(zero, {I(O::kLoadConst, 2)}, 0, MatchContext{&pool}));  // 0.0
  EXPECT_FALSE(PatternMatcher::tryMatchPattern(zero, {I(O::kLoadConst, 3)}, 0,
                                               MatchContext{&pool}));  // false
  // The pool has four entries, so index 9 must end in a refusal, not in a read past the end.
  EXPECT_FALSE(PatternMatcher::tryMatchPattern(zero, {I(O::kLoadConst, 9)}, 0,
                                               MatchContext{&pool}));  // no slot
  // The same instruction matched above with a pool. Without one its value is unknown, and unknown
  // means no match.
  EXPECT_FALSE(PatternMatcher::tryMatchPattern(zero, {I(O::kLoadConst, 1)}, 0, {}));
}

TEST(PeepholeConditions, Windows) {
  const Instructions dupPopHalt = {I(O::kDup), I(O::kPop), I(O::kHalt)};
  const Instructions dupPopPopHalt = {I(O::kDup), I(O::kPop), I(O::kPop), I(O::kHalt)};
  StackDepthCondition zero(0);
  // DUP adds one and POP takes one, so the sum is 0. The second list has another POP and comes to
  // -1, which shows that the window reaches beyond the DUP, POP pair itself.
  EXPECT_TRUE(zero.Check(dupPopHalt, 0, {}, {}));
  EXPECT_FALSE(zero.Check(dupPopPopHalt, 0, {}, {}));
  EXPECT_EQ(zero.Description(), "Stack effect must be 0");

  // Eight instructions, JUMP at 0 targeting index 2.
  Instructions list(8, I(O::kPop));
  // A jump operand counts from the instruction after the jump: 0 + 1 + 1 = 2.
  list[0] = I(O::kJump, 1);
  NoJumpTargetsCondition njt;
  ControlFlowSafetyCondition cfs;
  // With the target at 2, njt refuses starts 0, 1 and 2 and passes at 3, where the target lies
  // behind. cfs refuses only start 1, where the target comes right after the start; a target that
  // is the start itself, as at 2, is accepted.
  struct Row {
    int start;
    bool njt, cfs;
  };
  // Scanned, and through the list's jump-target index.
  const JumpTargetIndex targets(list);
  // The first context has no index and the second has no pool. Both must give the same verdict for
  // each start, or the index would change which rewrites are allowed.
  for (const MatchContext& ctx : {MatchContext{}, MatchContext{nullptr, &targets}}) {
    for (const Row& r :
         std::vector<Row>{{0, false, true}, {1, false, false}, {2, false, true}, {3, true, true}}) {
      EXPECT_EQ(njt.Check(list, r.start, {}, ctx), r.njt) << r.start;
      EXPECT_EQ(cfs.Check(list, r.start, {}, ctx), r.cfs) << r.start;
    }
  }

  VariableScopeCondition all, some({1, 2});
  EXPECT_EQ(all.Description(), "All variables allowed in scope");
  EXPECT_EQ(some.Description(), "Only variables [1, 2] allowed in scope");
  // Local and global operands are held against the same list: 1 and 2 pass, and the 3 in the next
  // check is refused although the first instruction is fine.
  EXPECT_TRUE(some.Check({I(O::kLoadVar, 1), I(O::kStoreGlobal, 2)}, 0, {}, {}));
  EXPECT_FALSE(some.Check({I(O::kLoadVar, 1), I(O::kStoreGlobal, 3)}, 0, {}, {}));
}

// The answer describes the value on the stack when the instruction at the given index starts,
// judged from the one before it. LT gives a Boolean and BIT_XOR an integer whatever they work on,
// but the result of ADD depends on its operands and a global can hold anything, so those two stay
// unknown.
TEST(PeepholeConditions, KnownKindOnlyFromTheInstructionJustBefore) {
  const Constants pool = {value::Value::Integer(5), value::Value::Float(2.5),
                          value::Value::Integer(0)};
  using K = KnownKind;
  EXPECT_EQ(KnownKindBefore({I(O::kLoadConst, 0), I(O::kLoadConst, 2)}, 1, MatchContext{&pool}),
            K::kInteger);
  EXPECT_EQ(KnownKindBefore({I(O::kLoadConst, 1), I(O::kLoadConst, 2)}, 1, MatchContext{&pool}),
            K::kFloat);
  EXPECT_EQ(KnownKindBefore({I(O::kLt), I(O::kLoadConst, 2)}, 1, MatchContext{&pool}), K::kBoolean);
  EXPECT_EQ(KnownKindBefore({I(O::kBitXor), I(O::kLoadConst, 2)}, 1, MatchContext{&pool}),
            K::kInteger);
  EXPECT_EQ(KnownKindBefore({I(O::kLoadGlobal, 0), I(O::kLoadConst, 2)}, 1, MatchContext{&pool}),
            std::nullopt);
  EXPECT_EQ(KnownKindBefore({I(O::kAdd), I(O::kLoadConst, 2)}, 1, MatchContext{&pool}),
            std::nullopt);
  // Index 0 has no instruction before it, so nothing is known.
  EXPECT_EQ(KnownKindBefore({I(O::kLoadConst, 2)}, 0, MatchContext{&pool}), std::nullopt);
  // A jump to the start bypasses the producer.
  EXPECT_EQ(KnownKindBefore({I(O::kJump, 1), I(O::kLoadConst, 0), I(O::kLoadConst, 2)}, 2,
                            MatchContext{&pool}),
            std::nullopt);
}

// HIGH is registered last and its DUP stands last in the list, yet it must come first: priority 30
// beats 20. The two POP matches tie on priority and fall back to their start, 0 before 1.
TEST(PeepholeMatcher, FindMatchesOrdersByPriorityThenStart) {
  PatternMatcher matcher;
  matcher.RegisterPattern("LOW", "", {{O::kPop, OP::Any()}}, {}, {}, 20, PatternCategory::kStack);
  matcher.RegisterPattern("HIGH", "", {{O::kDup, OP::Any()}}, {}, {}, 30, PatternCategory::kStack);
  auto matches = matcher.FindMatches({I(O::kPop), I(O::kPop), I(O::kDup)});
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0].Pattern->Name(), "HIGH");
  EXPECT_EQ(matches[0].StartIndex, 2);
  EXPECT_EQ(matches[1].StartIndex, 0);
  EXPECT_EQ(matches[2].StartIndex, 1);
}

TEST(PeepholeCatalogue, FortyFourDistinctPatterns) {
  PeepholeOptimizer optimizer;
  const auto& patterns = optimizer.matcher().patterns();
  ASSERT_EQ(patterns.size(), 44u);
  std::set<std::string> names;
  std::map<PatternCategory, int> perCategory;
  for (size_t i = 0; i < patterns.size(); ++i) {
    names.emplace(patterns[i]->Name());
    ++perCategory[patterns[i]->Category];
    EXPECT_TRUE(patterns[i]->Priority == 20 || patterns[i]->Priority == 25 ||
                patterns[i]->Priority == 30);
    // Neighbours may tie but never rise, so the list runs from high to low priority.
    if (i > 0) {
      EXPECT_GE(patterns[i - 1]->Priority, patterns[i]->Priority);
    }
    EXPECT_FALSE(patterns[i]->Conditions().empty()) << patterns[i]->Name();
    EXPECT_LE(patterns[i]->InputPattern().size(), 3u);
  }
  // A set drops repeats, so 44 names for 44 patterns means that no name is used twice.
  EXPECT_EQ(names.size(), 44u);
  // The four counts add up to the whole catalogue: 15 + 5 + 8 + 16 = 44. A new pattern changes its
  // category's count and both totals.
  EXPECT_EQ(perCategory[PatternCategory::kArithmetic], 15);
  EXPECT_EQ(perCategory[PatternCategory::kStack], 5);
  EXPECT_EQ(perCategory[PatternCategory::kRedundantOps], 8);
  EXPECT_EQ(perCategory[PatternCategory::kControlFlow], 16);
  EXPECT_EQ(perCategory.count(PatternCategory::kConstantProp), 0u);
  // The value 9 is cast in to reach the fallback name.
  EXPECT_EQ(PatternCategoryName(static_cast<PatternCategory>(9)), "UNKNOWN");
  EXPECT_EQ(patterns.front()->Priority, 30);
}

// A catalogue record finds its texts, slots and conditions by its index: each must be its own.
TEST(PeepholeCatalogue, RecordsReadBackTheirOwnParts) {
  struct Case {
    std::string_view name, description;
    std::vector<Opcode> inputs, outputs;
    size_t conditions;
    int priority;
  };
  const Case cases[] = {
      {"ADD_ZERO_ELIMINATION", "Remove addition with zero (x + 0 = x)",
       {Opcode::kLoadConst, Opcode::kAdd}, {}, 3, 20},
      {"POP_DUP_POP_ELIMINATION", "Remove redundant POP-DUP-POP sequence (POP, DUP, POP -> POP)",
       {Opcode::kPop, Opcode::kDup, Opcode::kPop}, {Opcode::kPop}, 2, 25},
      {"BLOCK_BOUNDARY_DUP_STORE_POP_OPTIMIZATION",
       "Optimize DUP, STORE_VAR, POP sequence at block boundaries",
       {Opcode::kDup, Opcode::kStoreVar, Opcode::kPop}, {Opcode::kStoreVar}, 3, 20},
  };
  // Held in a local because the iterator and the reference p below point into it.
  const auto patterns = DefaultPatterns();
  for (const Case& c : cases) {
    auto it = std::find_if(patterns.begin(), patterns.end(),
                           [&](const PatternPtr& p) { return p->Name() == c.name; });
    // Has to stop the test here, since the next line dereferences the iterator.
    ASSERT_NE(it, patterns.end()) << c.name;
    const OptimizationPattern& p = **it;
    EXPECT_EQ(p.Description(), c.description);
    std::vector<Opcode> inputs, outputs;
    // Only opcodes are compared; a wrong operand pattern in a slot would not show up here.
    for (const PatternInstruction& slot : p.InputPattern()) inputs.push_back(slot.Opcode);
    for (const PatternInstruction& slot : p.OutputPattern()) outputs.push_back(slot.Opcode);
    EXPECT_EQ(inputs, c.inputs) << c.name;
    EXPECT_EQ(outputs, c.outputs) << c.name;
    EXPECT_EQ(p.Conditions().size(), c.conditions) << c.name;
    EXPECT_EQ(p.Priority, c.priority) << c.name;
  }
}

}  // namespace
}  // namespace morvith::bytecode
