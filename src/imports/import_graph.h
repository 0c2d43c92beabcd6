// The import graph of a project: one node per module path ("lib/util", "fmt"), one edge per
// import met, in source order, duplicates kept.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace morvith::imports {

// Where an import statement was written (line and column from 1; zero when unknown).
struct SourcePos {
  int Line = 0;
  int Column = 0;
  std::string Filename;
};

struct ImportEdge {
  std::string ImportPath;    // as written in the source
  std::string ResolvedPath;  // the target's module path
  SourcePos Position;
};

struct ImportNode {
  std::string ModulePath;
  std::string FilePath;  // empty for a node known only as an import target
  std::vector<ImportEdge> Imports;
  SourcePos Position;
};

class ImportGraph {
 public:
  // Adds the node unless one of that module path exists.
  void AddNode(ImportNode node);
  bool HasNode(const std::string& modulePath) const { return nodes_.contains(modulePath); }
  const ImportNode* GetNode(const std::string& modulePath) const;
  const std::vector<std::string>& GetEdges(const std::string& modulePath) const;
  // Module paths in byte order.
  std::vector<std::string> GetAllNodes() const;
  size_t NodeCount() const { return nodes_.size(); }
  size_t EdgeCount() const;
  // Adds missing end nodes (no file), then the edge to both the edge list and the node.
  void AddEdge(const std::string& from, const std::string& to, const std::string& importPath,
               int line, int column, const std::string& filename);

 private:
  std::map<std::string, ImportNode> nodes_;
  std::map<std::string, std::vector<std::string>> edges_;
};

}  // namespace morvith::imports
