// Local packages: a directory of .mrv files evaluated in a root scope of its own, whose
// exported functions are offered as a library module.
#pragma once

#include <string>

#include "interp/environment.h"

namespace morvith::interp {

// The package's module (a value::Module) and its root scope, or an Error.
Value LoadPackage(const std::string& dir, Ref<Environment>& packageEnv);
// The library builtin an exported package function stands for, or null for any other value.
Value LibraryFormOfExport(const Value& fn);
// The directory holding go.mod at or above the file's directory, or "".
std::string FindProjectRoot(const std::string& filename);
// The directory of a remote module's package that the project requires, or "". An import the
// project requires but the fetcher refuses leaves its message in `refusal`.
std::string ResolveRemoteModule(const std::string& root, const std::string& path,
                                std::string& refusal);

}  // namespace morvith::interp
