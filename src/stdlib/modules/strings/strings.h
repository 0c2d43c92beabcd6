// The strings module: byte- and code-point-based text functions, and string builders with their
// method table.
#pragma once

#include "value/method_table.h"
#include "value/value.h"

namespace morvith::stdlib::modules::strings {

// The module record. The first call also registers the string builder's method table.
value::Ref<value::Module> Module();

// The string builder's methods (WriteString, String), registered for STRING_BUILDER values.
const value::MethodTable& BuilderMethods();
// Its WriteString, which the VM recognises to append without a call.
const value::BuiltinFunction* BuilderWriteString();

}  // namespace morvith::stdlib::modules::strings
