// The interface of one lint rule, the text helpers the rules share, and the factory of the
// built-in rule set in registration order.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lint/config.h"
#include "lint/lint_error.h"
#include "lint/source.h"

namespace morvith::lint {

using CheckResult = std::expected<std::vector<Issue>, std::string>;

class Rule {
 public:
  explicit Rule(std::shared_ptr<const Config> config) : config_(std::move(config)) {}
  virtual ~Rule() = default;

  // Examines the whole text of one file; the file name is only copied into the findings.
  CheckResult Check(std::string_view content, const std::string& filename) const;
  // The same over a text already lexed (the style checker lexes each file once for all rules).
  virtual CheckResult CheckSource(const SourceFile& source) const = 0;
  virtual std::string_view Description() const = 0;
  virtual std::string_view Name() const = 0;
  virtual lint::Severity Severity() const = 0;

 protected:
  const FormattingConfig* formatting() const { return config_ ? &config_->Formatting : nullptr; }
  // A finding of this rule.
  Issue issue(const SourceFile& source, IssueType type, int64_t line, int64_t column,
              std::string message, std::string suggestion) const;

  std::shared_ptr<const Config> config_;
};

// The 19 built-in rules in registration order.
std::vector<std::unique_ptr<Rule>> MakeBuiltinRules(const std::shared_ptr<const Config>& config);

// Letter case of a byte read as a Latin-1 character.
bool IsUpperByte(unsigned char c);
bool IsLowerByte(unsigned char c);
// A name whose first byte is a lower-case (upper-case) letter and that has no underscore.
bool isCamelCase(std::string_view name);
bool isPascalCase(std::string_view name);
// The text of a "//" or "/* */" comment line, trimmed; empty for a line of code.
std::string extractCommentText(std::string_view line);

// Factories of each family, used by MakeBuiltinRules.
std::unique_ptr<Rule> MakeVariableNamingRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeFunctionNamingRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeTypeNamingRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeLineLengthRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeIndentationRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeTrailingWhitespaceRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeCommentFormatRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeFunctionSpacingRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakePackageSpacingRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeFunctionEndSpacingRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeImportSortingRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeImportSpacingRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeErrorCheckRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeUnusedImportRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeUnusedVariableRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeMorvithSyntaxRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeDeadCodeRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeExportedCommentRule(std::shared_ptr<const Config> c);
std::unique_ptr<Rule> MakeMainFunctionRule(std::shared_ptr<const Config> c);

}  // namespace morvith::lint
