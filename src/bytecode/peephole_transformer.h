// The instruction transformer: builds a match's replacement from its pattern's output slots,
// splices it into a new list, keeps every jump on its target and shifts the source map.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "bytecode/peephole_pattern.h"

namespace morvith::bytecode {

// The outcome of one rewrite.
struct TransformationResult {
  bool Success = false;
  int OriginalLength = 0;
  int ReplacementLength = 0;
  int BytesSaved = 0;  // (OriginalLength - ReplacementLength) * 5
  std::optional<std::string> Error;
};

inline constexpr int kBytesPerInstruction = 5;

class InstructionTransformer {
 public:
  struct Applied {
    std::optional<TransformationResult> Result;  // none for the bound errors
    Instructions List;                           // the new list, or the given one on an error
    std::optional<std::string> Error;
  };

  // Rewrites the match in a copy of the list. Jumps outside the run that cross it, and jumps of
  // the replacement, are given operands that keep them on their old targets; a rewrite that
  // would leave a jump without its target fails instead.
  Applied ApplyTransformation(const Instructions& list, const MatchResult* match);

  std::expected<Instructions, std::string> generateReplacementInstructions(
      const MatchResult& match, const Instructions& run) const;
  std::expected<Instruction, std::string> generateInstructionFromPattern(
      const PatternInstruction& slot, const Bindings& bindings, const Instructions& run) const;
  std::expected<int32_t, std::string> resolveOperandValue(const OperandPattern& operand,
                                                          const Bindings& bindings) const;
  void updateSourceMap(int start, int length, int replacementLength);

  const std::optional<SourceMap>& sourceMap() const { return sourceMap_; }
  void setSourceMap(std::optional<SourceMap> map) { sourceMap_ = std::move(map); }
  void setConstants(const Constants* constants) { constants_ = constants; }
  bool preserveMetadata() const { return preserveMetadata_; }

 private:
  // Jump operands of the new list; an error when a jump would lose its target.
  std::optional<std::string> retargetJumps(const Instructions& oldList, const MatchResult& m,
                                           Instructions& newList) const;

  bool preserveMetadata_ = true;
  std::optional<SourceMap> sourceMap_ = SourceMap();
  const Constants* constants_ = nullptr;
};

}  // namespace morvith::bytecode
