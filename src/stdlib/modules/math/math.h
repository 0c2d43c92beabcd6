// The math module: IEEE-754 double arithmetic for scripts, with Abs, Max, Min and Pow keeping
// integers integral, and the exact bit-level helpers (patterns, neighbours, powers of ten).
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::math {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::math
