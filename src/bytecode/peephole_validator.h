// Safety validation of a rewrite before it is applied: stack balance and depth, jumps into and
// out of the rewritten run, variable use, and the pattern's own conditions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "bytecode/peephole_pattern.h"

namespace morvith::bytecode {

// A detail value of the optimizer's records (contexts, metadata).
using DetailValue = std::variant<int64_t, bool, std::string, Bindings>;
using DetailMap = std::map<std::string, DetailValue>;

// The printed form of a detail value ("map[a:1 b:2]" for bindings).
std::string DetailText(const DetailValue& v);

// A refusal of the validator.
class ValidationError {
 public:
  ValidationError(std::string type, std::string message, int start, int length)
      : Type(std::move(type)), Message(std::move(message)), StartIndex(start), Length(length) {}

  // "TYPE: message (at index N, length M)"
  std::string Error() const;
  ValidationError& AddContext(std::string key, DetailValue value) {
    Context[std::move(key)] = std::move(value);
    return *this;
  }

  std::string Type;
  std::string Message;
  int StartIndex = 0;
  int Length = 0;
  DetailMap Context;
};

using Validation = std::optional<ValidationError>;

class SafetyValidator {
 public:
  SafetyValidator() = default;

  // A refusal, or nothing when the match may be rewritten. `match` may be null. `targets`, when
  // given, must be the jump-target index of this very list.
  Validation ValidateTransformation(const Instructions& list, const MatchResult* match,
                                    const JumpTargetIndex* targets = nullptr) const;

  static int getStackEffect(Opcode op) { return PeepholeStackEffect(op); }

  void setConservativeMode(bool on) { conservativeMode_ = on; }
  bool conservativeMode() const { return conservativeMode_; }
  int maxStackDepth() const { return maxStackDepth_; }
  // The constant pool that value-testing conditions consult during this run (may be null).
  void setConstants(const Constants* constants) { constants_ = constants; }

  // The single checks, each a refusal or nothing.
  Validation validateStackConsistency(const Instructions& run, const MatchResult& m) const;
  static Validation checkStackUnderflow(const Instructions& run);
  static int calculateMaxStackDepth(const Instructions& run);
  Validation validateControlFlowIntegrity(const Instructions& list, const MatchResult& m) const;
  static bool affectsBasicBlockBoundaries(const Instructions& list, const MatchResult& m);
  static Validation validateControlFlowSemantics(const Instructions& list, const MatchResult& m,
                                                 int offset);
  static Validation validateJumpTargets(const Instructions& list, const MatchResult& m,
                                        const JumpTargetIndex* targets = nullptr);
  static Validation validateTransformedJumpTarget(const Instructions& list, const MatchResult& m,
                                                  int64_t jumpIndex, int64_t target);
  Validation validateVariableScope(const Instructions& run, const MatchResult& m) const;
  static Validation validateReplacementVariableScope(const MatchResult& m);
  Validation validatePatternConditions(const Instructions& list, const MatchResult& m,
                                       const JumpTargetIndex* targets = nullptr) const;

 private:
  bool enableStackValidation_ = true;
  bool enableControlFlowValidation_ = true;
  bool enableScopeValidation_ = true;
  bool enableJumpValidation_ = true;
  int maxStackDepth_ = 1024;
  bool conservativeMode_ = false;
  const Constants* constants_ = nullptr;
};

}  // namespace morvith::bytecode
