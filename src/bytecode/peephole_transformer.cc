// Replacement building, splicing, jump re-targeting and source-map shifting.
#include "bytecode/peephole_transformer.h"

#include <fmt/format.h>

#include <limits>

namespace morvith::bytecode {

// Turns a match into a new instruction list, leaving the given list as it was. ApplyTransformation
// checks the bounds, builds the replacement slot by slot from the pattern, splices it into a new
// list and then recomputes jump operands from the old list. The source map is updated last, once
// no step can report an error any more. That map is state kept across calls and follows the latest
// successful rewrite, so the next call should be given the list this one returned. Bound errors
// come without a Result, while later errors carry one with Success false.
std::expected<int32_t, std::string> InstructionTransformer::resolveOperandValue(
    const OperandPattern& operand, const Bindings& bindings) const {
  switch (operand.Type) {
    case OperandType::kExact:
      return operand.Value;
    case OperandType::kVariable: {
      auto it = bindings.find(std::string_view(operand.Variable));
      if (it == bindings.end()) return std::unexpected("unbound variable: " + std::string(operand.Variable));
      return it->second;
    }
    case OperandType::kRange:
      // A range stands for many values when matching, but output needs one, so its lower bound is
      // used.
      return operand.Min;
    case OperandType::kAny:
      return 0;
    case OperandType::kConstant: {
      // A named constant reuses the pool index bound during matching; only an unnamed one is
      // searched for in the pool.
      if (!operand.Variable.empty()) {
        auto it = bindings.find(std::string_view(operand.Variable));
        if (it == bindings.end()) return std::unexpected("unbound variable: " + std::string(operand.Variable));
        return it->second;
      }
      if (constants_ != nullptr) {
        for (size_t i = 0; i < constants_->size(); ++i) {
          // The operand is the index of the first fitting constant, not its value: if the third
          // entry is the first to fit, the result is 2.
          if (ConstantInClass((*constants_)[i], operand.Constant)) return static_cast<int32_t>(i);
        }
      }
      return std::unexpected(
          fmt::format("no constant {} in the pool", ConstantClassName(operand.Constant)));
    }
  }
  return std::unexpected(
      fmt::format("unsupported operand pattern type: {}", static_cast<int>(operand.Type)));
}

std::expected<Instruction, std::string> InstructionTransformer::generateInstructionFromPattern(
    const PatternInstruction& slot, const Bindings& bindings, const Instructions&) const {
  auto operand = resolveOperandValue(slot.Operand, bindings);
  if (!operand) return std::unexpected("failed to resolve operand: " + operand.error());
  return Instruction{slot.Opcode, *operand};
}

std::expected<Instructions, std::string> InstructionTransformer::generateReplacementInstructions(
    const MatchResult& match, const Instructions& run) const {
  Instructions out;
  // Without a pattern the replacement is empty, so applying the match deletes the run.
  if (!match.Pattern) return out;
  for (const auto& slot : match.Pattern->OutputPattern()) {
    auto in = generateInstructionFromPattern(slot, match.Operands, run);
    if (!in) return std::unexpected("failed to generate instruction: " + in.error());
    out.push_back(*in);
  }
  return out;
}

// Targets are read from the old list, because operands copied into the new one still count from
// old positions. With start 4, length 3 and one output, delta is -2: a jump at 1 with operand 7
// aimed at 9, which is now 7, so its operand becomes 7 - 1 - 1 = 5.
std::optional<std::string> InstructionTransformer::retargetJumps(const Instructions& oldList,
                                                                 const MatchResult& m,
                                                                 Instructions& newList) const {
  const int64_t s = m.StartIndex, len = m.Length;
  const int64_t n = m.Pattern ? static_cast<int64_t>(m.Pattern->OutputPattern().size()) : 0;
  const int64_t delta = n - len;
  // Where an old target index lies in the new list; nothing for the inside of the run.
  auto moved = [&](int64_t t) -> std::optional<int64_t> {
    // A target on the run's first instruction stays valid: it now means the start of the
    // replacement, or what follows the run if the replacement is empty.
    if (t <= s) return t;
    if (t >= s + len) return t + delta;
    return std::nullopt;
  };
  auto setOperand = [&](size_t at, int64_t target) -> std::optional<std::string> {
    // Computed in 64 bits so that a value too large for the 32-bit operand is noticed before the
    // cast.
    int64_t operand = target - static_cast<int64_t>(at) - 1;
    if (operand < std::numeric_limits<int32_t>::min() ||
        operand > std::numeric_limits<int32_t>::max()) {
      return fmt::format("jump operand out of range at index {}", at);
    }
    newList[at].Operand = static_cast<int32_t>(operand);
    return std::nullopt;
  };
  // Jumps outside the run.
  for (size_t j = 0; j < oldList.size(); ++j) {
    const int64_t old = static_cast<int64_t>(j);
    if (old >= s && old < s + len) continue;
    if (!IsJumpInstruction(oldList[j].Op)) continue;
    const int64_t target = JumpTarget(old, oldList[j].Operand);
    auto to = moved(target);
    if (!to) {
      return fmt::format("jump at index {} targets rewritten instruction {}", old, target);
    }
    // A jump behind the run has itself moved by delta. If its target moved too, the operand comes
    // out unchanged: 10 to 12 becomes 8 to 10, both with operand 1.
    const size_t at = static_cast<size_t>(old < s ? old : old + delta);
    if (auto e = setOperand(at, *to)) return e;
  }
  // Jumps of the replacement whose operand was taken from a jump of the run: same target.
  if (!m.Pattern) return std::nullopt;
  const auto& outputs = m.Pattern->OutputPattern();
  const auto& inputs = m.Pattern->InputPattern();
  for (size_t k = 0; k < outputs.size(); ++k) {
    if (!IsJumpInstruction(outputs[k].Opcode) ||
        outputs[k].Operand.Type != OperandType::kVariable) {
      continue;
    }
    // Input slot i corresponds to the instruction at start + i. The first input jump with the same
    // variable decides the target, and the break ends the search there.
    for (size_t i = 0; i < inputs.size() && i < static_cast<size_t>(len); ++i) {
      if (!IsJumpInstruction(inputs[i].Opcode) ||
          inputs[i].Operand.Type != OperandType::kVariable ||
          inputs[i].Operand.Variable != outputs[k].Operand.Variable) {
        continue;
      }
      const int64_t from = s + static_cast<int64_t>(i);
      const int64_t target = JumpTarget(from, oldList[static_cast<size_t>(from)].Operand);
      auto to = moved(target);
      if (!to)
        return fmt::format("jump at index {} targets rewritten instruction {}", from, target);
      // The bound operand was relative to the old position. With start 4, length 3 and one output,
      // a jump at 4 with operand 4 aimed at 9, now 7, so the replacement jump at 4 gets operand 2.
      if (auto e = setOperand(static_cast<size_t>(s) + k, *to)) return e;
      break;
    }
  }
  return std::nullopt;
}

InstructionTransformer::Applied InstructionTransformer::ApplyTransformation(
    const Instructions& list, const MatchResult* match) {
  if (match == nullptr) return {std::nullopt, list, "match result is nil"};
  const MatchResult& m = *match;
  // Start must name an existing instruction, so an empty list is refused here even for a match of
  // length zero.
  if (m.StartIndex < 0 || static_cast<size_t>(m.StartIndex) >= list.size()) {
    return {std::nullopt, list, fmt::format("invalid start index: {}", m.StartIndex)};
  }
  if (m.Length < 0 ||
      static_cast<int64_t>(m.StartIndex) + m.Length > static_cast<int64_t>(list.size())) {
    return {std::nullopt, list, "match extends beyond instruction sequence"};
  }
  auto failure = [&](std::string error) {
    TransformationResult r;
    r.OriginalLength = m.Length;
    r.Error = error;
    return Applied{r, list, std::move(error)};
  };
  const auto first = list.begin() + m.StartIndex;
  const Instructions run(first, first + m.Length);
  auto replacement = generateReplacementInstructions(m, run);
  if (!replacement) return failure(replacement.error());

  Instructions out;
  out.reserve(list.size() - static_cast<size_t>(m.Length) + replacement->size());
  out.insert(out.end(), list.begin(), first);
  out.insert(out.end(), replacement->begin(), replacement->end());
  out.insert(out.end(), first + m.Length, list.end());
  // Has to come before updateSourceMap: a failure here returns the old list, and the map must
  // still describe that list.
  if (auto e = retargetJumps(list, m, out)) return failure(*e);

  const int n = static_cast<int>(replacement->size());
  if (preserveMetadata_) updateSourceMap(m.StartIndex, m.Length, n);
  TransformationResult r;
  r.Success = true;
  r.OriginalLength = m.Length;
  r.ReplacementLength = n;
  // Three instructions replaced by one save (3 - 1) * 5 = 10 bytes; a longer replacement gives a
  // negative number.
  r.BytesSaved = (m.Length - n) * kBytesPerInstruction;
  return {r, std::move(out), std::nullopt};
}

// Keeps one position per instruction after the splice. For positions a b c d e with start 1,
// length 3 and one output, the result is a b e: the replacement takes the position of the run's
// first instruction.
void InstructionTransformer::updateSourceMap(int start, int length, int replacementLength) {
  if (!sourceMap_) return;
  const SourceMap& old = *sourceMap_;
  const size_t s = static_cast<size_t>(start);
  SourceMap next;
  next.reserve(old.size() + static_cast<size_t>(replacementLength));
  // The map may be shorter than the list, so the copy is clamped to what exists.
  next.insert(next.end(), old.begin(),
              old.begin() + static_cast<std::ptrdiff_t>(std::min(s, old.size())));
  next.resize(s);  // entries missing below start read as zero positions
  const Position first = s < old.size() ? old[s] : Position{};
  next.insert(next.end(), static_cast<size_t>(replacementLength), first);
  const size_t after = s + static_cast<size_t>(length);
  if (after < old.size())
    next.insert(next.end(), old.begin() + static_cast<std::ptrdiff_t>(after), old.end());
  // The old map is read through a reference into sourceMap_, so the assignment must stay after the
  // last use of it.
  sourceMap_ = std::move(next);
}

}  // namespace morvith::bytecode
