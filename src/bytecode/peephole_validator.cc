// The validator's checks, run in a fixed order; the first refusal wins.
#include "bytecode/peephole_validator.h"

#include <fmt/format.h>

namespace morvith::bytecode {

namespace {

// Decides whether a matched run may be replaced, without changing the list or the validator.
// ValidateTransformation first rejects a null match and bad bounds, because the later checks index
// the list directly. It then compares stack effects, looks at jumps out of and into the run,
// checks variable use and finally asks the pattern's own conditions. Four of these groups have an
// enabling flag; the pattern conditions have none. A refusal travels up as an optional
// ValidationError whose context map holds the values behind it, and conservative mode adds
// stricter rules to the control-flow and variable checks.
bool IsControlTransfer(Opcode op) {
  return IsJumpInstruction(op) || op == Opcode::kCall || op == Opcode::kReturn;
}

// Requires bounds that were already checked; iterators past the end of the list would be undefined
// behaviour.
Instructions RunOf(const Instructions& list, const MatchResult& m) {
  auto first = list.begin() + m.StartIndex;
  return Instructions(first, first + m.Length);
}

}  // namespace

// Visits the variant with one overload per alternative, so a new alternative in DetailValue needs
// an overload here. Empty bindings print as "map[]".
std::string DetailText(const DetailValue& v) {
  struct Printer {
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Bindings& b) const {
      std::string out = "map[";
      bool first = true;
      for (const auto& [name, operand] : b) {
        if (!first) out += ' ';
        first = false;
        out += fmt::format("{}:{}", name, operand);
      }
      return out + "]";
    }
  };
  return std::visit(Printer{}, v);
}

// The context map is left out of this text; callers that want those values must read Context.
std::string ValidationError::Error() const {
  return fmt::format("{}: {} (at index {}, length {})", Type, Message, StartIndex, Length);
}

Validation SafetyValidator::ValidateTransformation(const Instructions& list,
                                                   const MatchResult* match,
                                                   const JumpTargetIndex* targets) const {
  if (match == nullptr) return ValidationError("NULL_MATCH", "Match result is nil", 0, 0);
  const MatchResult& m = *match;
  const int64_t size = static_cast<int64_t>(list.size());
  if (m.StartIndex < 0 || m.StartIndex >= size) {
    return ValidationError(
        "INVALID_INDEX",
        fmt::format("Invalid start index: {} (instruction count: {})", m.StartIndex, size),
        m.StartIndex, m.Length);
  }
  // The sum is made in 64 bits so that a large start plus a large length cannot overflow int. A
  // start of 2 with length 3 in a list of 4 gives 5 > 4 and is refused.
  if (m.Length < 0 || static_cast<int64_t>(m.StartIndex) + m.Length > size) {
    return ValidationError("INDEX_OUT_OF_BOUNDS",
                           fmt::format("Match extends beyond instruction sequence: {} + {} > {}",
                                       m.StartIndex, m.Length, size),
                           m.StartIndex, m.Length);
  }
  // The stack and scope checks work on this copy alone. The jump checks get the whole list, since
  // targets depend on absolute positions.
  const Instructions run = RunOf(list, m);
  if (enableStackValidation_) {
    if (auto e = validateStackConsistency(run, m)) return e;
  }
  if (enableControlFlowValidation_) {
    if (auto e = validateControlFlowIntegrity(list, m)) return e;
  }
  if (enableJumpValidation_) {
    if (auto e = validateJumpTargets(list, m, targets)) return e;
  }
  if (enableScopeValidation_) {
    if (auto e = validateVariableScope(run, m)) return e;
  }
  return validatePatternConditions(list, m, targets);
}

// Compares net effects first, then looks at the depth within the original run. Effects +1, +1, -1
// sum to +1, so a single output with effect +1 balances them.
Validation SafetyValidator::validateStackConsistency(const Instructions& run,
                                                     const MatchResult& m) const {
  int original = 0;
  for (const Instruction& in : run) original += getStackEffect(in.Op);
  int replacement = 0;
  // Without a pattern the replacement counts as zero, so the run is accepted here only if its own
  // net effect is zero.
  if (m.Pattern) {
    for (const auto& slot : m.Pattern->OutputPattern()) replacement += getStackEffect(slot.Opcode);
  }
  if (original != replacement) {
    ValidationError e(
        "STACK_IMBALANCE",
        fmt::format("Stack effect mismatch: original={}, replacement={}", original, replacement),
        m.StartIndex, m.Length);
    e.AddContext("original_effect", int64_t{original})
        .AddContext("replacement_effect", int64_t{replacement});
    return e;
  }
  if (auto e = checkStackUnderflow(run)) return e;
  int depth = calculateMaxStackDepth(run);
  // A depth equal to the limit passes; with the default of 1024, refusal starts at 1025. The depth
  // counts from the start of the run, not of the function.
  if (depth > maxStackDepth_) {
    ValidationError e("STACK_OVERFLOW",
                      fmt::format("Maximum stack depth exceeded: {} > {}", depth, maxStackDepth_),
                      m.StartIndex, m.Length);
    e.AddContext("max_depth", int64_t{depth}).AddContext("limit", int64_t{maxStackDepth_});
    return e;
  }
  return std::nullopt;
}

// Depth starts at zero on the run's first instruction, so a run whose running sum drops below that
// is refused even if earlier code left values on the stack. Effects +1, -1, -1 give depths 1, 0,
// -1 and fail at offset 2.
Validation SafetyValidator::checkStackUnderflow(const Instructions& run) {
  int depth = 0;
  for (size_t i = 0; i < run.size(); ++i) {
    depth += getStackEffect(run[i].Op);
    if (depth < 0) {
      ValidationError e("STACK_UNDERFLOW",
                        fmt::format("Stack underflow at instruction {}: depth={}", i, depth),
                        static_cast<int>(i), 1);
      // Only the run is passed in, so the index in this error counts from the start of the run.
      e.AddContext("stack_depth", int64_t{depth}).AddContext("instruction", run[i].String());
      return e;
    }
  }
  return std::nullopt;
}

// The peak starts at zero, so a run that only lowers the stack yields 0. Effects +1, +1, -1 pass
// through depths 1, 2, 1 and yield 2.
int SafetyValidator::calculateMaxStackDepth(const Instructions& run) {
  int depth = 0, highest = 0;
  for (const Instruction& in : run) {
    depth += getStackEffect(in.Op);
    highest = std::max(highest, depth);
  }
  return highest;
}

// A run touches a boundary in two ways: some jump in the whole list lands in it, or it holds a
// jump, call or return itself. The first instruction counts as inside, as a landing there also
// begins a block.
bool SafetyValidator::affectsBasicBlockBoundaries(const Instructions& list, const MatchResult& m) {
  const int64_t start = m.StartIndex, end = static_cast<int64_t>(m.StartIndex) + m.Length;
  for (size_t j = 0; j < list.size(); ++j) {
    if (!IsJumpInstruction(list[j].Op)) continue;
    int64_t target = JumpTarget(static_cast<int64_t>(j), list[j].Operand);
    if (target >= start && target < end) return true;
  }
  for (int64_t i = start; i < end && i < static_cast<int64_t>(list.size()); ++i) {
    if (IsControlTransfer(list[static_cast<size_t>(i)].Op)) return true;
  }
  return false;
}

Validation SafetyValidator::validateControlFlowIntegrity(const Instructions& list,
                                                         const MatchResult& m) const {
  // Conservative mode refuses before any jump is examined; otherwise the jumps of the run merely
  // need a target within the list.
  if (conservativeMode_ && affectsBasicBlockBoundaries(list, m)) {
    return ValidationError("BASIC_BLOCK_BOUNDARY",
                           "Transformation affects basic block boundaries (conservative mode)",
                           m.StartIndex, m.Length);
  }
  for (int offset = 0; offset < m.Length; ++offset) {
    if (!IsJumpInstruction(list[static_cast<size_t>(m.StartIndex + offset)].Op)) continue;
    if (auto e = validateControlFlowSemantics(list, m, offset)) return e;
  }
  return std::nullopt;
}

// Offset counts from the start of the run and is turned into a list index, since jump targets are
// relative to that. A target equal to the list size is refused too, because no instruction stands
// there.
Validation SafetyValidator::validateControlFlowSemantics(const Instructions& list,
                                                         const MatchResult& m, int offset) {
  const int64_t index = static_cast<int64_t>(m.StartIndex) + offset;
  const int64_t target = JumpTarget(index, list[static_cast<size_t>(index)].Operand);
  if (target < 0 || target >= static_cast<int64_t>(list.size())) {
    ValidationError e("INVALID_JUMP_TARGET", fmt::format("Jump target out of bounds: {}", target),
                      m.StartIndex, m.Length);
    e.AddContext("jump_index", index).AddContext("target_index", target);
    return e;
  }
  return std::nullopt;
}

Validation SafetyValidator::validateJumpTargets(const Instructions& list, const MatchResult& m,
                                                const JumpTargetIndex* targets) {
  const int64_t size = static_cast<int64_t>(list.size());
  const int64_t start = m.StartIndex, end = static_cast<int64_t>(m.StartIndex) + m.Length;
  // Jumps of the run that leave it forwards must still land inside the shortened list.
  for (int64_t j = start; j < end; ++j) {
    if (!IsJumpInstruction(list[static_cast<size_t>(j)].Op)) continue;
    const int64_t target = JumpTarget(j, list[static_cast<size_t>(j)].Operand);
    // Targets outside the list belong to validateControlFlowSemantics, so this loop passes over
    // them instead of refusing.
    if (target < 0 || target >= size) continue;
    if (target > end) {
      if (auto e = validateTransformedJumpTarget(list, m, j, target)) return e;
    }
  }
  // No jump may land inside the run.
  const MatchContext ctx{nullptr, targets};
  // Starts at the run's first instruction, so a jump there is refused as well, although the
  // transformer could carry it over to the start of the replacement. Jumps within the run count
  // like those outside.
  for (int64_t t = start; t < end; ++t) {
    // Asks for the number of landings first, so the full scan below, which finds a jump to name in
    // the error, is run just for an index that has some.
    if (JumpsLandingOn(list, t, ctx) == 0) continue;
    for (int64_t j = 0; j < size; ++j) {
      if (!IsJumpInstruction(list[static_cast<size_t>(j)].Op) ||
          JumpTarget(j, list[static_cast<size_t>(j)].Operand) != t) {
        continue;
      }
      ValidationError e("JUMP_TARGET_IN_TRANSFORMATION",
                        fmt::format("Jump target at index {} falls within transformation range "
                                    "[{}, {})",
                                    t, start, end),
                        m.StartIndex, m.Length);
      e.AddContext("jump_index", j).AddContext("target_index", t);
      return e;
    }
  }
  return std::nullopt;
}

// Applies the shift the splice will cause. In a list of 10 with length 3 and one output, target 9
// becomes 9 - 3 + 1 = 7, checked against the new size 8.
Validation SafetyValidator::validateTransformedJumpTarget(const Instructions& list,
                                                          const MatchResult& m, int64_t,
                                                          int64_t target) {
  const int64_t outputs = m.Pattern ? static_cast<int64_t>(m.Pattern->OutputPattern().size()) : 0;
  const int64_t adjusted = target - m.Length + outputs;
  const int64_t newSize = static_cast<int64_t>(list.size()) - m.Length + outputs;
  if (adjusted < 0 || adjusted >= newSize) {
    ValidationError e("ADJUSTED_JUMP_TARGET_INVALID",
                      fmt::format("Adjusted jump target out of bounds: {}", adjusted), m.StartIndex,
                      m.Length);
    e.AddContext("original_target", target).AddContext("adjusted_target", adjusted);
    return e;
  }
  return std::nullopt;
}

// Groups the run's loads and stores by operand, then applies the read-before-write rule in
// conservative mode. The check of the replacement follows in both modes.
Validation SafetyValidator::validateVariableScope(const Instructions& run,
                                                  const MatchResult& m) const {
  // Per operand, its reads (true) and writes (false) in run order.
  std::map<int32_t, std::vector<std::pair<bool, int>>> operations;
  for (size_t i = 0; i < run.size(); ++i) {
    Opcode op = run[i].Op;
    if (op == Opcode::kLoadVar || op == Opcode::kLoadGlobal) {
      operations[run[i].Operand].emplace_back(true, static_cast<int>(i));
    } else if (op == Opcode::kStoreVar || op == Opcode::kStoreGlobal) {
      operations[run[i].Operand].emplace_back(false, static_cast<int>(i));
    }
  }
  if (conservativeMode_) {
    for (const auto& [operand, ops] : operations) {
      bool written = false;
      for (const auto& [isRead, offset] : ops) {
        if (!isRead) {
          written = true;
        } else if (!written) {
          // Only writes within the run count, so load 3, store 3 is refused even if earlier code
          // stored 3, while store 3, load 3 passes. The offset reported counts from the start of
          // the run.
          ValidationError e(
              "READ_BEFORE_WRITE",
              fmt::format("Variable {} read before write at instruction {}", operand, offset),
              m.StartIndex, m.Length);
          e.AddContext("variable_index", int64_t{operand})
              .AddContext("read_index", int64_t{offset});
          return e;
        }
      }
    }
  }
  return validateReplacementVariableScope(m);
}

// Each variable name in a load or store slot of the output must have been bound by the match. This
// refuses the rewrite before resolveOperandValue would fail on the same name; slots with other
// operand types need no binding here.
Validation SafetyValidator::validateReplacementVariableScope(const MatchResult& m) {
  if (!m.Pattern) return std::nullopt;
  for (const auto& slot : m.Pattern->OutputPattern()) {
    Opcode op = slot.Opcode;
    bool access = op == Opcode::kLoadVar || op == Opcode::kStoreVar || op == Opcode::kLoadGlobal ||
                  op == Opcode::kStoreGlobal;
    if (!access || slot.Operand.Type != OperandType::kVariable) continue;
    if (m.Operands.find(std::string_view(slot.Operand.Variable)) == m.Operands.end()) {
      ValidationError e(
          "UNBOUND_VARIABLE",
          fmt::format("Unbound variable in replacement pattern: {}",
                      std::string_view(slot.Operand.Variable)),
          m.StartIndex, m.Length);
      e.AddContext("variable_name", std::string(slot.Operand.Variable));
      return e;
    }
  }
  return std::nullopt;
}

// Each condition sees the whole list and the start index, so it can look beyond the run. The pool
// and the jump index come through the context, and either pointer may be null.
Validation SafetyValidator::validatePatternConditions(const Instructions& list,
                                                      const MatchResult& m,
                                                      const JumpTargetIndex* targets) const {
  const MatchContext ctx{constants_, targets};
  if (!m.Pattern) return std::nullopt;
  const auto& conditions = m.Pattern->Conditions();
  for (size_t i = 0; i < conditions.size(); ++i) {
    // True means the condition holds; the first false one ends the loop and its zero-based number
    // goes into the error.
    if (conditions[i]->Check(list, m.StartIndex, m.Operands, ctx)) continue;
    const std::string description = conditions[i]->Description();
    ValidationError e("PATTERN_CONDITION_FAILED",
                      fmt::format("Pattern safety condition {} failed: {}", i, description),
                      m.StartIndex, m.Length);
    e.AddContext("condition_index", static_cast<int64_t>(i))
        .AddContext("condition_description", description);
    return e;
  }
  return std::nullopt;
}

}  // namespace morvith::bytecode
