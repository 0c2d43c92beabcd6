// The assert module: checks that pass quietly, stop the run with "ASSERTION FAILED: ..." when
// they fail, and answer an error value (the run goes on) when they are misused.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::assert {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::assert
