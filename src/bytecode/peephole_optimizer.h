// The optimizer step the compiler runs over the top-level instructions. This version keeps
// every instruction as it is; a pattern-based optimizer with the same interface replaces it.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "bytecode/instruction.h"

namespace morvith::bytecode {

class PeepholeOptimizer {
 public:
  // The compiler calls this once, with 2.
  void SetOptimizationLevel(int level) { level_ = level; }
  int optimizationLevel() const { return level_; }

  // A new instruction list (the input is left unchanged) or "optimization failed: <cause>".
  // Afterwards GetSourceMap describes the returned list.
  std::expected<Instructions, std::string> Optimize(const Instructions& instructions,
                                                    const SourceMap& sourceMap);

  // The source map of the last Optimize, or nothing before the first.
  const std::optional<SourceMap>& GetSourceMap() const { return sourceMap_; }

 private:
  int level_ = 0;
  std::optional<SourceMap> sourceMap_;
};

std::unique_ptr<PeepholeOptimizer> NewPeepholeOptimizer();

}  // namespace morvith::bytecode
