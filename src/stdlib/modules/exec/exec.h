// The exec module: commands run to their end with their output captured (directly or through
// /bin/sh), and child processes that run beside the script and are reached through pipes.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::exec {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::exec
