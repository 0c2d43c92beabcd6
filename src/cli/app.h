// The console program's application: flags, mode selection and the fatal line.
#pragma once

#include <string>
#include <vector>

#include "cli/flags.h"

namespace morvith::cli {

App MakeApp();
// Runs the program over argv (program name first) and returns the exit status. Pipelines that
// fail end the process themselves.
int RunMain(const std::vector<std::string>& argv);

}  // namespace morvith::cli
