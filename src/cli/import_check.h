// The --check-circular-imports mode as the driver calls it.
#pragma once

#include <expected>
#include <string>

#include "cli/flags.h"

namespace morvith::cli {

// Without a path: the reporting check over the working directory; its failures (a halting
// cycle included) come back as errors for the fatal line.
std::expected<void, std::string> CheckImportsInWorkingDirectory(const ParsedCommandLine& cl);

// With a path, before the run, over `root` (the directory, or the file's directory). Cycles
// that halt print the "CIRCULAR IMPORT ERROR" line and end the process with the configured
// exit code; other failures come back as errors.
std::expected<void, std::string> CheckImportsBeforeRun(const ParsedCommandLine& cl,
                                                       const std::string& root);

}  // namespace morvith::cli
