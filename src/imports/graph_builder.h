// Fills an import graph from a directory walk or from single files, resolving each import to
// the module path of its target: relative paths, required remote modules, files and package
// directories under the project root, and library module names. Problems never stop a walk:
// they are collected and the graph stays valid without them.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "imports/go_mod.h"
#include "imports/import_graph.h"

namespace morvith::syntax {
class Program;
class Statement;
}  // namespace morvith::syntax

namespace morvith::imports {

// Files a caller already parsed without errors, by path, as their top-level statements (null
// entries are skipped): the graph reads their imports from there instead of the file.
using ParsedFiles =
    std::unordered_map<std::string, std::span<const std::unique_ptr<syntax::Statement>>>;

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

  // Files read from the caller's trees (see ParsedFiles); they must outlive the builder.
  void UseParsed(const ParsedFiles* files) { parsed_ = files; }

  // Reads, parses and adds one file.
  std::expected<void, std::string> processFile(const std::string& path);
  std::expected<void, std::string> AddFileImports(const std::string& path,
                                                  const syntax::Program& program);
  std::expected<void, std::string> AddFileImports(
      const std::string& path, std::span<const std::unique_ptr<syntax::Statement>> statements);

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
  const ParsedFiles* parsed_ = nullptr;
};

std::string normalizeModulePath(std::string path);

// "[a b c]": a list of messages as the error listings print it.
std::string FormatList(const std::vector<std::string>& items);

}  // namespace morvith::imports
