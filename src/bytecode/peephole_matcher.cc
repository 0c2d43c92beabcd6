// Slot tests, condition checks and the ordering of matches.
#include "bytecode/peephole_matcher.h"

#include <algorithm>
#include <array>

namespace morvith::bytecode {

namespace {

// Tests one slot against one instruction. A test that fails leaves the bindings as they were, so
// tryMatchPattern can skip an optional slot without undoing anything.
bool OperandFits(const OperandPattern& test, const Instruction& in, Bindings& bindings,
                 const Constants* constants) {
  switch (test.Type) {
    case OperandType::kExact:
      return in.Operand == test.Value;
    case OperandType::kVariable: {
      // The first use of a variable binds it to the operand and later uses must agree: with x
      // bound to 3, another x slot accepts 3 and rejects 4.
      auto [it, inserted] = bindings.try_emplace(std::string(test.Variable), in.Operand);
      return inserted || it->second == in.Operand;
    }
    case OperandType::kRange:
      return test.Min <= in.Operand && in.Operand <= test.Max;
    case OperandType::kAny:
      return true;
    case OperandType::kConstant: {
      // The operand is an index into the pool, so it is checked for null pool, sign and upper
      // bound before it is used. A negative value must be caught before the cast, which would turn
      // it into a huge index.
      if (constants == nullptr || in.Op != Opcode::kLoadConst || in.Operand < 0 ||
          static_cast<size_t>(in.Operand) >= constants->size()) {
        return false;
      }
      if (!ConstantInClass((*constants)[static_cast<size_t>(in.Operand)], test.Constant)) {
        return false;
      }
      if (test.Variable.empty()) return true;
      // What gets bound is the pool index, not the constant's value.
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
  // Sorting moves positions in patterns_, so the opcode tables are rebuilt after each
  // registration.
  index();
}

void SortByPriority(std::vector<PatternPtr>& patterns) {
  std::stable_sort(patterns.begin(), patterns.end(), [](const PatternPtr& a, const PatternPtr& b) {
    return a->Priority > b->Priority;
  });
}

void PatternMatcher::RegisterPatterns(std::span<const PatternPtr> patterns) {
  patterns_.insert(patterns_.end(), patterns.begin(), patterns.end());
  index();
}

// A counting sort of pattern positions by first opcode. Patterns with no input slots are filed
// nowhere, so FindMatches does not try them.
void PatternMatcher::index() {
  SortByPriority(patterns_);
  byOpcode_.clear();
  anywhere_.clear();
  firstOf_.fill(0);
  // Counted first, then placed: each opcode's patterns stay in matcher order.
  for (const auto& pattern : patterns_) {
    const auto& slots = pattern->InputPattern();
    // The count for opcode k goes into entry k + 1, so that the running sum turns entry k into the
    // start of its group. This test must select the same patterns as the placing loop below.
    if (!slots.empty() && !slots[0].Optional) ++firstOf_[static_cast<uint8_t>(slots[0].Opcode) + 1];
  }
  // With two patterns on opcode 5 and one on opcode 7, the sums give firstOf_[5] = 0, firstOf_[6]
  // = 2, firstOf_[7] = 2 and firstOf_[8] = 3: opcode 5 owns positions 0 and 1, opcode 7 owns
  // position 2.
  for (size_t k = 1; k < firstOf_.size(); ++k) firstOf_[k] += firstOf_[k - 1];
  byOpcode_.resize(firstOf_.back());
  std::array<uint32_t, 256> next;
  // The placing loop advances these cursors, so it works on a copy and firstOf_ keeps the group
  // starts.
  std::copy_n(firstOf_.begin(), next.size(), next.begin());
  for (uint32_t n = 0; n < patterns_.size(); ++n) {
    const auto& slots = patterns_[n]->InputPattern();
    if (slots.empty()) continue;
    if (slots[0].Optional) {
      anywhere_.push_back(n);
    } else {
      byOpcode_[next[static_cast<uint8_t>(slots[0].Opcode)]++] = n;
    }
  }
}

std::optional<MatchResult> PatternMatcher::tryMatchPattern(const PatternPtr& pattern,
                                                           const Instructions& list, int start,
                                                           const MatchContext& ctx) {
  const Constants* constants = ctx.constants;
  if (!pattern || pattern->InputPattern().empty() || start < 0) return std::nullopt;
  int64_t mandatory = 0;
  for (const auto& slot : pattern->InputPattern()) mandatory += slot.Optional ? 0 : 1;
  // Only mandatory slots count here, since optional ones may be missing at the end of the list.
  if (static_cast<int64_t>(start) + mandatory > static_cast<int64_t>(list.size())) {
    return std::nullopt;
  }
  Bindings bindings;
  size_t pos = static_cast<size_t>(start);
  int consumed = 0;
  for (const auto& slot : pattern->InputPattern()) {
    // Slots are taken greedily, without backtracking: an optional slot that fits consumes its
    // instruction even if a later mandatory slot then fails. The bounds test must come first,
    // because optional slots can carry pos to the end.
    bool fits = pos < list.size() && list[pos].Op == slot.Opcode &&
                OperandFits(slot.Operand, list[pos], bindings, constants);
    if (fits) {
      ++pos;
      ++consumed;
    } else if (!slot.Optional) {
      return std::nullopt;
    }
  }
  // Conditions run last because they need the complete bindings.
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
  auto tryAll = [&](std::span<const uint32_t> group, size_t i) {
    for (uint32_t n : group) {
      if (auto m = tryMatchPattern(patterns_[n], list, static_cast<int>(i), ctx)) {
        results.push_back(std::move(*m));
      }
    }
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const auto op = static_cast<uint8_t>(list[i].Op);
    // An opcode without patterns has equal start and end, which gives an empty group.
    tryAll(std::span(byOpcode_).subspan(firstOf_[op], firstOf_[op + 1] - firstOf_[op]), i);
    tryAll(anywhere_, i);
  }
  // Overlapping matches are all kept. For equal priority and start, the order of discovery stands,
  // with opcode-filed patterns before those in anywhere_.
  std::stable_sort(results.begin(), results.end(), [](const MatchResult& a, const MatchResult& b) {
    if (a.Pattern->Priority != b.Pattern->Priority)
      return a.Pattern->Priority > b.Pattern->Priority;
    return a.StartIndex < b.StartIndex;
  });
  return results;
}

}  // namespace morvith::bytecode
