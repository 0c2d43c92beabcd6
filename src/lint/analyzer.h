// The analyzer: runs the language's own lexer, parser and type checker over one file and turns
// what they report into lint issues (rules "lexical-error", "syntax-error", "type-error").
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lint/config.h"
#include "lint/lint_error.h"
#include "lint/source.h"

namespace morvith::lint {

class Analyzer {
 public:
  explicit Analyzer(std::shared_ptr<const Config> config) : config_(std::move(config)) {}

  std::vector<Issue> AnalyzeFile(const std::string& path, std::string_view content) const;
  // The three passes over a text already lexed: lexical, syntax, semantic.
  std::vector<Issue> AnalyzeSource(const SourceFile& source) const;

 private:
  std::shared_ptr<const Config> config_;
};

// The line and column a parser message names in its " at file:line:col" (or " at line
// line:col") ending; without one, a number after the word "line", else 1:1.
std::pair<int64_t, int64_t> extractPositionFromError(std::string_view message);
// Type checker warnings: the "WARNING: " findings, and messages about unused or unreachable
// code and deprecations.
bool isTypeWarning(std::string_view message);

}  // namespace morvith::lint
