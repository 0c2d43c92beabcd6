// The circular-import check: the reporting check of the --check-circular-imports mode and the
// silent check that runs before every file and directory run. A DetectionOrchestrator holds
// the options and picks the scope (project, directory or files); its CompilerIntegration
// builds the graph, finds the cycles, reports them and decides whether to halt.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "imports/detection_config.h"
#include "imports/error_reporter.h"
#include "imports/go_mod.h"
#include "imports/graph_builder.h"

namespace morvith::syntax {
class Program;
}  // namespace morvith::syntax

namespace morvith::imports {

struct OrchestrationOptions {
  bool EnableDetection = true;
  bool HaltOnError = true;
  bool ShowDetailedErrors = true;
  bool ShowStatistics = false;
  int ExitCode = 1;
  bool SilentMode = false;
  std::string ConfigFile;
  std::string AnalysisScope = "project";
  std::string TargetPath;
  std::vector<std::string> TargetFiles;
};

inline OrchestrationOptions DefaultOrchestrationOptions() { return {}; }

struct IntegrationOptions {
  bool EnableDetection = true;
  bool HaltOnError = true;
  bool ShowDetailedErrors = true;
  int ExitCode = 1;
  bool SilentMode = false;
};

// A failed check: a message, and for cycles that halt the run the CompilationError.
struct CheckFailure {
  std::string Message;
  std::optional<CompilationError> Compilation;
};
using CheckResult = std::expected<void, CheckFailure>;

inline bool IsCompilationError(const CheckFailure& f) { return f.Compilation.has_value(); }

class CompilerIntegration {
 public:
  CompilerIntegration(std::string projectRoot, GoMod manifest);

  void SetOptions(const IntegrationOptions& options) { options_ = options; }
  const IntegrationOptions& options() const { return options_; }
  void SetReporterOptions(const ReporterOptions& options) { reporter_.SetOptions(options); }
  ImportErrorReporter& reporter() { return reporter_; }

  CheckResult CheckCircularImports();
  CheckResult CheckCircularImportsInDirectory(const std::string& directory);
  CheckResult CheckCircularImportsForFiles(const std::vector<std::string>& files);
  // The caller already holds the tree of `path` (or of several files): the check reads their
  // imports from it instead of reading and parsing the files a second time (the trees must
  // outlive the check).
  void UseParsed(const std::string& path, const syntax::Program* program);
  void UseParsed(ParsedFiles files) { parsed_ = std::move(files); }

 private:
  enum class Input { kProject, kDirectory, kFiles };
  CheckResult check(Input input, const std::string& directory,
                    const std::vector<std::string>& files);
  CheckResult reportCircularImports();
  void reportBuildErrors(const std::vector<std::string>& errors) const;

  std::string projectRoot_;
  GoMod resolver_;
  ImportErrorReporter reporter_;
  IntegrationOptions options_;
  ParsedFiles parsed_;
};

class DetectionOrchestrator {
 public:
  // Reads the root's go.mod; without a readable one the manifest is empty and named after the
  // root directory.
  explicit DetectionOrchestrator(std::string projectRoot);

  void SetOptions(const OrchestrationOptions& options);
  const OrchestrationOptions& options() const { return options_; }
  CompilerIntegration& GetIntegration() { return integration_; }

  void EnableDetectionWithWarnings();
  void SetSilentMode(bool silent);
  CheckResult RunDetection();

 private:
  void showAnalysisStart() const;
  std::expected<void, std::string> showStatistics() const;

  std::string projectRoot_;
  GoMod resolver_;
  CompilerIntegration integration_;
  OrchestrationOptions options_;
};

DetectionOrchestrator CreateDirectoryOrchestrator(const std::string& root,
                                                  const std::string& directory);
DetectionOrchestrator CreateFileOrchestrator(const std::string& root,
                                             const std::vector<std::string>& files);

// The reporting check of the --check-circular-imports mode, over `root`. Success when the
// switch is off, when no cycle was found, or when cycles were found without halting.
CheckResult runCircularImportDetection(const CircularImportFlags& flags, const std::string& root);

// The silent checks before a run: they print nothing and never ask to stop.
// `parsed`: the files of the directory the caller already parsed without errors.
CheckResult runCircularImportDetectionForDirectory(const std::string& directory,
                                                   ParsedFiles parsed = {});
// `parsed`, when given, is the file's tree, already parsed without errors by the caller.
CheckResult runCircularImportDetectionForFile(const std::string& path,
                                              const syntax::Program* parsed = nullptr);

}  // namespace morvith::imports
