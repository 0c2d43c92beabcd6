// The optimizer driver: levels, passes, statistics, discarded rewrites and the reports.
#include "bytecode/peephole_optimizer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace morvith::bytecode {

// Runs the optimizer as a whole and checks what it hands back: the instruction list, the source
// map that goes with it, the statistics and the printed reports. Most tests get an optimizer from
// AtLevel, some replace its configuration to switch reporting on, and then call Optimize with a
// map from Lines. Statistics belong to the optimizer and are read after each call, so the order of
// calls within a test matters. PrintTo stands in the namespace of Instruction, outside the unnamed
// one, because GoogleTest finds it by argument-dependent lookup.
inline void PrintTo(const Instruction& in, std::ostream* os) { *os << in.String(); }

namespace {

using O = Opcode;

Instruction I(Opcode op, int32_t operand = 0) { return Instruction{op, operand}; }

// Entry i gets line i + 1, so a surviving entry tells which input instruction it came from.
SourceMap Lines(size_t n) {
  SourceMap map;
  for (size_t i = 0; i < n; ++i) map.push_back(Position{static_cast<int>(i) + 1, 1, {}});
  return map;
}

// The configuration is a local that ends with this function, so the optimizer must not rely on the
// pointer afterwards.
std::unique_ptr<PeepholeOptimizer> AtLevel(int level) {
  auto optimizer = NewPeepholeOptimizer();
  const OptimizationConfig config = NewOptimizationConfigFromLevel(level);
  optimizer->SetConfig(&config);
  return optimizer;
}

TEST(PeepholeOptimizer, ConfigurationsByLevel) {
  // The last field is the level the configuration reports, which can differ from the one asked
  // for: 7 and -1 both report 2, yet carry the same switches and limits as level 3. Level 0 leaves
  // the single switches on, so Enabled alone tells that it is off.
  struct Row {
    int level;
    bool enabled, arithmetic, stack, control, redundant;
    int length;
    bool conservative;
    int passes, reported;
  };
  const std::vector<Row> rows = {
      {0, false, true, true, true, true, 2, true, 5, 0},
      {1, true, true, false, false, true, 2, true, 2, 1},
      {2, true, true, true, false, true, 3, false, 3, 2},
      {3, true, true, true, true, true, 4, false, 5, 3},
      {7, true, true, true, true, true, 4, false, 5, 2},
      {-1, true, true, true, true, true, 4, false, 5, 2},
  };
  for (const Row& r : rows) {
    OptimizationConfig c = NewOptimizationConfigFromLevel(r.level);
    EXPECT_EQ(c.Enabled, r.enabled) << r.level;
    EXPECT_EQ(c.EnableArithmetic, r.arithmetic) << r.level;
    EXPECT_EQ(c.EnableStackOps, r.stack) << r.level;
    EXPECT_EQ(c.EnableControlFlow, r.control) << r.level;
    EXPECT_EQ(c.EnableRedundantOps, r.redundant) << r.level;
    EXPECT_EQ(c.MaxPatternLength, r.length) << r.level;
    EXPECT_EQ(c.ConservativeMode, r.conservative) << r.level;
    EXPECT_EQ(c.MaxOptimizationPasses, r.passes) << r.level;
    EXPECT_EQ(c.OptimizationLevel, r.reported) << r.level;
    // No level turns output on; tests that need a report set these flags themselves.
    EXPECT_FALSE(c.ReportOptimizations || c.DebugMode) << r.level;
  }
  PeepholeOptimizer optimizer;
  EXPECT_EQ(optimizer.config().OptimizationLevel, 2);
  // A fresh optimizer reports level 2 but allows length 4, whereas the level 2 configuration above
  // has 3.
  EXPECT_EQ(optimizer.config().MaxPatternLength, 4);  // the default until a level is set
  optimizer.SetOptimizationLevel(0);
  // A null configuration after level 0 must leave the optimizer enabled.
  optimizer.SetConfig(nullptr);
  EXPECT_TRUE(optimizer.config().Enabled);
}

TEST(PeepholeOptimizer, DisabledAndEmpty) {
  auto off = AtLevel(0);
  const Instructions list = {I(O::kDup), I(O::kPop), I(O::kHalt)};
  EXPECT_EQ(*off->Optimize(list, Lines(3)), list);
  EXPECT_EQ(off->stats().OptimizationPasses, 0);
  // The map still describes the list handed back.
  EXPECT_EQ(*off->GetSourceMap(), Lines(3));

  auto on = AtLevel(2);
  // An empty list still yields a value, an empty one, and counts as a pass.
  EXPECT_TRUE(on->Optimize({}, {})->empty());
  EXPECT_EQ(on->stats().OptimizationPasses, 1);
}

TEST(PeepholeOptimizer, PassesAndStatistics) {
  auto optimizer = AtLevel(2);
  auto out = optimizer->Optimize({I(O::kDup), I(O::kPop), I(O::kHalt)}, Lines(3));
  EXPECT_EQ(*out, Instructions{I(O::kHalt)});
  const OptimizationStats& s = optimizer->stats();
  EXPECT_EQ(s.PatternsMatched, 1);
  EXPECT_EQ(s.InstructionsRemoved, 2);
  EXPECT_EQ(s.InstructionsReplaced, 0);
  // Two instructions removed at 5 bytes each.
  EXPECT_EQ(s.BytecodeSizeReduction, 10);
  EXPECT_EQ(s.OptimizationPasses, 1);
  EXPECT_EQ(s.PatternStats.at("DUP_POP_ELIMINATION"), 1);
  ASSERT_EQ(optimizer->GetSourceMap()->size(), 1u);
  // The remaining HALT was the third instruction, so its position moved to index 0 together with
  // it.
  EXPECT_EQ(optimizer->GetSourceMap()->at(0).Line, 3);

  // Two passes: the inner DUP, POP first, then the outer pair.
  out = optimizer->Optimize({I(O::kDup), I(O::kDup), I(O::kPop), I(O::kPop), I(O::kLoadGlobal, 0),
                             I(O::kPop), I(O::kHalt)},
                            Lines(7));
  // Each stack window must sum to 0. For the inner pair it is DUP, POP, POP, LOAD_GLOBAL: 1 - 1 -
  // 1 + 1 = 0. Once that pair is gone the outer one sees DUP, POP, LOAD_GLOBAL, POP, again 0. The
  // global load and its POP stay, although a constant load before POP would go.
  EXPECT_EQ(*out, (Instructions{I(O::kLoadGlobal, 0), I(O::kPop), I(O::kHalt)}));
  // Matches add up over calls, 1 + 2 = 3, while the pass count below covers the latest call only.
  EXPECT_EQ(s.PatternsMatched, 3);
  EXPECT_EQ(s.OptimizationPasses, 2);

  // The DUP, POP at 0 fails its four-instruction stack window.
  const Instructions popped = {I(O::kDup), I(O::kPop), I(O::kPop), I(O::kHalt)};
  // The window sums to 1 - 1 - 1 + 0 = -1, so the list comes back unchanged and the match count
  // stays at 3.
  EXPECT_EQ(*optimizer->Optimize(popped, Lines(4)), popped);
  EXPECT_EQ(s.PatternsMatched, 3);
}

// The pattern matches the two equal global loads, but its replacement is just as long. The rewrite
// is thrown away, leaving list and map as they were and only a log entry behind.
TEST(PeepholeOptimizer, EqualLengthRewritesAreDiscarded) {
  auto optimizer = AtLevel(2);
  OptimizationConfig config = NewOptimizationConfigFromLevel(2);
  config.DebugMode = true;
  optimizer->SetConfig(&config);
  std::string printed;
  optimizer->setOutput([&](std::string_view s) { printed += s; });
  const Instructions list = {I(O::kLoadGlobal, 3), I(O::kLoadGlobal, 3), I(O::kAdd), I(O::kPop),
                             I(O::kHalt)};
  EXPECT_EQ(*optimizer->Optimize(list, Lines(5)), list);
  EXPECT_EQ(*optimizer->GetSourceMap(), Lines(5));
  // Only rewrites that are kept are counted, not every match found.
  EXPECT_EQ(optimizer->stats().PatternsMatched, 0);
  const auto& logs = optimizer->stats().DebugInfo.OptimizationLogs;
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].PatternName, "REDUNDANT_GLOBAL_LOAD_ELIMINATION");
  EXPECT_FALSE(logs[0].Success);
  // With value_or a missing error fails the comparison instead of dereferencing an empty optional.
  EXPECT_EQ(logs[0].Error.value_or(""), "transformation did not improve code size: saved 0 bytes");
  EXPECT_EQ(DetailText(logs[0].Metadata.at("operand_bindings")), "map[global_index:3]");
  EXPECT_EQ(logs[0].OriginalInstructions,
            (Instructions{I(O::kLoadGlobal, 3), I(O::kLoadGlobal, 3)}));
  // Nothing succeeded and nothing was tried: no report, no snapshot.
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(optimizer->rollbackManager().snapshots().empty());
}

// LOAD_CONST, POP goes even without a constant pool, because the loaded value does not matter.
// LOAD_VAR, POP stays at this level, which leaves five of the seven instructions.
TEST(PeepholeOptimizer, ConservativeLevelSkipsVariableWork) {
  auto optimizer = AtLevel(1);
  const Instructions list = {I(O::kLoadConst), I(O::kStoreVar, 4), I(O::kLoadVar, 4), I(O::kPop),
                             I(O::kLoadConst), I(O::kPop),         I(O::kHalt)};
  auto out = optimizer->Optimize(list, Lines(7));
  EXPECT_EQ(*out, (Instructions{I(O::kLoadConst), I(O::kStoreVar, 4), I(O::kLoadVar, 4), I(O::kPop),
                                I(O::kHalt)}));
  // A lower bound, so the test does not depend on how often the skipped match is tried.
  EXPECT_GE(optimizer->rollbackManager().stats().ConservativeSkips, 1);
}

TEST(PeepholeOptimizer, HugeListsStopAtTheWorkLimit) {
  // 20000 removable LOAD_CONST, POP pairs: every rewrite copies the list, so only part of them
  // goes, and what is left is still a valid list.
  Instructions list;
  // Makes 40000 instructions, and the HALT below brings the list to 40001.
  for (int i = 0; i < 20000; ++i) list.insert(list.end(), {I(O::kLoadConst), I(O::kPop)});
  list.push_back(I(O::kHalt));
  auto optimizer = AtLevel(2);
  auto out = optimizer->Optimize(list, Lines(list.size()));
  ASSERT_TRUE(out);
  EXPECT_LT(out->size(), list.size());
  // Together with the check above this asks for some but not all pairs to be gone, without fixing
  // the limit. A limit high enough to finish this list would fail here.
  EXPECT_GT(out->size(), 1u);
  // Whole pairs plus the HALT make an odd size; an even one would mean that a pair was split.
  EXPECT_EQ(out->size() % 2, 1u);
  EXPECT_EQ(out->back(), I(O::kHalt));
  EXPECT_EQ(optimizer->GetSourceMap()->size(), out->size());
  // Each rewrite removes two instructions, so a result of 30001 would mean 10000 / 2 = 5000
  // matches.
  EXPECT_EQ(optimizer->stats().PatternsMatched,
            static_cast<int64_t>(list.size() - out->size()) / 2);
}

TEST(PeepholeOptimizer, Reports) {
  auto optimizer = AtLevel(2);
  OptimizationConfig config = NewOptimizationConfigFromLevel(2);
  config.ReportOptimizations = true;
  optimizer->SetConfig(&config);
  std::string printed;
  optimizer->setOutput([&](std::string_view s) { printed += s; });
  optimizer->Optimize({I(O::kDup), I(O::kPop), I(O::kHalt)}, Lines(3));
  EXPECT_EQ(printed,
            "Peephole Optimization Pass 1:\n"
            "  Applied DUP_POP_ELIMINATION: 2 -> 0 instructions (saved 10 bytes)\n"
            "  Total patterns matched: 1\n"
            "  Successful transformations: 1\n");

  config.DebugMode = true;
  optimizer->SetConfig(&config);
  // A handmade match at index 4 of length 2. The names are given as b, a so that the expected a, b
  // shows the report sorting them.
  MatchResult applied{optimizer->matcher().patterns()[0], 4, 2, {{"b", 2}, {"a", 1}}};
  TransformationResult ok{true, 2, 0, 10, std::nullopt};
  TransformationResult bad{false, 2, 0, 0, std::string("safety validation failed: X")};
  // The summary's 1/2 comes from the two results passed in and its 3 from the last argument. The
  // performance line reads the statistics left by the Optimize call above, which made one match in
  // one pass, so that call has to come first. Run time varies, so the expected text is built from
  // the same total.
  EXPECT_EQ(
      optimizer->reportOptimizations(2, {{applied, ok}, {applied, bad}}, 3),
      "=== Peephole Optimization Pass 2 (Debug Mode) ===\n"
      "  \u2713 Applied " +
          std::string(applied.Pattern->Name()) +
          " at index 4: 2 -> 0 instructions (saved 10 bytes)\n"
          "    Category: " +
          std::string(PatternCategoryName(applied.Pattern->Category)) +
          ", Operands: map[a:1 b:2]\n"
          "  \u2717 Failed " +
          std::string(applied.Pattern->Name()) +
          " at index 4: safety validation failed: X\n"
          "    Category: " +
          std::string(PatternCategoryName(applied.Pattern->Category)) +
          ", Operands: map[a:1 b:2]\n"
          "  Summary: 1/2 patterns successful, 3 total matches\n"
          "  Performance: 1 total patterns matched, " +
          fmt::format("{:.2f}", static_cast<double>(optimizer->stats().TotalTime.count()) / 1e6) +
          " ms average per pass\n\n");
}

}  // namespace
}  // namespace morvith::bytecode
