// Safety validation: each refusal with its type, message, place and details.
#include <gtest/gtest.h>

#include "bytecode/peephole_optimizer.h"

namespace morvith::bytecode {
namespace {

using O = Opcode;

Instruction I(Opcode op, int32_t operand = 0) { return Instruction{op, operand}; }

// Returns null after recording a failure when the name is unknown, so a misspelt pattern shows up
// as "no pattern" before the refusal that follows from it.
PatternPtr Pattern(const std::string& name) {
  static PeepholeOptimizer optimizer;
  for (const auto& p : optimizer.matcher().patterns()) {
    if (p->Name() == name) return p;
  }
  ADD_FAILURE() << "no pattern " << name;
  return nullptr;
}

// Matches are built by hand and need not fit their list, which lets a row reach one particular
// check. The whole text is compared, so the type, the message, the index and the length must all
// agree.
TEST(PeepholeValidator, Refusals) {
  SafetyValidator v;
  struct Row {
    std::string what;
    Instructions list;
    MatchResult match;
    std::string error;  // "" when the rewrite may go ahead
  };
  // The conditional jump at index 1 with operand 100 aims at 1 + 1 + 100 = 102, far outside the
  // ten instructions.
  Instructions ten(10, I(O::kPop));
  ten[0] = I(O::kLoadConst, 1);
  ten[1] = I(O::kJumpIfTrue, 100);
  // The jump at 0 with operand 2 aims at 0 + 1 + 2 = 3, the first instruction of the run [3, 5).
  // Landing on the start of a run is refused just like landing further inside.
  Instructions jumpTo3 = {I(O::kJump, 2), I(O::kDup), I(O::kPop),
                          I(O::kDup),     I(O::kPop), I(O::kHalt)};
  // Stack depth is counted from 0 at the start of the run, so a run that begins by taking a value,
  // such as a store or a pop, reaches -1 at instruction 0 and is refused. The two loads in the
  // imbalance row add 2 while the replacement adds nothing. In the row that jumps over the run,
  // operand 4 gives target 5, outside [1, 3), so the rewrite may go ahead.
  const std::vector<Row> rows = {
      {"dup pop",
       {I(O::kDup), I(O::kPop), I(O::kHalt)},
       {Pattern("DUP_POP_ELIMINATION"), 0, 2, {}},
       ""},
      {"bad start",
       {I(O::kHalt)},
       {Pattern("DUP_POP_ELIMINATION"), 1, 2, {}},
       "INVALID_INDEX: Invalid start index: 1 (instruction count: 1) (at index 1, length 2)"},
      {"beyond",
       {I(O::kDup), I(O::kPop)},
       {Pattern("DUP_POP_ELIMINATION"), 1, 2, {}},
       "INDEX_OUT_OF_BOUNDS: Match extends beyond instruction sequence: 1 + 2 > 2 (at index 1, "
       "length 2)"},
      {"imbalance",
       {I(O::kLoadConst), I(O::kLoadConst)},
       {Pattern("DUP_POP_ELIMINATION"), 0, 2, {}},
       "STACK_IMBALANCE: Stack effect mismatch: original=2, replacement=0 (at index 0, length 2)"},
      {"store then load",
       {I(O::kStoreVar, 1), I(O::kLoadVar, 1)},
       {Pattern("STORE_LOAD_SAME_VAR_OPTIMIZATION"), 0, 2, {{"var_index", 1}}},
       "STACK_UNDERFLOW: Stack underflow at instruction 0: depth=-1 (at index 0, length 1)"},
      {"pop dup pop",
       {I(O::kPop), I(O::kDup), I(O::kPop)},
       {Pattern("POP_DUP_POP_ELIMINATION"), 0, 3, {}},
       "STACK_UNDERFLOW: Stack underflow at instruction 0: depth=-1 (at index 0, length 1)"},
      {"jump out of the list",
       ten,
       {Pattern("CONST_TRUE_JUMP_OPTIMIZATION"), 0, 2, {{"jump_target", 100}}},
       "INVALID_JUMP_TARGET: Jump target out of bounds: 102 (at index 0, length 2)"},
      {"jump into the run",
       jumpTo3,
       {Pattern("DUP_POP_ELIMINATION"), 3, 2, {}},
       "JUMP_TARGET_IN_TRANSFORMATION: Jump target at index 3 falls within transformation range "
       "[3, 5) (at index 3, length 2)"},
      {"jump over the run",
       {I(O::kJump, 4), I(O::kDup), I(O::kPop), I(O::kLoadConst), I(O::kPop), I(O::kHalt)},
       {Pattern("DUP_POP_ELIMINATION"), 1, 2, {}},
       ""},
      {"condition",
       {I(O::kDup), I(O::kPop), I(O::kPop), I(O::kHalt)},
       {Pattern("DUP_POP_ELIMINATION"), 0, 2, {}},
       "PATTERN_CONDITION_FAILED: Pattern safety condition 0 failed: Stack effect must be 0 (at "
       "index 0, length 2)"},
      {"unbound",
       {I(O::kLoadVar, 2), I(O::kLoadVar, 2), I(O::kHalt)},
       {Pattern("REDUNDANT_VAR_LOAD_ELIMINATION"), 0, 2, {}},
       "UNBOUND_VARIABLE: Unbound variable in replacement pattern: var_index (at index 0, length "
       "2)"},
  };
  for (const Row& r : rows) {
    // An empty result means no refusal, and it is compared as an empty string so that accepted and
    // refused rows share one check.
    Validation e = v.ValidateTransformation(r.list, &r.match);
    EXPECT_EQ(e ? e->Error() : "", r.error) << r.what;
  }
  // There is no match to take a place from, so index and length are reported as 0.
  EXPECT_EQ(v.ValidateTransformation({}, nullptr)->Error(),
            "NULL_MATCH: Match result is nil (at index 0, length 0)");
}

// Checks the details a refusal carries beside its text, which callers read by key and by the type
// stored in the variant.
TEST(PeepholeValidator, Details) {
  SafetyValidator v;
  MatchResult m{Pattern("STORE_LOAD_SAME_VAR_OPTIMIZATION"), 0, 2, {{"var_index", 1}}};
  Validation e = v.ValidateTransformation({I(O::kStoreVar, 1), I(O::kLoadVar, 1)}, &m);
  // The lines below dereference the refusal, so the test has to stop here if there is none.
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<std::string>(e->Context.at("instruction")), "STORE_VAR 1");
  EXPECT_EQ(std::get<int64_t>(e->Context.at("stack_depth")), -1);

  Instructions jumpTo3 = {I(O::kJump, 2), I(O::kDup), I(O::kPop),
                          I(O::kDup),     I(O::kPop), I(O::kHalt)};
  // jump_index is where the jump stands and target_index is where it lands: 0 + 1 + 2 = 3.
  MatchResult inside{Pattern("DUP_POP_ELIMINATION"), 3, 2, {}};
  e = v.ValidateTransformation(jumpTo3, &inside);
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<int64_t>(e->Context.at("jump_index")), 0);
  EXPECT_EQ(std::get<int64_t>(e->Context.at("target_index")), 3);
}

TEST(PeepholeValidator, ConservativeModeRefusesMore) {
  SafetyValidator v;
  MatchResult m{Pattern("VAR_PUSH_POP_ELIMINATION"), 0, 2, {}};
  const Instructions list = {I(O::kLoadVar, 4), I(O::kPop)};
  // Outside conservative mode only the pattern's own written-before condition refuses.
  Validation e = v.ValidateTransformation(list, &m);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, "PATTERN_CONDITION_FAILED");
  v.setConservativeMode(true);
  // The same list and match now get a different refusal, so the conservative check for reads
  // before writes comes ahead of the pattern's own conditions.
  e = v.ValidateTransformation(list, &m);
  ASSERT_TRUE(e);
  EXPECT_EQ(
      e->Error(),
      "READ_BEFORE_WRITE: Variable 4 read before write at instruction 0 (at index 0, length 2)");
  // The jump at 0 with operand 0 aims at 1, the start of the run. Outside conservative mode a jump
  // to the start of a run is reported as JUMP_TARGET_IN_TRANSFORMATION; here the basic block check
  // answers first.
  MatchResult jump{Pattern("DUP_POP_ELIMINATION"), 1, 2, {}};
  e = v.ValidateTransformation({I(O::kJump, 0), I(O::kDup), I(O::kPop), I(O::kHalt)}, &jump);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, "BASIC_BLOCK_BOUNDARY");
}

}  // namespace
}  // namespace morvith::bytecode
