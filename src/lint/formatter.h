// The formatter: rewrites source text into the house layout with twelve fix passes over lines,
// guided by the lexer's tokens so that it changes only layout (never a literal's or comment's
// text, never an operator or number), and writes files back atomically after a backup.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lint/config.h"
#include "lint/format_write.h"
#include "lint/lint_error.h"

namespace morvith::lint {

class StyleChecker;

struct FormatResult {
  std::string Formatted;
  bool Changed = false;
  std::vector<Issue> Issues;
  // Set when the passes would have changed the file's tokens: Formatted is then the input, and
  // this says why.
  std::string Refused;
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::expected<FormatResult, LintError> FormatContent(std::string_view text) const = 0;
  virtual std::expected<FormatResult, LintError> FormatFile(const std::string& path) const = 0;
  virtual std::expected<void, LintError> WriteFormatted(const std::string& path,
                                                        const std::string& text,
                                                        bool noBackup) const = 0;
};

class MorvithFormatter : public Formatter {
 public:
  // The formatting section of the run's configuration; it must outlive the formatter.
  explicit MorvithFormatter(const FormattingConfig* config) : config_(config) {}

  std::expected<FormatResult, LintError> FormatContent(std::string_view text) const override;
  std::expected<FormatResult, LintError> FormatFile(const std::string& path) const override;
  std::expected<void, LintError> WriteFormatted(const std::string& path, const std::string& text,
                                                bool noBackup) const override;
  // Formats and marks the style findings that formatting removed as auto-fixed.
  FormatResult FormatWithStyleChecker(std::string_view text, const StyleChecker* checker,
                                      const std::string& path) const;

  // File operations used for writing; tests replace them to simulate failures.
  void setFileOps(const FileOps& ops) { ops_ = ops; }

 private:
  FormatResult format(std::string_view text) const;

  const FormattingConfig* config_;
  FileOps ops_;
};

// Whether two texts have the same tokens (kinds and texts, line breaks aside), import
// statements being allowed to change places.
bool SameTokens(std::string_view before, std::string_view after);

}  // namespace morvith::lint
