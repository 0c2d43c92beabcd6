// The box module: a mutable cell shared by every holder, kept as a one-element array.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::box {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::box
