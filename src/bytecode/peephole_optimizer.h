// The peephole optimizer the compiler runs over its top-level instructions: configuration by
// level, the pass loop, per-match application under validation with snapshots and rollback,
// statistics and the pass reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bytecode/instruction.h"
#include "bytecode/peephole_matcher.h"
#include "bytecode/peephole_rollback.h"
#include "bytecode/peephole_transformer.h"
#include "bytecode/peephole_validator.h"

namespace morvith::bytecode {

struct OptimizationConfig {
  bool Enabled = true;
  int OptimizationLevel = 2;
  bool EnableArithmetic = true;
  bool EnableStackOps = true;
  bool EnableControlFlow = true;
  bool EnableRedundantOps = true;
  int MaxPatternLength = 4;
  bool ReportOptimizations = false;
  bool DebugMode = false;
  bool ConservativeMode = false;
  int MaxOptimizationPasses = 5;
};

// Level 0 is off; 1 to 3 grow from conservative to everything; any other level gives the
// default configuration (enabled, all categories, level 2).
OptimizationConfig NewOptimizationConfigFromLevel(int level);

// The environment variable that overrides the level the compiler asks for ("0" turns the
// optimizer off), read once per process.
inline constexpr const char* kPeepholeLevelVariable = "MORVITH_PEEPHOLE_LEVEL";
std::optional<int> PeepholeLevelOverride();

// The debug record of one result.
struct OptimizationLog {
  int Pass = 0;
  std::string PatternName;
  int StartIndex = 0;
  Instructions OriginalInstructions;
  int BytesSaved = 0;
  Clock::time_point Timestamp;
  bool Success = false;
  std::optional<std::string> Error;
  DetailMap Metadata;
};

struct OptimizationDebugInfo {
  std::vector<OptimizationLog> OptimizationLogs;
};

struct OptimizationStats {
  int64_t PatternsMatched = 0;
  int64_t InstructionsRemoved = 0;
  int64_t InstructionsReplaced = 0;
  int64_t BytecodeSizeReduction = 0;
  int64_t OptimizationPasses = 0;  // one per enabled Optimize run
  Nanos TotalTime{0};
  std::map<std::string, int64_t> PatternStats;
  OptimizationDebugInfo DebugInfo;
};

// A result together with the match it was made for.
using MatchOutcome = std::pair<MatchResult, TransformationResult>;

class PeepholeOptimizer {
 public:
  PeepholeOptimizer();

  // Installs a configuration (conservative and debug switches reach the rollback manager and
  // the validator); without one, a fresh default configuration and nothing else.
  void SetConfig(const OptimizationConfig* config);
  // The configuration of the level, unless the environment overrides the level.
  void SetOptimizationLevel(int level);
  int optimizationLevel() const { return config_.OptimizationLevel; }
  const OptimizationConfig& config() const { return config_; }

  // A new instruction list (the input is left unchanged); afterwards GetSourceMap describes it.
  // Without the constant pool no rewrite that depends on a constant's value takes place.
  std::expected<Instructions, std::string> Optimize(const Instructions& instructions,
                                                    const SourceMap& sourceMap);
  std::expected<Instructions, std::string> Optimize(const Instructions& instructions,
                                                    const SourceMap& sourceMap,
                                                    const Constants& constants);

  // The transformer's source map: the caller's map after a run, shifted by every kept rewrite.
  const std::optional<SourceMap>& GetSourceMap() const { return transformer_.sourceMap(); }

  const OptimizationStats& stats() const { return stats_; }
  const PatternMatcher& matcher() const { return matcher_; }
  const RollbackManager& rollbackManager() const { return rollbackManager_; }
  const OptimizationRecovery& recovery() const { return recovery_; }
  const OptimizationErrorReporter& errorReporter() const { return errorReporter_; }
  // Reports and progress lines go here (standard output by default).
  void setOutput(OutputSink sink);

  // One pass's matches, applied from the highest start index down; the outcomes come back
  // lowest start index first, with the new list.
  std::pair<std::vector<MatchOutcome>, Instructions> applyTransformationsWithSafety(
      const Instructions& list, const std::vector<MatchResult>& matches, int pass);
  static std::optional<std::string> validatePostTransformation(const Instructions& list,
                                                               const MatchResult& match,
                                                               const TransformationResult& result);
  // The text of one pass report.
  std::string reportOptimizations(int pass, const std::vector<MatchOutcome>& outcomes,
                                  size_t matchCount) const;

 private:
  void registerDefaultPatterns();
  bool categoryAllowed(PatternCategory category) const;
  std::expected<Instructions, std::string> run(const Instructions& instructions,
                                               const SourceMap& sourceMap,
                                               const Constants* constants);

  OptimizationConfig config_;
  PatternMatcher matcher_;
  InstructionTransformer transformer_;
  OptimizationStats stats_;
  SafetyValidator validator_;
  RollbackManager rollbackManager_;
  OptimizationErrorReporter errorReporter_;
  OptimizationRecovery recovery_;
  const Constants* constants_ = nullptr;  // set during a run only
  // Instructions copied by the rewrites of the current run, against kWorkLimit.
  static constexpr int64_t kWorkLimit = int64_t{1} << 21;
  int64_t workDone_ = 0;
  OutputSink output_ = StandardOutputSink();
};

std::unique_ptr<PeepholeOptimizer> NewPeepholeOptimizer();

}  // namespace morvith::bytecode
