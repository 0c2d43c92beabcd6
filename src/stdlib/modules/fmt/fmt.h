// The fmt module: printing to the standard streams, printf-style formatting, formatted error
// values and line-wise scanning of standard input.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::fmt {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::fmt
