// The cast module: conversions between strings, integers, floats, booleans, arrays and maps,
// and CanCast, which tells in advance whether a conversion succeeds.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::cast {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::cast
