// The reflect module: describes a value as a Type map (name, kind, struct fields) or a Value
// map (the value and its Type map), and reads such maps back.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::reflect {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::reflect
