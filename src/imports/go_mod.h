// The module manifest `go.mod` of a project and the mapping of an import onto the project's
// module store ("imports/<module>@<version>/<rest>").
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace morvith::imports {

struct GoMod {
  std::string Module;                           // empty without a module line
  std::map<std::string, std::string> Requires;  // module path -> version
};

// Reads "<root>/go.mod": module line, require lines and require blocks; everything else is
// ignored. Fails when the file cannot be opened or a line is longer than 64 KiB.
std::expected<GoMod, std::string> ParseGoMod(const std::string& root);

// The required module whose path is the longest prefix of the import (whole elements only),
// with its version and the rest of the import after the module path.
struct ModuleMatch {
  std::string module;
  std::string version;
  std::string rest;
};
// Fails with "no matching module found in go.mod for import: <text>".
std::expected<ModuleMatch, std::string> MatchModule(std::string_view importText,
                                                    const GoMod& manifest);

// Module paths, versions and import remainders become file paths and tool operands, so each
// is checked before use: no empty, "." or ".." elements, no leading "-" or "/", and only the
// characters module paths and versions are made of.
std::expected<void, std::string> ValidateModulePath(std::string_view module);
std::expected<void, std::string> ValidateModuleVersion(std::string_view module,
                                                       std::string_view version);

// The store directory of a module version: "<root>/imports/<module>@<version>".
std::string ModuleStoreDir(const std::string& root, const ModuleMatch& match);

// "<root>/imports/<module>@<version>/<rest>" for an import of a required module; the path
// need not exist. Fails for an absent manifest ("nil go.mod metadata"), an import no
// requirement matches, an invalid module path or version, and a remainder that would leave
// the module's directory.
std::expected<std::string, std::string> ResolveImport(const std::string& root,
                                                      std::string_view importText,
                                                      const GoMod* manifest);

}  // namespace morvith::imports
