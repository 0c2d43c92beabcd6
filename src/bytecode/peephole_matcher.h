// The pattern matcher: the registered patterns, kept by priority, and the search for every place
// in an instruction list where one of them matches.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "bytecode/peephole_pattern.h"

namespace morvith::bytecode {

// Highest priority first, stable among equal priorities.
void SortByPriority(std::vector<PatternPtr>& patterns);

class PatternMatcher {
 public:
  // Appends a pattern and keeps all patterns sorted by priority, highest first (stable among
  // equal priorities, so registration order decides there).
  void RegisterPattern(std::string name, std::string description,
                       std::vector<PatternInstruction> input,
                       std::vector<PatternInstruction> output,
                       std::vector<SafetyConditionPtr> conditions, int priority,
                       PatternCategory category);
  // The same as registering each in turn, sorting once.
  void RegisterPatterns(std::span<const PatternPtr> patterns);

  // Every match of every pattern at every index, by priority (highest first), then start index.
  // `constants` is the module's constant pool, or null (then no value-testing slot matches).
  std::vector<MatchResult> FindMatches(const Instructions& list,
                                       const Constants* constants = nullptr) const;

  // The match of one pattern at one index, or nothing.
  static std::optional<MatchResult> tryMatchPattern(const PatternPtr& pattern,
                                                    const Instructions& list, int start,
                                                    const MatchContext& ctx = {});

  const std::vector<PatternPtr>& patterns() const { return patterns_; }

 private:
  // Sorts the patterns and files them by the opcode of their first slot.
  void index();

  std::vector<PatternPtr> patterns_;
  // Positions in patterns_ (so a copy of the matcher stays whole). The patterns whose first slot
  // wants opcode k are byOpcode_[firstOf_[k]] .. byOpcode_[firstOf_[k + 1]], in matcher order; a
  // pattern whose first slot is optional may start anywhere and is filed under `anywhere_`.
  std::vector<uint32_t> byOpcode_;
  std::array<uint32_t, 257> firstOf_{};
  std::vector<uint32_t> anywhere_;
};

}  // namespace morvith::bytecode
