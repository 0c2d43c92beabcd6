// The unicode module: code points, normalisation, case mapping by language, character classes,
// case-insensitive comparison and accent removal.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::unicode {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::unicode
