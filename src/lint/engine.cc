/*
 * Runs a whole lint over one target: the target and the option paths are checked, the discoverer
 * lists the files, and each file is formatted if asked and then linted. Formatting comes first, so
 * the issues describe the text left on disk. Failures of single files are collected while the loop
 * goes on, and a LintRun carries the issues together with at most one failure. root_ ties the
 * steps together: LintTarget sets it from the target before the loop, and FormatFile refuses to
 * write a path that resolves outside it.
 */
#include "lint/engine.h"

#include <fmt/core.h>
#include <limits.h>
#include <stdlib.h>

#include "base/os_error.h"
#include "base/path.h"
#include "base/stdio.h"
#include "lint/source.h"
#include "lint/validation.h"

namespace morvith::lint {

// config_ is declared before analyzer_, so it is already set when analyzer_ is built from it. The
// formatter is given a plain pointer into the Config, which stays valid when the engine is moved,
// since the Config is on the heap and config_ holds it.
LintEngine::LintEngine(std::shared_ptr<Config> config)
    : config_(config ? std::move(config) : DefaultConfig()), analyzer_(config_) {
  formatter_ = std::make_unique<MorvithFormatter>(&config_->Formatting);
  discoverer_ = std::make_unique<FileDiscoveryEngine>(config_);
  styleChecker_ = std::make_unique<StyleChecker>(config_);
  if (auto wd = base::WorkingDirectory()) root_ = *wd;
}

namespace {

// An empty result means failure, with errno left for insideTree to report.
std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

}  // namespace

std::expected<void, std::string> LintEngine::insideTree(const std::string& path) const {
  std::string real = realPath(path);
  if (real.empty()) return std::unexpected(base::PathError("realpath", path, errno));
  // The added slash keeps siblings out: with root_ "/src", "/src/a.mrv" passes and "/src2/a.mrv"
  // does not. An empty root_ sets no bound.
  if (!root_.empty() && real != root_ && !real.starts_with(root_ == "/" ? root_ : root_ + "/")) {
    return std::unexpected(path + " leads to " + real + ", outside the linted tree " + root_);
  }
  return {};
}

LintEngine NewLintEngine(std::shared_ptr<Config> config) { return LintEngine(std::move(config)); }

std::expected<std::vector<Issue>, LintError> LintEngine::LintFile(const std::string& path) {
  PathValidator validator;
  if (auto r = validator.ValidateFilePath(path); !r) return std::unexpected(r.error());
  auto content = discoverer_->ReadFileContent(path);
  if (!content) return std::unexpected(content.error());
  SourceFile source{std::move(*content), path};
  std::vector<Issue> issues;
  // A syntax error becomes an issue at 1:1, not a failure, and ends the file's checks before the
  // analyzer and the style checker.
  if (auto r = FileValidator().ValidateMorvithSyntax(source); !r) {
    issues.push_back(Issue{IssueType::kError, path, 1, 1, r.error().Message, "syntax-error",
                           r.error().Suggestion});
    return issues;
  }
  issues = analyzer_.AnalyzeSource(source);
  CheckResult style = styleChecker_->CheckSource(source);
  if (style) {
    for (Issue& i : *style) issues.push_back(std::move(i));
  }
  return issues;
}

// The output and config paths are only checked here; the rules in force are those of config_.
LintRun LintEngine::LintTarget(const std::string& target, const std::string& output,
                               bool autoformat, bool nobackup, const std::string& config) {
  LintRun run;
  PathValidator validator;
  StatResult st = StatPath(target);
  if (!st.ok) {
    const StatFailureKind other{ErrorType::kSystem, "TARGET_ACCESS_ERROR",
                                "failed to access target path", ""};
    run.failure = StatFailure(target, st,
                              {ErrorType::kSystem, "TARGET_NOT_FOUND", "target path does not exist",
                               "check the path and ensure it exists"},
                              other, other);
    return run;
  }
  Status checked =
      st.isDir() ? validator.ValidateDirectoryPath(target) : validator.ValidateFilePath(target);
  if (checked && !output.empty()) checked = validator.ValidateOutputPath(output);
  if (checked && !config.empty()) checked = validator.ValidateConfigPath(config);
  if (!checked) {
    run.failure = checked.error();
    return run;
  }
  // For a file target the tree is the directory that holds it. Links are resolved because
  // insideTree compares real paths.
  std::string root = realPath(st.isDir() ? target : base::DirPath(target));
  if (!root.empty()) root_ = root;
  auto files = discoverer_->DiscoverFiles(target);
  if (!files) {
    run.failure = files.error();
    return run;
  }
  std::vector<LintError> failures;
  // An index, not a pointer, because failures may move its elements as it grows.
  std::optional<size_t> firstUnrecoverable;
  auto collect = [&](LintError e) {
    failures.push_back(std::move(e));
    const LintError& last = failures.back();
    if (last.IsRecoverable()) {
      base::Err().Write("Warning: skipping file: " + last.Error() + "\n");
    } else if (!firstUnrecoverable) {
      firstUnrecoverable = failures.size() - 1;
    } else {
      // Only the first unrecoverable failure ends the run; the others are shown here.
      base::Err().Write("Warning: " + last.Error() + "\n");
    }
  };
  for (const std::string& path : *files) {
    // A file that fails to format is not linted, and the loop goes on even when that failure is
    // unrecoverable.
    if (autoformat) {
      if (auto r = FormatFile(path, nobackup); !r) {
        collect(r.error());
        continue;
      }
    }
    auto issues = LintFile(path);
    if (issues) {
      for (Issue& i : *issues) run.issues.push_back(std::move(i));
      continue;
    }
    // With 99 failures collected, the next lint failure ends the run, since 99 + 1 reaches the
    // limit of 100. Formatting failures count towards it too.
    if (!issues.error().IsRecoverable() || failures.size() + 1 >= kMaxCollectedFailures) {
      // An earlier unrecoverable failure wins over the current one, which is then only printed.
      if (firstUnrecoverable) {
        base::Err().Write("Warning: " + issues.error().Error() + "\n");
        run.failure = failures[*firstUnrecoverable];
      } else {
        run.failure = issues.error();
      }
      return run;
    }
    collect(issues.error());
  }
  if (firstUnrecoverable) run.failure = failures[*firstUnrecoverable];
  return run;
}

std::expected<void, LintError> LintEngine::FormatFile(const std::string& path, bool nobackup) {
  auto content = discoverer_->ReadFileContent(path);
  if (!content) {
    return std::unexpected(MakeError(ErrorType::kSystem, path, "failed to read file for formatting",
                                     {}, {}, CauseOf(content.error())));
  }
  FormatResult result = formatter_->FormatWithStyleChecker(*content, styleChecker_.get(), path);
  // A refusal counts as success, so LintTarget still lints the file as it stands.
  if (!result.Refused.empty()) {
    base::Err().Write("Warning: " + path + ": " + result.Refused + "\n");
    return {};
  }
  if (!result.Changed || result.Formatted == *content) return {};
  auto failed = [&path](std::shared_ptr<const ErrorCause> cause) {
    return std::unexpected(MakeError(ErrorType::kSystem, path, "failed to write formatted content",
                                     {}, {}, std::move(cause)));
  };
  // A symbolic link is rewritten at its target, which must not lie outside the tree.
  if (auto inside = insideTree(path); !inside) return failed(CauseOf(inside.error()));
  if (auto w = formatter_->WriteFormatted(path, result.Formatted, nobackup); !w) {
    return failed(CauseOf(w.error()));
  }
  return {};
}

}  // namespace morvith::lint
