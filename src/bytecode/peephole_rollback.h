// Snapshots of the instruction list before each rewrite, rollback to them, the conservative
// skip rule, and recovery from a failed rewrite with its error log.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytecode/peephole_validator.h"

namespace morvith::bytecode {

using Clock = std::chrono::system_clock;
using Nanos = std::chrono::nanoseconds;

// Where the optimizer's progress lines go; standard output unless a test replaces it.
using OutputSink = std::function<void(std::string_view)>;
// Declares the value types and three classes that let a rewrite of the instruction list be undone
// and its failure recorded. The manager stores snapshots that hold whole copies, and a rollback
// hands one back as a value or returns a PeepholeError. The recovery class owns neither the
// manager nor the reporter; it holds pointers to both and returns the same result type as a
// rollback. The manager and the recovery class each keep their own statistics, so the two sets of
// numbers have to be read separately.
OutputSink StandardOutputSink();

// An error of the optimizer: its text, and the refusal when it is a validation error.
struct PeepholeError {
  // Readable text, also filled when Validation is empty, so it can be shown without looking at the
  // refusal.
  std::string Text;
  std::optional<ValidationError> Validation;
};

// The bytecode:: qualifiers are needed because the first two members bear the names of their own
// types; an unqualified name would change its meaning inside the struct.
struct OptimizationSnapshot {
  bytecode::Instructions Instructions;
  bytecode::SourceMap SourceMap;
  Clock::time_point Timestamp;
  std::string OptimizationID;
  std::string PatternName;
  int StartIndex = 0;
  int Length = 0;
  DetailMap Metadata;
};

// A snapshot with copies of the list and the map, taken now, with empty metadata.
OptimizationSnapshot NewOptimizationSnapshot(const Instructions& list, const SourceMap& map,
                                             std::string id, std::string pattern, int start,
                                             int length);

struct RollbackStats {
  int64_t TotalRollbacks = 0;
  std::map<std::string, int64_t> RollbacksByPattern;
  std::map<std::string, int64_t> RollbacksByReason;
  int64_t ConservativeSkips = 0;
  int64_t ValidationFailures = 0;
  int64_t SuccessfulRecoveries = 0;
  // The explicit zero matters: a default-initialized duration leaves its count indeterminate.
  Nanos AverageRollbackTime{0};
  Nanos TotalRollbackTime{0};
};

class RollbackManager {
 public:
  // Each snapshot holds a whole list and map, so the memory behind this number grows with the size
  // of the list.
  static constexpr size_t kMaxSnapshots = 50;

  // The validator is borrowed and const: the manager does not delete it and cannot switch its
  // modes through this pointer.
  explicit RollbackManager(const SafetyValidator* validator) : validator_(validator) {}

  void CreateSnapshot(const Instructions& list, const SourceMap& map, std::string id,
                      std::string pattern, int start, int length);
  // No mutable list is passed in, so the rollback takes effect when the caller installs the list
  // and map of the returned snapshot.
  std::expected<OptimizationSnapshot, PeepholeError> RollbackToSnapshot(const std::string& id,
                                                                        const std::string& reason);
  std::expected<OptimizationSnapshot, PeepholeError> RollbackLast(const std::string& reason);
  // (skip, reason text)
  std::pair<bool, std::string> ShouldSkipOptimization(const Instructions& list,
                                                      const MatchResult& match);

  // Sets this object's own flag; the validator's flag of the same name is separate and has to be
  // set there.
  void setConservativeMode(bool on) { conservativeMode_ = on; }
  void setDetailedLogs(bool on) { enableDetailedLogs_ = on; }
  void setOutput(OutputSink sink) { output_ = std::move(sink); }
  // A reference to the live deque; copy what must outlast later changes to the manager.
  const std::deque<OptimizationSnapshot>& snapshots() const { return snapshots_; }
  const RollbackStats& stats() const { return rollbackStats_; }

 private:
  std::deque<OptimizationSnapshot> snapshots_;
  size_t maxSnapshots_ = kMaxSnapshots;
  bool conservativeMode_ = false;
  RollbackStats rollbackStats_;
  bool enableDetailedLogs_ = false;
  const SafetyValidator* validator_;
  OutputSink output_ = StandardOutputSink();
};

// The stored record of a failure, with time and context, as opposed to PeepholeError, which
// travels through return values.
struct OptimizationError {
  std::string OptimizationID;
  std::string ErrorType;
  std::string ErrorMessage;
  Clock::time_point Timestamp;
  DetailMap Context;
};

class OptimizationErrorReporter {
 public:
  static constexpr size_t kMaxLogSize = 100;
  void ReportOptimizationFailure(const std::string& id, const PeepholeError& error);
  const std::deque<OptimizationError>& errorLog() const { return errorLog_; }

 private:
  std::deque<OptimizationError> errorLog_;
  size_t maxLogSize_ = kMaxLogSize;
};

struct RecoveryStats {
  int64_t RecoveryAttempts = 0;
  int64_t SuccessfulRecoveries = 0;
  int64_t FailedRecoveries = 0;
  std::map<std::string, int64_t> RecoveryByError;
  Nanos AverageRecoveryTime{0};
};

class OptimizationRecovery {
 public:
  // Both pointers are borrowed, so their objects must outlive this one's use of them.
  OptimizationRecovery(RollbackManager* rollback, OptimizationErrorReporter* reporter)
      : rollbackManager_(rollback), errorReporter_(reporter) {}

  std::expected<OptimizationSnapshot, PeepholeError> RecoverFromFailure(const std::string& id,
                                                                        const PeepholeError& error);
  const RecoveryStats& stats() const { return recoveryStats_; }

 private:
  RollbackManager* rollbackManager_;
  OptimizationErrorReporter* errorReporter_;
  RecoveryStats recoveryStats_;
};

}  // namespace morvith::bytecode
