// The configuration of the reporting circular-import check: built-in defaults, optionally
// replaced by a JSON file, then adjusted by the command-line switches and validated.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "imports/error_reporter.h"

namespace morvith::imports {

struct OrchestrationOptions;

struct DetectionConfig {
  bool Enabled = true;
  bool HaltOnError = true;
  bool ShowDetailedErrors = true;
  bool ShowStatistics = false;
  int64_t ExitCode = 1;
  std::string AnalysisScope = "project";
  std::vector<std::string> IncludePatterns = {"*.mrv"};
  std::vector<std::string> ExcludePatterns;
  bool ColorOutput = true;
  bool ShowSuggestions = true;
  bool CompactOutput = false;
  std::string OutputFormat = "text";
  std::string OutputFile;
  int64_t MaxCycles = 0;
  int64_t TimeoutSeconds = 0;
  bool ParallelAnalysis = false;
  bool IgnoreTestFiles = false;
  bool IgnoreVendor = true;
  std::vector<std::string> CustomIgnorePaths;

  std::expected<void, std::string> Validate() const;
  OrchestrationOptions ToOrchestrationOptions() const;
  ReporterOptions ToReporterOptions() const;
};

inline DetectionConfig DefaultDetectionConfig() { return {}; }

// What the command line says about the check.
struct CircularImportFlags {
  bool check = false;         // --check-circular-imports / -cci
  std::string configPath;     // --circular-imports-config
  bool warningsOnly = false;  // --circular-imports-warnings-only
};

// The configuration is returned in every case; callers ignore it when there is an error.
// Errors: "configuration file not found: <path>", "failed to read configuration file: ...",
// "failed to parse configuration file: ...", "invalid configuration: ...".
std::pair<DetectionConfig, std::expected<void, std::string>> LoadDetectionConfig(
    const std::string& path);

std::expected<DetectionConfig, std::string> CreateConfigFromCLIMinimal(
    const CircularImportFlags& flags);

}  // namespace morvith::imports
