// The uuid module: UUID values of versions 1 to 7, their text, byte and integer forms, and
// the fields they carry.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::uuid {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::uuid
