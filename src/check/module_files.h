// Finding the source files of a user module named by an import, the way the virtual machine
// finds a local package: relative to the directory of the importing file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvith::check {

// Whether an import path names a local package ("./x", "../x", "..").
bool isRelativeModulePath(std::string_view moduleName);

// The source files of the user module `moduleName`, in the order their declarations apply:
// the one file a path names (".mrv" appended when missing), or every ".mrv" file of a package
// directory in byte order. Relative paths are taken from the directory of `importingFile`
// (the working directory when it is empty) and fall back to the same path under
// "check_imports/imports"; other paths are taken from the working directory. Nothing found
// gives an empty list; the file system is only read.
std::vector<std::string> resolveModuleFiles(std::string_view moduleName,
                                            std::string_view importingFile);

}  // namespace morvith::check
