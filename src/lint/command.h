// The lint command: checks the paths it is given, loads the configuration, runs the engine over
// the target, writes the report and the one-line total, and decides the exit status.
#pragma once

#include <expected>
#include <string>

namespace morvith::lint {

struct LintOptions {
  std::string target;  // never empty
  std::string output;  // report file; empty for the console
  std::string config;  // TOML configuration; empty for the default one
  bool autoformat = false;
  bool nobackup = false;
};

// Returns normally on success (status 0) or with a failure text that the program's entry point
// prints with status 1 (a problem found before linting starts). Ends the process itself with
// status 1 to 5 when linting or reporting fails, or when an issue of error severity was found.
std::expected<void, std::string> handleLintCommand(const LintOptions& options);

}  // namespace morvith::lint
