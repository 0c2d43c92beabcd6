// The file module: open-file handles read, written and moved step by step, and whole-file,
// directory, listing and walking operations on paths.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::file {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::file
