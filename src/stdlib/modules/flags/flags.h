// The flags module: a script describes its own command line (commands, subcommands, typed
// flags in command or global scope, handler tags) and parses an argument array against it.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::flags {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::flags
