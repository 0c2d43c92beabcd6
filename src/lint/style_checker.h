// The style checker: runs the built-in rules over one file in registration order, skips the
// rules the configuration switches off and gives a configured rule's findings its severity.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lint/config.h"
#include "lint/rule.h"
#include "lint/source.h"

namespace morvith::lint {

class StyleChecker {
 public:
  // Without a configuration it takes DefaultConfig().
  explicit StyleChecker(std::shared_ptr<const Config> config);

  CheckResult CheckFile(const std::string& filename, std::string_view content) const;
  CheckResult CheckSource(const SourceFile& source) const;
  // The configured kind of a rule's findings, and whether the configuration names the rule.
  std::pair<lint::Severity, bool> getRuleSeverity(std::string_view id) const;

  const std::vector<std::unique_ptr<Rule>>& rules() const { return rules_; }

 private:
  bool enabled(std::string_view id) const;

  std::shared_ptr<const Config> config_;
  std::vector<std::unique_ptr<Rule>> rules_;
};

}  // namespace morvith::lint
