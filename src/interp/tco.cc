#include "interp/tco.h"

#include <algorithm>

namespace morvith::interp {

void OptimizationMetadata::RecordOptimization(int depth, std::chrono::nanoseconds time) {
  ++CallCount;
  ++StackFramesSaved;
  MaxDepthReached = std::max(MaxDepthReached, depth);
  OptimizationTime += time;
}

void OptimizationMetadata::Reset() {
  CallCount = 0;
  StackFramesSaved = 0;
  MaxDepthReached = 0;
  OptimizationTime = std::chrono::nanoseconds(0);
}

}  // namespace morvith::interp
