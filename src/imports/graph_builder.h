// Fills an import graph from a directory walk or from single files, resolving each import to
// the module path of its target: relative paths, required remote modules, files and package
// directories under the project root, and library module names. Problems never stop a walk:
// they are collected and the graph stays valid without them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imports/go_mod.h"
#include "imports/import_graph.h"

namespace morvith::syntax {
class Program;
class Statement;
}  // namespace morvith::syntax

namespace morvith::imports {

// True for the library modules ("fmt", "strings/x" counts by its first element).
bool isStandardLibraryModule(std::string_view name);

class ImportGraphBuilder {
 public:
  ImportGraphBuilder(std::string projectRoot, std::optional<GoMod> manifest);

  const ImportGraph& GetGraph() const { return graph_; }
  const std::vector<std::string>& GetErrors() const { return errors_; }

  // Walks the root (or a directory below it); module paths stay relative to the root.
  std::expected<void, std::string> ScanProject();
  std::expected<void, std::string> ScanDirectory(const std::string& directory);

  // Reads, parses and adds one file.
  std::expected<void, std::string> processFile(const std::string& path);
  std::expected<void, std::string> AddFileImports(const std::string& path,
                                                  const syntax::Program& program);

  std::expected<std::string, std::string> resolveImportPath(const std::string& text,
                                                            const std::string& importingFile);
  std::string modulePathToFilePath(const std::string& modulePath) const;
  std::expected<std::string, std::string> filePathToModulePath(const std::string& filePath) const;

 private:
  void walk(const std::string& path, bool isRoot);
  void walkStatements(const syntax::Statement& statement, const std::string& modulePath,
                      const std::string& filePath);
  std::expected<std::string, std::string> resolveRelative(const std::string& text,
                                                          const std::string& importingFile);
  std::expected<std::string, std::string> resolveLocal(const std::string& text) const;

  std::string projectRoot_;
  std::optional<GoMod> manifest_;
  ImportGraph graph_;
  std::vector<std::string> errors_;
};

std::string normalizeModulePath(std::string path);

// "[a b c]": a list of messages as the error listings print it.
std::string FormatList(const std::vector<std::string>& items);

}  // namespace morvith::imports
