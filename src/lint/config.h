// The lint configuration: which rules run and how severe their findings are, the formatting
// settings that rules and the formatter read, and the ignore patterns of file discovery. It is
// loaded from a TOML file, found in its default places, or built in, and never changed once
// built.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lint/lint_error.h"

namespace morvith::lint {

// An option value keeps the kind it had in the file.
struct OptionValue {
  enum class Kind { kInteger, kFloat, kString, kBoolean, kArray, kTable, kOther };
  Kind kind = Kind::kOther;
  int64_t integer = 0;
  double number = 0;
  std::string text;
  bool boolean = false;
};

struct RuleConfig {
  bool Enabled = false;
  std::string Severity;
  std::map<std::string, OptionValue> Options;
};

struct FormattingConfig {
  int64_t IndentSize = 0;
  int64_t MaxLineLength = 0;
  bool TrailingCommas = false;
  bool SpaceAroundOps = false;
  bool TabsForIndent = false;
  bool NoTrailingSpace = false;
  int64_t PackageSpacingLines = 0;
  int64_t FunctionSpacingLines = 0;
  int64_t FunctionEndSpacingLines = 0;
  int64_t ImportSpacingLines = 0;
};

struct IgnoreConfig {
  std::vector<std::string> Patterns;
};

struct Config {
  std::map<std::string, RuleConfig> Rules;
  FormattingConfig Formatting;
  IgnoreConfig Ignore;

  // Whether an ignore pattern matches the relative path ('/' or '\' separated).
  bool ShouldIgnoreFile(std::string_view path) const;
};

class TOMLConfigLoader {
 public:
  // Reads, parses and checks a configuration file. Failures are config errors without a code:
  // "configuration file not found", "failed to parse TOML configuration", "invalid
  // configuration", with the step's error as the cause.
  std::expected<std::shared_ptr<Config>, LintError> Load(const std::string& path) const;
  // A plain error text on failure.
  std::expected<void, std::string> Validate(const Config& config) const;
};

// The first morvith-lint.toml of the default places, or the built-in configuration when there
// is none. A file that is found but does not load is reported on standard error and replaced by
// the built-in configuration.
std::shared_ptr<Config> DefaultConfig();
std::shared_ptr<Config> getFallbackConfig();

}  // namespace morvith::lint
