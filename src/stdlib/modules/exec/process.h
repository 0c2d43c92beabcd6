// The process half of the exec module: a process-wide registry of prepared and running
// children, known to scripts by process maps whose "id" entry names a registry entry.
#pragma once

#include "stdlib/library.h"

namespace morvith::stdlib::modules::exec {

// The eight process builtins, in the order the module table lists them.
std::vector<FunctionDef> ProcessFunctions();

}  // namespace morvith::stdlib::modules::exec
