// Helpers shared by the container engines: the capacity-limit error and cycle-guarded printing
// of element sequences.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "value/value.h"

namespace morvith::value::containers {

// The Error for a requested capacity above `max`, worded as the array engine's.
Value CapacityError(int64_t n, int64_t max);

// Appends open + the printed forms joined by ", " + close. `owner` identifies the container for
// the cycle guard only (never dereferenced): a container met again while printing shows "...".
void InspectSequence(const void* owner, std::span<const Value> values, std::string& out,
                     char open = '[', char close = ']');
// The same without a cycle guard, for callers that hold their own.
void AppendJoined(std::span<const Value> values, std::string& out, char open, char close);

}  // namespace morvith::value::containers
