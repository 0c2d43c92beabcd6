// The arrays module: non-destructive array operations (every answer is a new array sharing the
// element objects), searches by type-and-printed-form equality, JSON text and integer sorting.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::arrays {

value::Ref<value::Module> Module();

// Equal type names and equal printed forms; the printed forms are made only when the type names
// agree. Also the equality of the assert module's AssertEq and AssertNe.
bool TypeInspectEqual(const value::Value& a, const value::Value& b);

}  // namespace morvith::stdlib::modules::arrays
