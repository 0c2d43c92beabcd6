// The errors module: New and Errorf make error values that scripts return, store and compare.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::errors {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::errors
