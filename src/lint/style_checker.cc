/*
 * Collects the findings of all enabled rules into one list, and holds the small helpers that the
 * rule classes share. CheckFile builds a single SourceFile, so its tokens and line classes are
 * worked out once and used by each rule in turn. CheckSource matches rules to their configuration
 * entries by Name(), the same id that Rule::issue writes into a finding. A rule without an entry
 * runs and keeps the types it gave its findings.
 */
#include "lint/style_checker.h"

#include "base/unicode.h"

namespace morvith::lint {

// ---- shared rule helpers ----

CheckResult Rule::Check(std::string_view content, const std::string& filename) const {
  // Builds a fresh SourceFile for this one rule; to run several rules over a text, share one
  // through CheckSource.
  SourceFile source{std::string(content), filename};
  return CheckSource(source);
}

Issue Rule::issue(const SourceFile& source, IssueType type, int64_t line, int64_t column,
                  std::string message, std::string suggestion) const {
  return Issue{type,
               source.filename(),
               line,
               column,
               std::move(message),
               std::string(Name()),
               std::move(suggestion)};
}

bool IsUpperByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}

bool IsLowerByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || c == 0xB5 || (c >= 0xDF && c != 0xF7);
}

// Looks at the first byte and for underscores only: "userName" passes, while "user_name", "_x" and
// the empty name fail.
bool isCamelCase(std::string_view name) {
  return !name.empty() && IsLowerByte(static_cast<unsigned char>(name[0])) &&
         name.find('_') == std::string_view::npos;
}

bool isPascalCase(std::string_view name) {
  return !name.empty() && IsUpperByte(static_cast<unsigned char>(name[0])) &&
         name.find('_') == std::string_view::npos;
}

std::string extractCommentText(std::string_view line) {
  std::string_view t = base::TrimSpace(line);
  if (t.starts_with("//")) return std::string(base::TrimSpace(t.substr(2)));
  if (t.starts_with("/*")) {
    std::string_view rest = t.substr(2);
    if (rest.size() >= 2 && rest.ends_with("*/")) rest.remove_suffix(2);
    return std::string(base::TrimSpace(rest));
  }
  return "";
}

// The order here is the order in which CheckSource returns the findings.
std::vector<std::unique_ptr<Rule>> MakeBuiltinRules(const std::shared_ptr<const Config>& c) {
  std::vector<std::unique_ptr<Rule>> rules;
  rules.push_back(MakeVariableNamingRule(c));
  rules.push_back(MakeFunctionNamingRule(c));
  rules.push_back(MakeTypeNamingRule(c));
  rules.push_back(MakeLineLengthRule(c));
  rules.push_back(MakeIndentationRule(c));
  rules.push_back(MakeTrailingWhitespaceRule(c));
  rules.push_back(MakeCommentFormatRule(c));
  rules.push_back(MakeFunctionSpacingRule(c));
  rules.push_back(MakePackageSpacingRule(c));
  rules.push_back(MakeFunctionEndSpacingRule(c));
  rules.push_back(MakeImportSortingRule(c));
  rules.push_back(MakeImportSpacingRule(c));
  rules.push_back(MakeErrorCheckRule(c));
  rules.push_back(MakeUnusedImportRule(c));
  rules.push_back(MakeUnusedVariableRule(c));
  rules.push_back(MakeMorvithSyntaxRule(c));
  rules.push_back(MakeDeadCodeRule(c));
  rules.push_back(MakeExportedCommentRule(c));
  rules.push_back(MakeMainFunctionRule(c));
  return rules;
}

// ---- the checker ----

StyleChecker::StyleChecker(std::shared_ptr<const Config> config)
    : config_(config ? std::move(config) : DefaultConfig()) {
  // Uses config_, not the parameter, which has been moved from by now.
  rules_ = MakeBuiltinRules(config_);
}

bool StyleChecker::enabled(std::string_view id) const {
  if (!config_) return true;
  auto it = config_->Rules.find(std::string(id));
  return it == config_->Rules.end() || it->second.Enabled;
}

std::pair<lint::Severity, bool> StyleChecker::getRuleSeverity(std::string_view id) const {
  if (config_) {
    auto it = config_->Rules.find(std::string(id));
    if (it != config_->Rules.end()) {
      // Case does not matter here. Text other than "info" or "error" counts as a warning and still
      // reports true, so it replaces the type the rule chose.
      std::string s = base::ToLower(it->second.Severity);
      if (s == "info") return {IssueType::kInfo, true};
      if (s == "error") return {IssueType::kError, true};
      return {IssueType::kWarning, true};
    }
  }
  return {IssueType::kWarning, false};
}

CheckResult StyleChecker::CheckFile(const std::string& filename, std::string_view content) const {
  SourceFile source{std::string(content), filename};
  return CheckSource(source);
}

CheckResult StyleChecker::CheckSource(const SourceFile& source) const {
  std::vector<Issue> all;
  for (const auto& rule : rules_) {
    std::string_view id = rule->Name();
    if (!enabled(id)) continue;
    CheckResult found = rule->CheckSource(source);
    // One failing rule ends the whole check, and the findings gathered so far are dropped with it.
    if (!found) {
      return std::unexpected("rule " + std::string(id) + " failed: " + found.error());
    }
    auto [severity, configured] = getRuleSeverity(id);
    for (Issue& i : *found) {
      if (configured) i.Type = severity;
      all.push_back(std::move(i));
    }
  }
  return all;
}

}  // namespace morvith::lint
