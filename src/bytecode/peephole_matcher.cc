// Slot tests, condition checks and the ordering of matches.
#include "bytecode/peephole_matcher.h"

#include <algorithm>
#include <array>

namespace morvith::bytecode {

namespace {

bool OperandFits(const OperandPattern& test, const Instruction& in, Bindings& bindings,
                 const Constants* constants) {
  switch (test.Type) {
    case OperandType::kExact:
      return in.Operand == test.Value;
    case OperandType::kVariable: {
      auto [it, inserted] = bindings.try_emplace(std::string(test.Variable), in.Operand);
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
      auto [it, inserted] = bindings.try_emplace(std::string(test.Variable), in.Operand);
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
  auto p = std::make_shared<OwnedPattern>(std::move(name), std::move(description), priority,
                                          category);
  for (const PatternInstruction& slot : input)
    p->AddInputInstruction(slot.Opcode, slot.Operand, slot.Optional);
  for (const PatternInstruction& slot : output) p->AddOutputInstruction(slot.Opcode, slot.Operand);
  for (SafetyConditionPtr& c : conditions) p->AddSafetyCondition(std::move(c));
  patterns_.push_back(std::move(p));
  SortByPriority(patterns_);
}

void SortByPriority(std::vector<PatternPtr>& patterns) {
  std::stable_sort(patterns.begin(), patterns.end(), [](const PatternPtr& a, const PatternPtr& b) {
    return a->Priority > b->Priority;
  });
}

void PatternMatcher::RegisterPatterns(std::span<const PatternPtr> patterns) {
  patterns_.insert(patterns_.end(), patterns.begin(), patterns.end());
  SortByPriority(patterns_);
}

std::optional<MatchResult> PatternMatcher::tryMatchPattern(const PatternPtr& pattern,
                                                           const Instructions& list, int start,
                                                           const MatchContext& ctx) {
  const Constants* constants = ctx.constants;
  if (!pattern || pattern->InputPattern().empty() || start < 0) return std::nullopt;
  int64_t mandatory = 0;
  for (const auto& slot : pattern->InputPattern()) mandatory += slot.Optional ? 0 : 1;
  if (static_cast<int64_t>(start) + mandatory > static_cast<int64_t>(list.size())) {
    return std::nullopt;
  }
  Bindings bindings;
  size_t pos = static_cast<size_t>(start);
  int consumed = 0;
  for (const auto& slot : pattern->InputPattern()) {
    bool fits = pos < list.size() && list[pos].Op == slot.Opcode &&
                OperandFits(slot.Operand, list[pos], bindings, constants);
    if (fits) {
      ++pos;
      ++consumed;
    } else if (!slot.Optional) {
      return std::nullopt;
    }
  }
  for (const auto& condition : pattern->Conditions()) {
    if (!condition->Check(list, start, bindings, ctx)) return std::nullopt;
  }
  return MatchResult{pattern, start, consumed, std::move(bindings)};
}

std::vector<MatchResult> PatternMatcher::FindMatches(const Instructions& list,
                                                     const Constants* constants) const {
  std::vector<MatchResult> results;
  const JumpTargetIndex targets(list);
  const MatchContext ctx{constants, &targets};
  // Patterns by the opcode of their first slot (in matcher order); a pattern whose first slot is
  // optional may start anywhere.
  std::array<std::vector<const PatternPtr*>, 256> byOpcode;
  std::vector<const PatternPtr*> anywhere;
  for (const auto& pattern : patterns_) {
    const auto& slots = pattern->InputPattern();
    if (slots.empty()) continue;
    if (slots[0].Optional) {
      anywhere.push_back(&pattern);
    } else {
      byOpcode[static_cast<uint8_t>(slots[0].Opcode)].push_back(&pattern);
    }
  }
  for (size_t i = 0; i < list.size(); ++i) {
    for (const auto* group : {&byOpcode[static_cast<uint8_t>(list[i].Op)], &anywhere}) {
      for (const PatternPtr* pattern : *group) {
        if (auto m = tryMatchPattern(*pattern, list, static_cast<int>(i), ctx)) {
          results.push_back(std::move(*m));
        }
      }
    }
  }
  std::stable_sort(results.begin(), results.end(), [](const MatchResult& a, const MatchResult& b) {
    if (a.Pattern->Priority != b.Pattern->Priority)
      return a.Pattern->Priority > b.Pattern->Priority;
    return a.StartIndex < b.StartIndex;
  });
  return results;
}

}  // namespace morvith::bytecode
