// The os module: the script's arguments and exit, the environment, the working directory,
// process and account queries, files and directories, commands and platform queries.
#pragma once

#include <string>
#include <vector>

#include "value/value.h"

namespace morvith::stdlib::modules::os {

value::Ref<value::Module> Module();

// The driver records the script's own arguments (the words after the script path) before the
// script runs; os.Args answers them.
void SetScriptArguments(std::vector<std::string> args);

}  // namespace morvith::stdlib::modules::os
