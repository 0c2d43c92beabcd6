/*
 * Drives one lint run from options to exit status, with two routes for failure. Anything wrong
 * before the engine starts, from a missing target to a bad configuration, goes back to the caller
 * as text through failed. From the engine onwards, failures are written to the error stream here
 * and end the process with their own status. Order matters: the paths are checked before the
 * engine is given them, and the total is printed only after the report has succeeded.
 */
#include "lint/command.h"

#include <fmt/core.h>

#include "base/path.h"
#include "base/stdio.h"
#include "lint/engine.h"
#include "lint/reporter.h"
#include "lint/validation.h"

namespace morvith::lint {

namespace {

// Groups engine failures by kind: a bad configuration and a failed validation share status 2, and
// a kind without a case of its own gives 1.
int statusOf(ErrorType type) {
  switch (type) {
    case ErrorType::kSystem:
      return 4;
    case ErrorType::kConfig:
    case ErrorType::kValidation:
      return 2;
    case ErrorType::kPermission:
      return 3;
    default:
      return 1;
  }
}

std::unexpected<std::string> failed(const LintError& e) { return std::unexpected(e.Error()); }

}  // namespace

std::expected<void, std::string> handleLintCommand(const LintOptions& options) {
  PathValidator validator;
  const std::string& target = options.target;
  StatResult st = StatPath(target);
  if (!st.ok) {
    const StatFailureKind other{ErrorType::kSystem, "TARGET_ACCESS_ERROR",
                                "failed to access lint target", ""};
    return failed(StatFailure(target, st,
                              {ErrorType::kSystem, "TARGET_NOT_FOUND", "lint target does not exist",
                               "check the path and ensure it exists"},
                              other, other));
  }
  Status checked =
      st.isDir() ? validator.ValidateDirectoryPath(target) : validator.ValidateFilePath(target);
  if (!checked) return failed(checked.error());
  if (!options.output.empty()) {
    if (auto r = validator.ValidateOutputPath(options.output); !r) return failed(r.error());
  }
  // Stays null when no configuration path is given, and the engine then receives that null
  // pointer.
  std::shared_ptr<Config> config;
  if (!options.config.empty()) {
    if (auto r = validator.ValidateConfigPath(options.config); !r) return failed(r.error());
    auto loaded = TOMLConfigLoader().Load(options.config);
    if (!loaded) return failed(loaded.error());
    config = *loaded;
  }
  LintEngine engine(config);
  LintRun run = engine.LintTarget(target, options.output, options.autoformat, options.nobackup,
                                  options.config);
  if (run.failure) {
    const LintError& e = *run.failure;
    base::Err().Write(
        fmt::format("Error: {}\nTroubleshooting: {}\n", e.Error(), e.GetTroubleshootingInfo()));
    base::Exit(statusOf(e.Type));
  }

  std::unique_ptr<Reporter> reporter;
  if (options.output.empty()) {
    reporter = std::make_unique<ConsoleReporter>(&base::Out(), true);
  } else {
    reporter = std::make_unique<FileReporter>(options.output);
  }
  auto reported = reporter->Report(run.issues, ReportOptions{true, true, options.output.empty()});
  if (!reported) {
    base::Err().Write(fmt::format("Error reporting issues: {}\nTroubleshooting: {}\n",
                                  reported.error().Error(),
                                  reported.error().GetTroubleshootingInfo()));
    // Status 5 lies outside the 1 to 4 that statusOf returns, so a caller can tell a failed report
    // from a failed run.
    base::Exit(5);
  }
  if (!options.output.empty()) {
    base::Out().Write(fmt::format("Lint results written to: {}\n", options.output));
  }
  int64_t errors = 0, warnings = 0, infos = 0;
  for (const Issue& i : run.issues) {
    errors += i.Type == IssueType::kError;
    warnings += i.Type == IssueType::kWarning;
    infos += i.Type == IssueType::kInfo;
  }
  if (!run.issues.empty()) {
    base::Out().Write(fmt::format("Found {} issue(s): {} error(s), {} warning(s), {} info\n",
                                  run.issues.size(), errors, warnings, infos));
  }
  // Comes last so that the report and the total are already written; warnings and infos alone
  // leave the status at 0.
  if (errors > 0) base::Exit(1);
  return {};
}

}  // namespace morvith::lint
