// The shared strings of length 0 and 1 that String::Make hands out, for callers that take one
// without a call.
#pragma once

#include <atomic>

#include "value/value.h"

namespace morvith::value::internal {

// Index: the byte for the one-byte ASCII strings, 128 for the empty one. Null until first made;
// each holds a reference of its own, so a string read here is never freed.
extern std::atomic<String*> gShortStrings[129];

}  // namespace morvith::value::internal
