// The lint engine: joins discovery, the checks, the analyzer, the style checker and the
// formatter into one run over a target, with the failure rules of a run.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lint/analyzer.h"
#include "lint/config.h"
#include "lint/file_discovery.h"
#include "lint/formatter.h"
#include "lint/lint_error.h"
#include "lint/reporter.h"
#include "lint/style_checker.h"

namespace morvith::lint {

// At most this many collected failures in one run.
inline constexpr size_t kMaxCollectedFailures = 100;

struct LintRun {
  std::vector<Issue> issues;
  std::optional<LintError> failure;
};

class LintEngine {
 public:
  // Without a configuration it takes DefaultConfig().
  explicit LintEngine(std::shared_ptr<Config> config);

  LintRun LintTarget(const std::string& target, const std::string& output, bool autoformat,
                     bool nobackup, const std::string& config);
  std::expected<std::vector<Issue>, LintError> LintFile(const std::string& path);
  std::expected<void, LintError> FormatFile(const std::string& path, bool nobackup);

  const Config& config() const { return *config_; }
  MorvithFormatter& formatter() { return *formatter_; }

 private:
  // A file is rewritten only where it really lies inside the tree being linted.
  std::expected<void, std::string> insideTree(const std::string& path) const;

  std::shared_ptr<Config> config_;
  std::unique_ptr<MorvithFormatter> formatter_;
  Reporter* reporter_ = nullptr;  // never set: the front end makes the reporter
  std::unique_ptr<FileDiscoveryEngine> discoverer_;
  std::unique_ptr<StyleChecker> styleChecker_;
  Analyzer analyzer_;
  std::string root_;  // the real path of the linted tree; the working directory until a run
};

LintEngine NewLintEngine(std::shared_ptr<Config> config);

}  // namespace morvith::lint
