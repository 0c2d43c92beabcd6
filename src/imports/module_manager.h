// Remote modules of a project: the manifest names them, the store "<root>/imports" holds one
// directory per module version, and a missing one is fetched through the `go` tool's module
// cache or, failing that, cloned with `git`.
//
//   auto manager = imports::NewModuleManager(projectRoot);   // fails without a go.mod
//   auto dir = manager->ResolveModule("example.com/lib/util");  // fetches when missing
//
// The store directory appears only once a fetch succeeded: a module is fetched into a fresh
// directory beside its final place and renamed into place at the end, so a failed or
// interrupted fetch never leaves a directory that later looks installed.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "imports/go_mod.h"

namespace morvith::imports {

// Where the `go` tool keeps downloaded modules: $GOPATH (its first entry) or ~/go, then
// "pkg/mod". Fails with "$HOME is not defined" when neither is known.
std::expected<std::string, std::string> ModuleCacheRoot();
// The module cache's spelling of a path or version: each capital letter becomes "!" and
// the letter in lower case.
std::string EscapeModulePath(std::string_view path);

class ModuleManager {
 public:
  ModuleManager(std::string projectRoot, GoMod goMod);

  const std::string& projectRoot() const { return projectRoot_; }
  const std::string& importsDir() const { return importsDir_; }
  const GoMod& goMod() const { return goMod_; }

  // The directory of the import in the store, fetched first when it does not exist yet.
  // Errors: those of ResolveImport, or "failed to download module <text>: <cause>".
  std::expected<std::string, std::string> ResolveModule(std::string_view importText);

  // The steps of a fetch, exposed for tests. Each writes only below `target`.
  std::expected<void, std::string> downloadModule(std::string_view importText);
  std::expected<void, std::string> downloadWithGoMod(const std::string& module,
                                                     const std::string& version,
                                                     const std::string& target);
  std::expected<void, std::string> copyFromGoModCache(const std::string& module,
                                                      const std::string& version,
                                                      const std::string& target);
  std::expected<void, std::string> copyDir(const std::string& source,
                                           const std::string& destination);
  std::expected<void, std::string> downloadWithGit(const std::string& module,
                                                   const std::string& version,
                                                   const std::string& target);

 private:
  std::string projectRoot_;
  std::string importsDir_;
  GoMod goMod_;
};

// Reads the manifest of the project root ("failed to parse go.mod: <cause>"). Creates
// nothing: the store folder is made by the first fetch.
std::expected<ModuleManager, std::string> NewModuleManager(const std::string& projectRoot);

// Removes a file or a directory tree; missing paths are fine. Read-only directories (as the
// module cache makes them) are made writable first.
void RemoveAll(const std::string& path);

}  // namespace morvith::imports
