// Slot tests, condition checks and the ordering of matches.
#include "bytecode/peephole_matcher.h"

#include <algorithm>

namespace morvith::bytecode {

namespace {

bool OperandFits(const OperandPattern& test, const Instruction& in, Bindings& bindings,
                 const Constants* constants) {
  switch (test.Type) {
    case OperandType::kExact:
      return in.Operand == test.Value;
    case OperandType::kVariable: {
      auto [it, inserted] = bindings.try_emplace(test.Variable, in.Operand);
      return inserted || it->second == in.Operand;
    }
    case OperandType::kRange:
      return test.Min <= in.Operand && in.Operand <= test.Max;
    case OperandType::kAny:
      return true;
    case OperandType::kConstant: {
      if (constants == nullptr || in.Op != Opcode::kLoadConst || in.Operand < 0 ||
          static_cast<size_t>(in.Operand) >= constants->size()) {
        return false;
      }
      if (!ConstantInClass((*constants)[static_cast<size_t>(in.Operand)], test.Constant)) {
        return false;
      }
      if (test.Variable.empty()) return true;
      auto [it, inserted] = bindings.try_emplace(test.Variable, in.Operand);
      return inserted || it->second == in.Operand;
    }
  }
  return false;
}

}  // namespace

void PatternMatcher::RegisterPattern(std::string name, std::string description,
                                     std::vector<PatternInstruction> input,
                                     std::vector<PatternInstruction> output,
                                     std::vector<SafetyConditionPtr> conditions, int priority,
                                     PatternCategory category) {
  OptimizationPattern p;
  p.Name = std::move(name);
  p.Description = std::move(description);
  p.InputPattern = std::move(input);
  p.OutputPattern = std::move(output);
  p.Conditions = std::move(conditions);
  p.Priority = priority;
  p.Category = category;
  RegisterPattern(std::move(p));
}

void PatternMatcher::RegisterPattern(OptimizationPattern pattern) {
  patterns_.push_back(std::make_shared<const OptimizationPattern>(std::move(pattern)));
  std::stable_sort(patterns_.begin(), patterns_.end(),
                   [](const PatternPtr& a, const PatternPtr& b) { return a->Priority > b->Priority; });
}

std::optional<MatchResult> PatternMatcher::tryMatchPattern(const PatternPtr& pattern,
                                                           const Instructions& list, int start,
                                                           const Constants* constants) {
  if (!pattern || pattern->InputPattern.empty() || start < 0) return std::nullopt;
  int64_t mandatory = 0;
  for (const auto& slot : pattern->InputPattern) mandatory += slot.Optional ? 0 : 1;
  if (static_cast<int64_t>(start) + mandatory > static_cast<int64_t>(list.size())) {
    return std::nullopt;
  }
  Bindings bindings;
  size_t pos = static_cast<size_t>(start);
  int consumed = 0;
  for (const auto& slot : pattern->InputPattern) {
    bool fits = pos < list.size() && list[pos].Op == slot.Opcode &&
                OperandFits(slot.Operand, list[pos], bindings, constants);
    if (fits) {
      ++pos;
      ++consumed;
    } else if (!slot.Optional) {
      return std::nullopt;
    }
  }
  for (const auto& condition : pattern->Conditions) {
    if (!condition->Check(list, start, bindings, constants)) return std::nullopt;
  }
  return MatchResult{pattern, start, consumed, std::move(bindings)};
}

std::vector<MatchResult> PatternMatcher::FindMatches(const Instructions& list,
                                                     const Constants* constants) const {
  std::vector<MatchResult> results;
  for (size_t i = 0; i < list.size(); ++i) {
    for (const auto& pattern : patterns_) {
      // Cheap opcode test first: most patterns fail on their first slot.
      const auto& first = pattern->InputPattern;
      if (!first.empty() && !first[0].Optional && first[0].Opcode != list[i].Op) continue;
      if (auto m = tryMatchPattern(pattern, list, static_cast<int>(i), constants)) {
        results.push_back(std::move(*m));
      }
    }
  }
  std::stable_sort(results.begin(), results.end(), [](const MatchResult& a, const MatchResult& b) {
    if (a.Pattern->Priority != b.Pattern->Priority) return a.Pattern->Priority > b.Pattern->Priority;
    return a.StartIndex < b.StartIndex;
  });
  return results;
}

}  // namespace morvith::bytecode
