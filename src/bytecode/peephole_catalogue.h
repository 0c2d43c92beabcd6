// The fixed catalogue of rewrite patterns, made by eight factories in registration order.
#pragma once

#include <vector>

#include "bytecode/peephole_matcher.h"

namespace morvith::bytecode {

std::vector<OptimizationPattern> CreateArithmeticIdentityPatterns();
std::vector<OptimizationPattern> CreateLogicalOperationPatterns();
std::vector<OptimizationPattern> CreateStackOperationPatterns();
std::vector<OptimizationPattern> CreateRedundantOperationPatterns();
std::vector<OptimizationPattern> CreateLoadStoreOptimizationPatterns();
std::vector<OptimizationPattern> CreateConditionalOptimizationPatterns();
std::vector<OptimizationPattern> CreateControlFlowOptimizationPatterns();
std::vector<OptimizationPattern> CreateJumpOptimizationPatterns();

// The whole catalogue, highest priority first (registration order among equals), made on first
// use and kept for the process: every optimizer shares these immutable patterns.
const std::vector<PatternPtr>& DefaultPatterns();

}  // namespace morvith::bytecode
