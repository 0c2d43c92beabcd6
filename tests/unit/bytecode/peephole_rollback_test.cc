// The transformer's splicing and source map, snapshots and rollback, the conservative skip
// rule, recovery and the error log.
#include <gtest/gtest.h>

#include "bytecode/peephole_optimizer.h"

namespace morvith::bytecode {

// GoogleTest finds this overload by argument-dependent lookup, which does not follow the implicit
// using-directive of an unnamed namespace, so it has to stay outside the one below. It makes a
// failed comparison of instruction lists print readable text.
inline void PrintTo(const Instruction& in, std::ostream* os) { *os << in.String(); }

namespace {

using O = Opcode;

Instruction I(Opcode op, int32_t operand = 0) { return Instruction{op, operand}; }

// The static optimizer is built on the first call and shared by later ones, so the tests use the
// optimizer's own patterns. An unknown name records a failure without ending the test, and the
// caller goes on with a null pattern.
PatternPtr Pattern(const std::string& name) {
  static PeepholeOptimizer optimizer;
  for (const auto& p : optimizer.matcher().patterns()) {
    if (p->Name() == name) return p;
  }
  ADD_FAILURE() << "no pattern " << name;
  return nullptr;
}

// Column and file are the same for all entries, so the line number alone tells where an entry of
// the resulting map came from.
SourceMap Lines(std::initializer_list<int> lines) {
  SourceMap map;
  for (int l : lines) map.push_back(Position{l, 1, {}});
  return map;
}

// Each row applies one match, built by hand, and checks the new list, the new source map and the
// reported figures together, since a splice must keep the map in step with the list.
TEST(PeepholeTransformer, SplicesAndShiftsTheSourceMap) {
  struct Row {
    std::string what;
    Instructions list;
    // Holds the pattern, the start index, the length of the run and the variables bound by the
    // match. The replacement reads its operands from those bindings, such as const_value 7 and
    // var_index 3 in the third row.
    MatchResult match;
    Instructions expected;
    SourceMap map, expectedMap;
    // In these rows the saving is five for each instruction the list loses: two replaced by none
    // gives 10, three by two gives 5, and three by three gives 0.
    int original, replacement, saved;
  };
  // Jump operands count from the instruction after the jump. In the row with jumps across the run,
  // the jump at 0 with operand 3 aims at 4; once two instructions are gone that target sits at 2,
  // so the operand becomes 1. The backward jump moves from 4 to 2 and still reaches 0, so -5
  // becomes -3. In the last row the halt moves from 4 to 3, and the new jump at 0 reaches it with
  // the old operand 2.
  const std::vector<Row> rows = {
      {"dup pop",
       {I(O::kDup), I(O::kPop), I(O::kHalt)},
       {Pattern("DUP_POP_ELIMINATION"), 0, 2, {}},
       {I(O::kHalt)},
       Lines({1, 2, 3}),
       Lines({3}),
       2,
       0,
       10},
      {"swap dup swap",
       {I(O::kLoadConst), I(O::kSwap), I(O::kDup), I(O::kSwap), I(O::kHalt)},
       {Pattern("SWAP_DUP_SWAP_ELIMINATION"), 1, 3, {}},
       {I(O::kLoadConst), I(O::kSwap), I(O::kDup), I(O::kHalt)},
       Lines({1, 2, 3, 4, 5}),
       Lines({1, 2, 2, 5}),
       3,
       2,
       5},
      // Three for three: the list keeps its length, the replacement takes the first position.
      {"load store load",
       {I(O::kLoadConst, 7), I(O::kStoreVar, 3), I(O::kLoadVar, 3)},
       {Pattern("LOAD_STORE_LOAD_ELIMINATION"), 0, 3, {{"const_value", 7}, {"var_index", 3}}},
       {I(O::kLoadConst, 7), I(O::kDup), I(O::kStoreVar, 3)},
       Lines({1, 2, 3}),
       Lines({1, 1, 1}),
       3,
       3,
       0},
      // Jumps across the run: the forward one before it and the backward one after it.
      {"jumps across",
       {I(O::kJump, 3), I(O::kDup), I(O::kPop), I(O::kHalt), I(O::kJump, -5)},
       {Pattern("DUP_POP_ELIMINATION"), 1, 2, {}},
       {I(O::kJump, 1), I(O::kHalt), I(O::kJump, -3)},
       Lines({1, 2, 3, 4, 5}),
       Lines({1, 4, 5}),
       2,
       0,
       10},
      // The replacement's own jump keeps the target the run's jump had.
      {"replacement jump",
       {I(O::kLoadConst), I(O::kJumpIfTrue, 2), I(O::kDup), I(O::kPop), I(O::kHalt)},
       {Pattern("CONST_TRUE_JUMP_OPTIMIZATION"), 0, 2, {{"jump_target", 2}}},
       {I(O::kJump, 2), I(O::kDup), I(O::kPop), I(O::kHalt)},
       Lines({1, 2, 3, 4, 5}),
       Lines({1, 3, 4, 5}),
       2,
       1,
       5},
  };
  for (const Row& r : rows) {
    // A transformer carries its source map from one call to the next, so each row gets a new one.
    InstructionTransformer t;
    t.setSourceMap(r.map);
    auto applied = t.ApplyTransformation(r.list, &r.match);
    // The error is dereferenced only when the assertion fails, which is just when there is one.
    ASSERT_FALSE(applied.Error) << r.what << ": " << *applied.Error;
    ASSERT_TRUE(applied.Result);
    EXPECT_EQ(applied.List, r.expected) << r.what;
    EXPECT_EQ(*t.sourceMap(), r.expectedMap) << r.what;
    EXPECT_TRUE(applied.Result->Success);
    EXPECT_EQ(applied.Result->OriginalLength, r.original) << r.what;
    EXPECT_EQ(applied.Result->ReplacementLength, r.replacement) << r.what;
    EXPECT_EQ(applied.Result->BytesSaved, r.saved) << r.what;
  }
}

// One transformer serves the failing calls in turn, so the map comparison at the end would also
// show a change left behind by an earlier failure.
TEST(PeepholeTransformer, FailuresLeaveListAndMapAlone) {
  InstructionTransformer t;
  const SourceMap map = Lines({1, 2, 3});
  t.setSourceMap(map);
  const Instructions list = {I(O::kLoadVar, 1), I(O::kLoadVar, 1), I(O::kHalt)};

  auto broken = std::make_shared<OwnedPattern>("BROKEN", "");
  // The output refers to a variable that the match does not bind, so the range is valid and the
  // failure comes while the replacement is being generated.
  broken->AddOutputInstruction(O::kLoadVar, OperandPattern::Var("nope"));
  MatchResult unbound{broken, 0, 2, {}};
  auto applied = t.ApplyTransformation(list, &unbound);
  EXPECT_EQ(applied.Error.value_or(""),
            "failed to generate instruction: failed to resolve operand: unbound variable: nope");
  // This failure still carries a result, with Success false, and hands back the original list, so
  // a caller can go on with applied.List either way.
  ASSERT_TRUE(applied.Result);
  EXPECT_FALSE(applied.Result->Success);
  EXPECT_EQ(applied.List, list);
  EXPECT_EQ(*t.sourceMap(), map);

  EXPECT_EQ(t.ApplyTransformation(list, nullptr).Error.value_or(""), "match result is nil");
  // The pattern is still the broken one, so getting these messages shows that the range is checked
  // before the replacement is generated. Start 3 equals the list size and is already out of range;
  // below, start 2 is valid but 2 + 2 exceeds 3.
  MatchResult late{broken, 3, 1, {}};
  EXPECT_EQ(t.ApplyTransformation(list, &late).Error.value_or(""), "invalid start index: 3");
  MatchResult longer{broken, 2, 2, {}};
  EXPECT_EQ(t.ApplyTransformation(list, &longer).Error.value_or(""),
            "match extends beyond instruction sequence");

  // A jump into the middle of the run would lose its target.
  MatchResult dupPop{Pattern("DUP_POP_ELIMINATION"), 1, 2, {}};
  // The jump at 0 with operand 1 aims at 0 + 1 + 1 = 2, the second instruction of the run [1, 3).
  applied = t.ApplyTransformation({I(O::kJump, 1), I(O::kDup), I(O::kPop), I(O::kHalt)}, &dupPop);
  EXPECT_EQ(applied.Error.value_or(""), "jump at index 0 targets rewritten instruction 2");
  EXPECT_EQ(*t.sourceMap(), map);
}

TEST(PeepholeRollback, SnapshotsAndRollback) {
  SafetyValidator validator;
  RollbackManager manager(&validator);
  std::string printed;
  manager.setOutput([&](std::string_view s) { printed += s; });
  // With no snapshots the call fails before it is counted: the total of 2 further down covers only
  // the two RollbackToSnapshot calls.
  EXPECT_EQ(manager.RollbackLast("r").error().Text, "no snapshots available for rollback");

  const Instructions list = {I(O::kDup), I(O::kPop), I(O::kHalt)};
  // One more than the 50 the manager keeps, so the oldest, s0, is dropped and s1 to s50 remain.
  for (int i = 0; i < 51; ++i) {
    manager.CreateSnapshot(list, Lines({1, 2, 3}), "s" + std::to_string(i), "DUP_POP_ELIMINATION",
                           0, 2);
  }
  EXPECT_EQ(manager.snapshots().size(), 50u);
  EXPECT_EQ(std::get<int64_t>(manager.snapshots().back().Metadata.at("instruction_count")), 3);
  EXPECT_EQ(manager.RollbackToSnapshot("s0", "test").error().Text, "snapshot not found: s0");
  // No snapshot was found to supply a pattern name, so the failed attempt is counted under
  // "unknown".
  EXPECT_EQ(manager.stats().RollbacksByPattern.at("unknown"), 1);

  // Rolling back keeps the chosen snapshot and drops the ones made after it, so s3 can be used
  // again while s4 to s50 are gone.
  auto back = manager.RollbackToSnapshot("s3", "test");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Instructions, list);
  EXPECT_EQ(back->OptimizationID, "s3");
  EXPECT_EQ(manager.snapshots().size(), 3u);  // s1, s2, s3
  // Attempts are counted whether or not they succeed: s0 failed and s3 succeeded, which gives two
  // rollbacks, two for the reason "test" and one recovery.
  EXPECT_EQ(manager.stats().TotalRollbacks, 2);
  EXPECT_EQ(manager.stats().SuccessfulRecoveries, 1);
  EXPECT_EQ(manager.stats().RollbacksByReason.at("test"), 2);

  // A snapshot whose range changes the stack cannot be restored.
  manager.CreateSnapshot({I(O::kLoadConst), I(O::kLoadConst), I(O::kHalt)}, {}, "two", "X", 0, 2);
  // Detailed logs are switched on only after this snapshot is made, so the expected output does
  // not mention its creation.
  manager.setDetailedLogs(true);
  EXPECT_EQ(manager.RollbackLast("post_validation_failure").error().Text,
            "rollback validation failed: STACK_IMBALANCE: Stack effect mismatch: original=2, "
            "replacement=0 (at index 0, length 2)");
  EXPECT_EQ(manager.stats().ValidationFailures, 1);
  // A rollback refused by the validator leaves the snapshots as they were: s1, s2, s3 and "two".
  EXPECT_EQ(manager.snapshots().size(), 4u);
  // Going back to s2 also removes "two", the snapshot that could not be restored.
  ASSERT_TRUE(manager.RollbackToSnapshot("s2", "again"));
  manager.CreateSnapshot(list, {}, "s9", "DUP_POP_ELIMINATION", 0, 2);
  // Holds just what happened after logging was switched on; the refused rollback printed nothing
  // to this output.
  EXPECT_EQ(
      printed,
      "Rolled back to snapshot: s2 (reason: again, pattern: DUP_POP_ELIMINATION)\n"
      "Created optimization snapshot: s9 (pattern: DUP_POP_ELIMINATION, index: 0, length: 2)\n");
}

TEST(PeepholeRollback, ConservativeSkips) {
  SafetyValidator validator;
  RollbackManager manager(&validator);
  std::string printed;
  manager.setOutput([&](std::string_view s) { printed += s; });
  MatchResult varLoad{Pattern("VAR_PUSH_POP_ELIMINATION"), 0, 2, {}};
  MatchResult deadCode{Pattern("DEAD_CODE_AFTER_JUMP_ELIMINATION"), 0, 2, {}};
  const Instructions loadPop = {I(O::kLoadVar, 4), I(O::kPop)};
  const Instructions jumpLoad = {I(O::kJump, 2), I(O::kLoadConst)};
  // Outside conservative mode the same match is let through with an empty reason, and the call
  // does not add to ConservativeSkips, which ends at 2 after three calls.
  EXPECT_EQ(manager.ShouldSkipOptimization(loadPop, varLoad), std::make_pair(false, std::string()));
  manager.setConservativeMode(true);
  manager.setDetailedLogs(true);
  EXPECT_EQ(manager.ShouldSkipOptimization(loadPop, varLoad),
            std::make_pair(true, std::string("conservative_mode: [variable_operations]")));
  EXPECT_EQ(manager.ShouldSkipOptimization(jumpLoad, deadCode),
            std::make_pair(true, std::string("conservative_mode: [contains_control_flow]")));
  EXPECT_EQ(manager.stats().ConservativeSkips, 2);
  EXPECT_EQ(printed,
            "Skipping optimization VAR_PUSH_POP_ELIMINATION in conservative mode: "
            "[variable_operations]\n"
            "Skipping optimization DEAD_CODE_AFTER_JUMP_ELIMINATION in conservative mode: "
            "[contains_control_flow]\n");
}

// Recovery rolls back through the manager and logs through the reporter, so one call shows up in
// three places: its own counts, the manager's counts and the error log.
TEST(PeepholeRollback, RecoveryAndErrorLog) {
  SafetyValidator validator;
  RollbackManager manager(&validator);
  OptimizationErrorReporter reporter;
  OptimizationRecovery recovery(&manager, &reporter);
  manager.CreateSnapshot({I(O::kDup), I(O::kPop), I(O::kHalt)}, {}, "ok", "DUP_POP_ELIMINATION", 0,
                         2);

  // There is no validation error attached, so the failure is filed under the type "unknown".
  auto recovered = recovery.RecoverFromFailure("ok", PeepholeError{"boom", std::nullopt});
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->OptimizationID, "ok");
  ValidationError refusal("STACK_UNDERFLOW", "deep", 2, 1);
  refusal.AddContext("stack_depth", int64_t{-1});
  // The snapshot does not exist, so the rollback fails too; the returned text gives the rollback
  // error first and keeps the original one in brackets.
  auto failed = recovery.RecoverFromFailure("gone", PeepholeError{"bad", refusal});
  EXPECT_EQ(failed.error().Text,
            "recovery failed: rollback error: snapshot not found: gone (original error: bad)");
  EXPECT_EQ(recovery.stats().RecoveryAttempts, 2);
  EXPECT_EQ(recovery.stats().SuccessfulRecoveries, 1);
  EXPECT_EQ(recovery.stats().FailedRecoveries, 1);
  // Counted by error type for successful and failed recoveries alike.
  EXPECT_EQ(recovery.stats().RecoveryByError.at("unknown"), 1);
  EXPECT_EQ(recovery.stats().RecoveryByError.at("STACK_UNDERFLOW"), 1);
  // The rollback reason is built from the error type, and the manager counts it even though no
  // snapshot was found.
  EXPECT_EQ(manager.stats().RollbacksByReason.at("recovery_from_STACK_UNDERFLOW"), 1);

  // Both failures are logged, including the one that was recovered from.
  ASSERT_EQ(reporter.errorLog().size(), 2u);
  const OptimizationError& entry = reporter.errorLog()[1];
  EXPECT_EQ(entry.ErrorType, "STACK_UNDERFLOW");
  // The validation error's own message is logged in place of the outer text "bad". Without a
  // validation error the outer text is used, as the entry with "boom" shows.
  EXPECT_EQ(entry.ErrorMessage, "deep");
  // The logged context joins the place of the validation error with the details added through
  // AddContext.
  EXPECT_EQ(std::get<int64_t>(entry.Context.at("start_index")), 2);
  EXPECT_EQ(std::get<int64_t>(entry.Context.at("stack_depth")), -1);
  EXPECT_EQ(reporter.errorLog()[0].ErrorType, "unknown");
  EXPECT_EQ(reporter.errorLog()[0].ErrorMessage, "boom");

  // Two entries are already there, so 100 more make 102. The log keeps 100 and drops the oldest,
  // which leaves e0 at the front.
  for (int i = 0; i < 100; ++i)
    reporter.ReportOptimizationFailure("e" + std::to_string(i), {"x", std::nullopt});
  EXPECT_EQ(reporter.errorLog().size(), 100u);
  EXPECT_EQ(reporter.errorLog().front().OptimizationID, "e0");
}

}  // namespace
}  // namespace morvith::bytecode
