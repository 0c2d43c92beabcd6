// The fixed catalogue of rewrite patterns.
#pragma once

#include <span>

#include "bytecode/peephole_matcher.h"

namespace morvith::bytecode {

// The whole catalogue, highest priority first (registration order among equals): constant data
// that every optimizer shares.
std::span<const PatternPtr> DefaultPatterns();

}  // namespace morvith::bytecode
