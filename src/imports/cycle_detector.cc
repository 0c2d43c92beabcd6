/*
 * Walks the import graph depth first and records a cycle whenever an import leads to a module
 * still on the search path. Colours tell unvisited, active and finished modules apart, while the
 * path supplies the members of a cycle and the graph's nodes supply the import behind each step.
 * The counts at the end come from running this search over a newly scanned project.
 */
#include "imports/cycle_detector.h"

#include <algorithm>

#include "imports/graph_builder.h"

namespace morvith::imports {

int CircularImportError::GetCycleLength() const {
  if (CyclePath.size() < 2) return 0;
  int n = static_cast<int>(CyclePath.size());
  // An unclosed path is counted whole, so a, b gives 2 just as a, b, a does.
  return CyclePath.back() == CyclePath.front() ? n - 1 : n;
}

std::string CircularImportError::GetErrorCode() const {
  if (!ErrorCode.empty()) return ErrorCode;
  return IsDirectCycle() ? "CIRCULAR_IMPORT_DIRECT" : "CIRCULAR_IMPORT_INDIRECT";
}

void CycleDetector::reset() {
  colors_.clear();
  path_.clear();
  cycles_.clear();
}

std::vector<CircularImportError> CycleDetector::DetectCycles() {
  reset();
  std::vector<std::string> roots = graph_.GetAllNodes();  // byte order
  for (const std::string& m : roots) colors_[m] = Color::kWhite;
  for (const std::string& m : roots) {
    if (colors_[m] == Color::kWhite) dfsVisit(m);
  }
  // The move leaves cycles_ unspecified; reset() at the start of the next search makes it empty
  // again.
  return std::move(cycles_);
}

void CycleDetector::dfsVisit(const std::string& module) {
  // Bounds the recursion. The module stays white here, so a later root or another path can still
  // visit it.
  if (path_.size() >= kMaxDepth) return;
  colors_[module] = Color::kGrey;
  path_.push_back(module);
  const std::vector<std::string>& targets = graph_.GetEdges(module);
  for (const std::string& target : targets) {
    // A target without a colour is inserted as kWhite, the enum's zero value, and is therefore
    // visited.
    Color c = colors_[target];
    if (c == Color::kWhite) {
      dfsVisit(target);
    } else if (c == Color::kGrey) {
      CircularImportError cycle;
      extractCyclePath(target, cycle);
      if (!cycle.CyclePath.empty()) cycles_.push_back(std::move(cycle));
    }
  }
  colors_[module] = Color::kBlack;
  path_.pop_back();
}

void CycleDetector::extractCyclePath(const std::string& closing, CircularImportError& out) const {
  // The cycle starts where the closing module sits on the path: a, b, c closed by b gives b, c, b,
  // without a.
  auto start = std::find(path_.begin(), path_.end(), closing);
  if (start == path_.end()) return;
  out.CyclePath.assign(start, path_.end());
  out.CyclePath.push_back(closing);
  for (size_t i = 0; i + 1 < out.CyclePath.size(); ++i) {
    const std::string& from = out.CyclePath[i];
    const std::string& to = out.CyclePath[i + 1];
    const ImportNode* node = graph_.GetNode(from);
    // A step with no node or no matching import adds no detail, so Details can be shorter than the
    // path.
    if (node == nullptr) continue;
    for (const ImportEdge& edge : node->Imports) {
      if (edge.ResolvedPath == to) {
        out.Details.push_back(CycleDetail{from, to, edge.Position.Filename, edge.Position.Line,
                                          edge.Position.Column, edge.ImportPath});
        break;
      }
    }
  }
}

std::expected<std::map<std::string, int64_t>, std::string> GetCircularImportStatistics(
    const std::string& projectRoot, const std::optional<GoMod>& manifest) {
  ImportGraphBuilder builder(projectRoot, manifest);
  if (auto r = builder.ScanProject(); !r) return std::unexpected(r.error());
  CycleDetector detector(builder.GetGraph());
  std::vector<CircularImportError> cycles = detector.DetectCycles();
  std::map<std::string, int64_t> stats;
  stats["total_modules"] = static_cast<int64_t>(builder.GetGraph().NodeCount());
  stats["total_imports"] = static_cast<int64_t>(builder.GetGraph().EdgeCount());
  stats["circular_imports"] = static_cast<int64_t>(cycles.size());
  if (!cycles.empty()) {
    int64_t direct = std::count_if(cycles.begin(), cycles.end(),
                                   [](const auto& c) { return c.CyclePath.size() == 3; });
    stats["direct_cycles"] = direct;
    stats["indirect_cycles"] = static_cast<int64_t>(cycles.size()) - direct;
  }
  return stats;
}

}  // namespace morvith::imports
