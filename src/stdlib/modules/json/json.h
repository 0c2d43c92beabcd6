// The json module: script values to JSON text and back, a validity test and re-indentation.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::json {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::json
