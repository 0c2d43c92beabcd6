// The pass-through optimizer step.
#include "bytecode/peephole_optimizer.h"

namespace morvith::bytecode {

std::expected<Instructions, std::string> PeepholeOptimizer::Optimize(
    const Instructions& instructions, const SourceMap& sourceMap) {
  sourceMap_ = sourceMap;
  return instructions;
}

std::unique_ptr<PeepholeOptimizer> NewPeepholeOptimizer() {
  return std::make_unique<PeepholeOptimizer>();
}

}  // namespace morvith::bytecode
