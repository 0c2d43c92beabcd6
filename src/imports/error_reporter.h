// The cycle report: a grouped layout (severity groups, numbered cycles with the import
// statements that make them) or a compact one (one line per cycle), and a one-line summary.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imports/cycle_detector.h"

namespace morvith::imports {

std::string_view SeverityName(ErrorSeverity s);  // "error", "warning", "info", "unknown"

struct ReporterOptions {
  bool ShowFullPaths = false;
  bool ShowImportPaths = true;
  bool GroupBySeverity = true;
  bool ShowLineNumbers = true;
  bool ShowSuggestions = true;
  bool CompactFormat = false;
  bool ColorOutput = false;
  int MaxErrorsShown = 0;  // 0 or less: all
  bool SortByComplexity = true;
};

// The error that halts a run when cycles were found.
struct CompilationError {
  std::string Message;
  int ExitCode = 1;
  int CycleCount = 0;
  const std::string& Error() const { return Message; }
};

// "a → b → a"
std::string CycleText(const CircularImportError& cycle);

class ImportErrorReporter {
 public:
  // Returns false when the text could not be written.
  using Writer = std::function<bool(std::string_view)>;

  // Writes to standard error.
  explicit ImportErrorReporter(std::string projectRoot);

  void SetOptions(const ReporterOptions& options) { options_ = options; }
  const ReporterOptions& options() const { return options_; }
  void SetOutput(Writer output) { output_ = std::move(output); }
  void Clear() { errors_.clear(); }
  void AddErrors(const std::vector<CircularImportError>& errors);

  std::expected<void, std::string> Report() const;
  std::string GetSummary() const;

  std::string colorizeSeverity(std::string_view text, ErrorSeverity severity) const;

 private:
  std::string shownFile(const std::string& path) const;
  std::string compactLine(const CircularImportError& cycle) const;
  std::string groupedCycle(int number, const CircularImportError& cycle) const;

  std::vector<CircularImportError> errors_;
  std::string projectRoot_;
  Writer output_;
  ReporterOptions options_;
};

}  // namespace morvith::imports
