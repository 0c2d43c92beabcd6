// The input module: one line of standard input per call, as text, words, a number or a yes/no
// answer, optionally after a prompt.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::input {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::input
