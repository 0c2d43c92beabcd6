// The run pipelines: one file, one package directory, and a scan of a directory tree.
#pragma once

#include <string>

namespace morvith::cli {

// Each returns only when everything succeeded; every failure ends the process.
void RunFile(const std::string& path, bool ast);
void RunDirectory(const std::string& dir, bool ast);
// Returns false when the walk stopped at an unreadable path.
bool ScanDirectory(const std::string& dir);

// Writes to standard output / error through the shared buffered streams.
void WriteOut(std::string_view text);
void WriteErr(std::string_view text);
[[noreturn]] void ExitWith(int status);

}  // namespace morvith::cli
