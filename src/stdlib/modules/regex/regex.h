// The regex module: matching, searching, replacing and splitting with RE2-syntax patterns.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::regex {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::regex
