// The interpreter's 15 global builtins, which every scope binds, and `assert`.
#pragma once

#include "interp/objects.h"
#include "interp/symbols.h"

namespace morvith::interp {

// The value a scope binds to a predeclared name (a builtin, or the assert module).
const Value& PredeclaredValue(Symbol name);
// The library module every scope binds as `assert`, or null when the registry has none.
const Value& AssertModule();

// Waits no longer than this many milliseconds in one go: larger requests are clamped, so no
// deadline computation overflows.
inline constexpr int64_t kMaxWaitMillis = int64_t{1'000'000'000'000};

}  // namespace morvith::interp
