// Finds the circular imports of an import graph with a three-colour depth-first search: each
// import that leads back to a module on the current search path is one cycle.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "imports/go_mod.h"
#include "imports/import_graph.h"

namespace morvith::imports {

enum class ErrorSeverity : int { kError = 0, kWarning = 1, kInfo = 2 };

// One step of a cycle: the import statement that makes it.
struct CycleDetail {
  std::string FromModule;
  std::string ToModule;
  std::string FilePath;
  int Line = 0;
  int Column = 0;
  std::string ImportPath;
};

struct CircularImportError {
  std::vector<std::string> CyclePath;  // first module repeated at the end: a, b, a
  std::vector<CycleDetail> Details;
  std::string ErrorCode;  // empty: derived from the cycle's kind
  ErrorSeverity Severity = ErrorSeverity::kError;

  // Distinct modules in the cycle (a, b, a has 2; a, a has 1).
  int GetCycleLength() const;
  bool IsDirectCycle() const { return GetCycleLength() == 2; }
  std::string GetErrorCode() const;
  ErrorSeverity GetSeverity() const { return Severity; }
};

class CycleDetector {
 public:
  static constexpr size_t kMaxDepth = 1000;

  explicit CycleDetector(const ImportGraph& graph) : graph_(graph) {}

  // Every cycle, searching from the modules in byte order so that reports are the same on
  // every run.
  std::vector<CircularImportError> DetectCycles();

 private:
  enum class Color : uint8_t { kWhite, kGrey, kBlack };
  void reset();
  void dfsVisit(const std::string& module);
  void extractCyclePath(const std::string& closing, CircularImportError& out) const;

  const ImportGraph& graph_;
  std::map<std::string, Color> colors_;
  std::vector<std::string> path_;
  std::vector<CircularImportError> cycles_;
};

// Counts over a fresh walk of the project root: "total_modules", "total_imports",
// "circular_imports", and with cycles "direct_cycles" and "indirect_cycles".
std::expected<std::map<std::string, int64_t>, std::string> GetCircularImportStatistics(
    const std::string& projectRoot, const std::optional<GoMod>& manifest);

}  // namespace morvith::imports
