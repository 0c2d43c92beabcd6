// How script values reach the printf-style formatter: booleans, integers and texts as
// themselves, None as the text "None", everything else as its printed form. Floats go either as
// numbers (fmt) or as their printed form (errors.Errorf).
#pragma once

#include <string>
#include <string_view>

#include "stdlib/library.h"

namespace morvith::stdlib::modules::fmt {

enum class FloatArgs { kNumber, kText };

std::string FormatArgs(std::string_view format, Args args, FloatArgs floats);

}  // namespace morvith::stdlib::modules::fmt
