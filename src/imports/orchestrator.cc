/*
 * Runs the circular-import check from the chosen scope to the final result. The free functions at
 * the end build a DetectionOrchestrator and set its options; RunDetection then picks the scope and
 * passes control to CompilerIntegration, whose check method builds the graph, looks for cycles,
 * reports them and decides whether they count as a failure. Options live in both classes and are
 * kept equal by DetectionOrchestrator::SetOptions. Options and parsed trees must be handed over
 * before RunDetection, since the work happens inside that call.
 */
#include "imports/orchestrator.h"

#include "base/path.h"
#include "base/stdio.h"
#include "imports/cycle_detector.h"
#include "imports/graph_builder.h"
#include "syntax/ast.h"
#include "term/styles.h"

namespace morvith::imports {
namespace {

void Out(std::string_view text) { base::Out().Write(text); }

// Leaves Compilation empty, so IsCompilationError is false: the check itself went wrong, as
// opposed to cycles that halt the run.
CheckFailure Failure(std::string message) { return CheckFailure{std::move(message), std::nullopt}; }

// Any parse failure leads to the fallback, not only a missing file, and its error text is dropped.
GoMod ManifestOrEmpty(const std::string& root) {
  if (auto mod = ParseGoMod(root)) return std::move(*mod);
  GoMod empty;
  empty.Module = base::BasePath(root);
  return empty;
}

}  // namespace

// reporter_ reads the member projectRoot_, as the parameter has been moved from; projectRoot_ must
// therefore stay declared before it. The reporter options set here hold until SetReporterOptions
// replaces them.
CompilerIntegration::CompilerIntegration(std::string projectRoot, GoMod manifest)
    : projectRoot_(std::move(projectRoot)),
      resolver_(std::move(manifest)),
      reporter_(projectRoot_) {
  ReporterOptions r;
  r.ColorOutput = true;
  r.ShowSuggestions = true;
  reporter_.SetOptions(r);
}

// `program` must not be null; the caller for a single file tests that first. A second call for the
// same path replaces the earlier entry.
void CompilerIntegration::UseParsed(const std::string& path, const syntax::Program* program) {
  parsed_[path] = program->Statements;
}

CheckResult CompilerIntegration::CheckCircularImports() { return check(Input::kProject, "", {}); }

CheckResult CompilerIntegration::CheckCircularImportsInDirectory(const std::string& directory) {
  return check(Input::kDirectory, directory, {});
}

CheckResult CompilerIntegration::CheckCircularImportsForFiles(
    const std::vector<std::string>& files) {
  return check(Input::kFiles, "", files);
}

// The shared body of the three public checks. `directory` is used only for kDirectory and `files`
// only for kFiles. Success means detection was off, no cycle was found, or cycles were found while
// HaltOnError is off.
CheckResult CompilerIntegration::check(Input input, const std::string& directory,
                                       const std::vector<std::string>& files) {
  if (!options_.EnableDetection) return {};
  ImportGraphBuilder builder(projectRoot_, resolver_);
  // The builder gets a pointer to the member, which outlives this local builder.
  builder.UseParsed(&parsed_);
  switch (input) {
    case Input::kProject:
      if (auto r = builder.ScanProject(); !r) {
        return std::unexpected(Failure("failed to scan project for imports: " + r.error()));
      }
      break;
    case Input::kDirectory:
      if (auto r = builder.ScanDirectory(directory); !r) {
        return std::unexpected(
            Failure("failed to scan directory " + directory + " for imports: " + r.error()));
      }
      break;
    case Input::kFiles:
      // A file that fails costs only a warning and the rest are still processed, whereas a failed
      // project or directory scan ends the check.
      for (const std::string& file : files) {
        auto r = builder.processFile(file);
        if (!r && !options_.SilentMode) {
          Out("Warning: failed to process file " + file + ": " + r.error() + "\n");
        }
      }
      break;
  }
  // Errors collected by the builder do not stop the check: the cycles are sought in whatever graph
  // was built.
  if (!builder.GetErrors().empty() && !options_.SilentMode) reportBuildErrors(builder.GetErrors());
  CycleDetector detector(builder.GetGraph());
  std::vector<CircularImportError> cycles = detector.DetectCycles();
  if (cycles.empty()) return {};
  // The reporter lives as long as this object, so without the Clear a second check would add its
  // cycles to those of the first.
  reporter_.Clear();
  reporter_.AddErrors(cycles);
  // Silent mode skips only the printing; the reporter has been filled and can still be read
  // through reporter(). A report that fails ends the check even when HaltOnError is off.
  if (!options_.SilentMode) {
    if (auto r = reportCircularImports(); !r) {
      return std::unexpected(Failure("failed to report circular imports: " + r.error().Message));
    }
  }
  if (!options_.HaltOnError) return {};
  // Two cycles in the directory "lib" give "compilation halted due to 2 circular import(s) in
  // lib". The same text goes into the failure and its CompilationError, which also carries the
  // exit code and the cycle count.
  std::string message =
      "compilation halted due to " + std::to_string(cycles.size()) + " circular import(s)";
  if (input == Input::kDirectory) message += " in " + directory;
  return std::unexpected(CheckFailure{
      message, CompilationError{message, options_.ExitCode, static_cast<int>(cycles.size())}});
}

// Prints either the reporter's full report or a single line with its summary. Only the full report
// can fail.
CheckResult CompilerIntegration::reportCircularImports() {
  if (options_.ShowDetailedErrors) {
    if (auto r = reporter_.Report(); !r) return std::unexpected(Failure(r.error()));
    return {};
  }
  Out(term::ErrorLabelStyle.Render("CIRCULAR IMPORT ERROR") + " " + reporter_.GetSummary() + "\n");
  return {};
}

// Builds the whole text first and writes it in one call, numbering the errors from 1.
void CompilerIntegration::reportBuildErrors(const std::vector<std::string>& errors) const {
  if (errors.empty()) return;
  std::string out = term::WarningLabelStyle.Render("WARNING") + " Encountered " +
                    std::to_string(errors.size()) + " error(s) while analyzing imports:\n";
  for (size_t i = 0; i < errors.size(); ++i) {
    out += "  " + std::to_string(i + 1) + ". " + errors[i] + "\n";
  }
  out += "\n";
  Out(out);
}

// The members are built in declaration order: the root, the manifest read from it, then the
// integration, which receives copies of both. The body then passes the default options on to the
// integration.
DetectionOrchestrator::DetectionOrchestrator(std::string projectRoot)
    : projectRoot_(std::move(projectRoot)),
      resolver_(ManifestOrEmpty(projectRoot_)),
      integration_(projectRoot_, resolver_) {
  SetOptions(DefaultOrchestrationOptions());
}

// Keeps the integration's options in step with options_, which is why the setters below change a
// copy and come through here. The fields are given by position and must follow the order in
// IntegrationOptions; swapped bools would still compile.
void DetectionOrchestrator::SetOptions(const OrchestrationOptions& options) {
  options_ = options;
  integration_.SetOptions(IntegrationOptions{options.EnableDetection, options.HaltOnError,
                                             options.ShowDetailedErrors, options.ExitCode,
                                             options.SilentMode});
}

// Cycles are still reported but no longer fail the check. Silent mode, scope and targets stay as
// they were.
void DetectionOrchestrator::EnableDetectionWithWarnings() {
  OrchestrationOptions o = options_;
  o.EnableDetection = true;
  o.HaltOnError = false;
  o.ShowDetailedErrors = true;
  SetOptions(o);
}

void DetectionOrchestrator::SetSilentMode(bool silent) {
  OrchestrationOptions o = options_;
  o.SilentMode = silent;
  SetOptions(o);
}

// Checks the scope and its target, runs the matching check and returns that result. An unknown
// scope or a missing target fails before any file is scanned.
CheckResult DetectionOrchestrator::RunDetection() {
  if (!options_.EnableDetection) return {};
  if (!options_.SilentMode) showAnalysisStart();
  CheckResult result;
  const std::string& scope = options_.AnalysisScope;
  if (scope == "files") {
    if (options_.TargetFiles.empty()) {
      return std::unexpected(Failure("target files required for file analysis"));
    }
    result = integration_.CheckCircularImportsForFiles(options_.TargetFiles);
  } else if (scope == "project") {
    result = integration_.CheckCircularImports();
  } else if (scope == "directory") {
    if (options_.TargetPath.empty()) {
      return std::unexpected(Failure("target path required for directory analysis"));
    }
    result = integration_.CheckCircularImportsInDirectory(options_.TargetPath);
  } else {
    return std::unexpected(Failure("invalid analysis scope: " + scope));
  }
  // Statistics follow even a check that failed, and trouble in showing them is only a warning, so
  // `result` is returned unchanged.
  if (options_.ShowStatistics && !options_.SilentMode) {
    if (auto r = showStatistics(); !r)
      Out("Warning: failed to show statistics: " + r.error() + "\n");
  }
  return result;
}

// Runs before the scope is checked; an unknown scope prints nothing here and is reported by
// RunDetection.
void DetectionOrchestrator::showAnalysisStart() const {
  std::string badge = term::InfoLabelStyle.Render("INFO");
  const std::string& scope = options_.AnalysisScope;
  if (scope == "project") {
    Out(badge + " Analyzing circular imports in project: " + projectRoot_ + "\n");
  } else if (scope == "directory") {
    Out(badge + " Analyzing circular imports in directory: " + options_.TargetPath + "\n");
  } else if (scope == "files") {
    Out(badge + " Analyzing circular imports in " + std::to_string(options_.TargetFiles.size()) +
        " file(s)\n");
  }
}

std::expected<void, std::string> DetectionOrchestrator::showStatistics() const {
  // The figures come from a separate call that is given the root and the manifest, not the graph
  // the check built.
  auto stats = GetCircularImportStatistics(projectRoot_, resolver_);
  if (!stats) return std::unexpected(stats.error());
  auto get = [&](const char* key) { return std::to_string((*stats)[key]); };
  std::string out = term::InfoLabelStyle.Render("STATISTICS") + " Import Analysis Results:\n";
  out += "  Total modules: " + get("total_modules") + "\n";
  out += "  Total imports: " + get("total_imports") + "\n";
  out += "  Circular imports: " + get("circular_imports") + "\n";
  if ((*stats)["circular_imports"] > 0) {
    // The split into direct and indirect cycles is printed only when there are cycles and the key
    // is present.
    if (stats->contains("direct_cycles")) out += "  Direct cycles: " + get("direct_cycles") + "\n";
    if (stats->contains("indirect_cycles")) {
      out += "  Indirect cycles: " + get("indirect_cycles") + "\n";
    }
  }
  Out(out);
  return {};
}

// Starts from the default options, so cycles halt the run unless the caller changes that
// afterwards.
DetectionOrchestrator CreateDirectoryOrchestrator(const std::string& root,
                                                  const std::string& directory) {
  DetectionOrchestrator o(root);
  OrchestrationOptions options = DefaultOrchestrationOptions();
  options.AnalysisScope = "directory";
  options.TargetPath = directory;
  o.SetOptions(options);
  return o;
}

DetectionOrchestrator CreateFileOrchestrator(const std::string& root,
                                             const std::vector<std::string>& files) {
  DetectionOrchestrator o(root);
  OrchestrationOptions options = DefaultOrchestrationOptions();
  options.AnalysisScope = "files";
  options.TargetFiles = files;
  o.SetOptions(options);
  return o;
}

// Flags are turned into a configuration only when the switch is on, so bad values cannot fail a
// run that did not ask for the check.
CheckResult runCircularImportDetection(const CircularImportFlags& flags, const std::string& root) {
  if (!flags.check) return {};
  auto config = CreateConfigFromCLIMinimal(flags);
  if (!config) {
    return std::unexpected(
        Failure("failed to create circular import configuration: " + config.error()));
  }
  DetectionOrchestrator orchestrator(root);
  orchestrator.SetOptions(config->ToOrchestrationOptions());
  // Replaces the colour and suggestion settings made in the integration's constructor.
  orchestrator.GetIntegration().SetReporterOptions(config->ToReporterOptions());
  return orchestrator.RunDetection();
}

namespace {

// Both setters change only their own fields, so the scope and target chosen by the caller survive.
// Cycles end in success here; a failed scan still comes back as a CheckFailure.
CheckResult RunSilent(DetectionOrchestrator& orchestrator) {
  orchestrator.EnableDetectionWithWarnings();
  orchestrator.SetSilentMode(true);
  return orchestrator.RunDetection();
}

}  // namespace

CheckResult runCircularImportDetectionForDirectory(const std::string& directory,
                                                   ParsedFiles parsed) {
  // The directory is both root and target, so go.mod is looked for in that directory itself.
  DetectionOrchestrator orchestrator = CreateDirectoryOrchestrator(directory, directory);
  orchestrator.GetIntegration().UseParsed(std::move(parsed));
  return RunSilent(orchestrator);
}

CheckResult runCircularImportDetectionForFile(const std::string& path,
                                              const syntax::Program* parsed) {
  // The file's own directory serves as the root, and the file is the only one handed to the check.
  DetectionOrchestrator orchestrator = CreateFileOrchestrator(base::DirPath(path), {path});
  if (parsed != nullptr) orchestrator.GetIntegration().UseParsed(path, parsed);
  return RunSilent(orchestrator);
}

}  // namespace morvith::imports
