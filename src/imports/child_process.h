// Runs an external tool as a child process: an argument vector (never a shell), an optional
// working directory and extra environment entries, standard input from /dev/null.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace morvith::imports {

struct ChildRun {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  std::string workingDirectory;   // empty: ours
  // Entries that replace or extend the inherited environment.
  std::vector<std::pair<std::string, std::string>> environment;
  bool captureStdout = false;  // otherwise standard output goes to /dev/null
};

// The child's standard output when asked for, once it exits with status 0. Failures read
// `exec: "go": executable file not found in $PATH`, "exit status 2" or
// "signal: killed".
std::expected<std::string, std::string> RunChild(const ChildRun& run);

}  // namespace morvith::imports
