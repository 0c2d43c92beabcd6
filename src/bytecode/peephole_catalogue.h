// The fixed catalogue of rewrite patterns, made by eight factories in registration order.
#pragma once

#include <vector>

#include "bytecode/peephole_pattern.h"

namespace morvith::bytecode {

std::vector<OptimizationPattern> CreateArithmeticIdentityPatterns();
std::vector<OptimizationPattern> CreateLogicalOperationPatterns();
std::vector<OptimizationPattern> CreateStackOperationPatterns();
std::vector<OptimizationPattern> CreateRedundantOperationPatterns();
std::vector<OptimizationPattern> CreateLoadStoreOptimizationPatterns();
std::vector<OptimizationPattern> CreateConditionalOptimizationPatterns();
std::vector<OptimizationPattern> CreateControlFlowOptimizationPatterns();
std::vector<OptimizationPattern> CreateJumpOptimizationPatterns();

}  // namespace morvith::bytecode
