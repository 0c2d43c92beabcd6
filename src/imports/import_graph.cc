/*
 * Keeps the graph in two maps under the same keys, one for node data and one for target lists.
 * AddNode fills both together, and AddEdge calls it for missing ends before it records the edge in
 * both places. Lookups hand out pointers or references into the maps.
 */
#include "imports/import_graph.h"

namespace morvith::imports {

void ImportGraph::AddNode(ImportNode node) {
  if (nodes_.contains(node.ModulePath)) return;
  // The key is copied first because the node that holds it is moved from below.
  std::string key = node.ModulePath;
  edges_[key];
  nodes_.emplace(std::move(key), std::move(node));
}

const ImportNode* ImportGraph::GetNode(const std::string& modulePath) const {
  auto it = nodes_.find(modulePath);
  return it == nodes_.end() ? nullptr : &it->second;
}

const std::vector<std::string>& ImportGraph::GetEdges(const std::string& modulePath) const {
  // Static, so the reference returned for an unknown path stays valid after the call.
  static const std::vector<std::string> kNone;
  auto it = edges_.find(modulePath);
  return it == edges_.end() ? kNone : it->second;
}

std::vector<std::string> ImportGraph::GetAllNodes() const {
  std::vector<std::string> out;
  out.reserve(nodes_.size());
  for (const auto& [path, node] : nodes_) out.push_back(path);
  return out;
}

size_t ImportGraph::EdgeCount() const {
  size_t n = 0;
  for (const auto& [path, list] : edges_) n += list.size();
  return n;
}

void ImportGraph::AddEdge(const std::string& from, const std::string& to,
                          const std::string& importPath, int line, int column,
                          const std::string& filename) {
  if (!HasNode(from)) AddNode(ImportNode{from, "", {}, {}});
  if (!HasNode(to)) AddNode(ImportNode{to, "", {}, {}});
  edges_[from].push_back(to);
  nodes_[from].Imports.push_back(ImportEdge{importPath, to, SourcePos{line, column, filename}});
}

}  // namespace morvith::imports
