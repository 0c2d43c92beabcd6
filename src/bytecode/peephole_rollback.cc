// Snapshots, rollback with its statistics, the conservative skip rule, recovery and the error log.
#include "bytecode/peephole_rollback.h"

#include <fmt/format.h>

#include "base/stdio.h"

namespace morvith::bytecode {

namespace {

// Calls and returns count as control flow here along with the jumps, whereas IsJumpInstruction
// alone covers only jumps.
bool SkipsAsControlFlow(Opcode op) {
  return IsJumpInstruction(op) || op == Opcode::kCall || op == Opcode::kReturn;
}

bool SkipsAsVariable(Opcode op) {
  return op == Opcode::kLoadVar || op == Opcode::kStoreVar || op == Opcode::kLoadGlobal ||
         op == Opcode::kStoreGlobal;
}

}  // namespace

// The sink asks for base::Out() at each write and keeps no reference to the stream.
OutputSink StandardOutputSink() {
  return [](std::string_view text) { base::Out().Write(text); };
}

OptimizationSnapshot NewOptimizationSnapshot(const Instructions& list, const SourceMap& map,
                                             std::string id, std::string pattern, int start,
                                             int length) {
  OptimizationSnapshot s;
  s.Instructions = list;
  s.SourceMap = map;
  s.Timestamp = Clock::now();
  s.OptimizationID = std::move(id);
  s.PatternName = std::move(pattern);
  s.StartIndex = start;
  s.Length = length;
  return s;
}

// Ids are not checked for duplicates; RollbackToSnapshot picks the newest snapshot with a given
// id.
void RollbackManager::CreateSnapshot(const Instructions& list, const SourceMap& map, std::string id,
                                     std::string pattern, int start, int length) {
  OptimizationSnapshot s =
      NewOptimizationSnapshot(list, map, std::move(id), std::move(pattern), start, length);
  s.Metadata["instruction_count"] = static_cast<int64_t>(list.size());
  s.Metadata["source_map_size"] = static_cast<int64_t>(map.size());
  s.Metadata["conservative_mode"] = conservativeMode_;
  if (enableDetailedLogs_) {
    // The message has to be written before the snapshot is moved into the queue, because the move
    // may empty its strings.
    output_(fmt::format("Created optimization snapshot: {} (pattern: {}, index: {}, length: {})\n",
                        s.OptimizationID, s.PatternName, start, length));
  }
  // The oldest snapshots go first: with a limit of 2 and a, b held, adding c drops a. With a limit
  // of 0 even the new one is dropped. An id that has been dropped can no longer be rolled back to.
  snapshots_.push_back(std::move(s));
  while (snapshots_.size() > maxSnapshots_) snapshots_.pop_front();
}

std::expected<OptimizationSnapshot, PeepholeError> RollbackManager::RollbackToSnapshot(
    const std::string& id, const std::string& reason) {
  // Durations come from steady_clock, so a change of the system time cannot distort them.
  const auto started = std::chrono::steady_clock::now();
  ptrdiff_t found = -1;
  // The search runs from the newest snapshot to the oldest, so the latest one wins when an id
  // occurs twice.
  for (ptrdiff_t i = static_cast<ptrdiff_t>(snapshots_.size()) - 1; i >= 0; --i) {
    if (snapshots_[static_cast<size_t>(i)].OptimizationID == id) {
      found = i;
      break;
    }
  }
  const std::string patternName =
      found >= 0 ? snapshots_[static_cast<size_t>(found)].PatternName : "unknown";
  // Each exit of this method calls this once, so failed attempts also count in the totals and in
  // the average time. The total is incremented before the division, so the divisor is at least 1.
  // An id that was not found is booked under the pattern "unknown".
  auto account = [&] {
    ++rollbackStats_.TotalRollbacks;
    ++rollbackStats_.RollbacksByPattern[patternName];
    ++rollbackStats_.RollbacksByReason[reason];
    rollbackStats_.TotalRollbackTime +=
        std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - started);
    rollbackStats_.AverageRollbackTime =
        rollbackStats_.TotalRollbackTime / rollbackStats_.TotalRollbacks;
  };
  if (found < 0) {
    account();
    return std::unexpected(PeepholeError{"snapshot not found: " + id, std::nullopt});
  }
  const OptimizationSnapshot& snapshot = snapshots_[static_cast<size_t>(found)];
  if (validator_ != nullptr) {
    // Restoring is itself checked like a rewrite of the snapshot's range into nothing.
    auto pattern = std::make_shared<OwnedPattern>(snapshot.PatternName, "");
    MatchResult m{pattern, snapshot.StartIndex, snapshot.Length, {}};
    // A refusal returns before anything is erased, so the snapshots stay as they were.
    if (auto refusal = validator_->ValidateTransformation(snapshot.Instructions, &m)) {
      ++rollbackStats_.ValidationFailures;
      account();
      return std::unexpected(
          PeepholeError{"rollback validation failed: " + refusal->Error(), std::nullopt});
    }
  }
  OptimizationSnapshot result = snapshot;
  // Snapshots newer than the restored one are dropped, since they describe states that came after
  // it. The restored one stays and can be used again: with a, b, c held, rolling back to b leaves
  // a, b. `id` may refer to the string inside the found snapshot, as it does when called from
  // RollbackLast, and it is still valid for the message below because that element is kept.
  snapshots_.erase(snapshots_.begin() + found + 1, snapshots_.end());
  if (enableDetailedLogs_) {
    output_(fmt::format("Rolled back to snapshot: {} (reason: {}, pattern: {})\n", id, reason,
                        result.PatternName));
  }
  ++rollbackStats_.SuccessfulRecoveries;
  account();
  return result;
}

std::expected<OptimizationSnapshot, PeepholeError> RollbackManager::RollbackLast(
    const std::string& reason) {
  // back() must not be called on an empty queue. This early return leaves the rollback statistics
  // untouched, unlike an unknown id in RollbackToSnapshot.
  if (snapshots_.empty()) {
    return std::unexpected(PeepholeError{"no snapshots available for rollback", std::nullopt});
  }
  return RollbackToSnapshot(snapshots_.back().OptimizationID, reason);
}

// Outside conservative mode nothing is skipped. Otherwise every reason is collected before
// deciding, and one is enough to skip. A reason is added per instruction and may repeat: a match
// of two kLoadVar whose pattern has no conditions gives "conservative_mode: [no_safety_conditions
// variable_operations variable_operations]".
std::pair<bool, std::string> RollbackManager::ShouldSkipOptimization(const Instructions& list,
                                                                     const MatchResult& match) {
  if (!conservativeMode_) return {false, ""};
  std::vector<std::string> reasons;
  // The range is cut to the list, so a match that reaches past either end cannot cause a read
  // outside it. The sum is made in 64 bits so that it cannot overflow an int.
  const int64_t start = std::max(match.StartIndex, 0);
  const int64_t end = std::min<int64_t>(static_cast<int64_t>(match.StartIndex) + match.Length,
                                        static_cast<int64_t>(list.size()));
  for (int64_t i = start; i < end; ++i) {
    if (SkipsAsControlFlow(list[static_cast<size_t>(i)].Op))
      reasons.push_back("contains_control_flow");
  }
  if (match.Length > 3) reasons.push_back("complex_transformation");
  if (!match.Pattern || match.Pattern->Conditions().empty())
    reasons.push_back("no_safety_conditions");
  for (int64_t i = start; i < end; ++i) {
    if (SkipsAsVariable(list[static_cast<size_t>(i)].Op)) reasons.push_back("variable_operations");
  }
  if (reasons.empty()) return {false, ""};
  // Counts skipped matches, not reasons, so it rises by one however many were collected.
  ++rollbackStats_.ConservativeSkips;
  const std::string listed = fmt::format("[{}]", fmt::join(reasons, " "));
  if (enableDetailedLogs_) {
    output_(fmt::format("Skipping optimization {} in conservative mode: {}\n",
                        match.Pattern ? match.Pattern->Name() : "", listed));
  }
  return {true, "conservative_mode: " + listed};
}

void OptimizationErrorReporter::ReportOptimizationFailure(const std::string& id,
                                                          const PeepholeError& error) {
  OptimizationError entry;
  entry.OptimizationID = id;
  entry.Timestamp = Clock::now();
  if (error.Validation) {
    const ValidationError& v = *error.Validation;
    entry.ErrorType = v.Type;
    entry.ErrorMessage = v.Message;
    entry.Context["start_index"] = int64_t{v.StartIndex};
    entry.Context["length"] = int64_t{v.Length};
    // The validator's own entries are copied last, so one named "start_index" or "length" replaces
    // the value set just above.
    for (const auto& [key, value] : v.Context) entry.Context[key] = value;
  } else {
    entry.ErrorType = "unknown";
    entry.ErrorMessage = error.Text;
  }
  // The log is trimmed like the snapshot queue, with the oldest entries leaving first.
  errorLog_.push_back(std::move(entry));
  while (errorLog_.size() > maxLogSize_) errorLog_.pop_front();
}

std::expected<OptimizationSnapshot, PeepholeError> OptimizationRecovery::RecoverFromFailure(
    const std::string& id, const PeepholeError& error) {
  const auto started = std::chrono::steady_clock::now();
  ++recoveryStats_.RecoveryAttempts;
  const std::string type = error.Validation ? error.Validation->Type : "unknown";
  ++recoveryStats_.RecoveryByError[type];
  // The failure is logged before the rollback is tried, so it is on record even if the rollback
  // fails too.
  errorReporter_->ReportOptimizationFailure(id, error);
  auto snapshot = rollbackManager_->RollbackToSnapshot(id, "recovery_from_" + type);
  const Nanos elapsed =
      std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - started);
  // Running mean that needs no stored sum: the old average is weighted by the earlier attempts.
  // With an average of 10 after 2 attempts and a third taking 40, it becomes (40 + 10 * 2) / 3 =
  // 20. RecoveryAttempts must already include this attempt, and failed recoveries count as well.
  recoveryStats_.AverageRecoveryTime =
      (elapsed + recoveryStats_.AverageRecoveryTime * (recoveryStats_.RecoveryAttempts - 1)) /
      recoveryStats_.RecoveryAttempts;
  if (!snapshot) {
    ++recoveryStats_.FailedRecoveries;
    // Both texts are kept, because the rollback error alone would hide what made recovery
    // necessary.
    return std::unexpected(
        PeepholeError{"recovery failed: rollback error: " + snapshot.error().Text +
                          " (original error: " + error.Text + ")",
                      std::nullopt});
  }
  ++recoveryStats_.SuccessfulRecoveries;
  return snapshot;
}

}  // namespace morvith::bytecode
