// Vertical spacing rules: blank lines between functions, after the package declaration and
// after a function's closing brace. Braces are counted in code only.
#include <fmt/core.h>

#include "lint/line_structure.h"
#include "lint/rule.h"

namespace morvith::lint {

namespace {

int64_t orDefault(int64_t value, int64_t fallback) { return value < 0 ? fallback : value; }

class FunctionSpacingRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "function-spacing"; }
  std::string_view Description() const override {
    return "Ensures proper spacing between functions";
  }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  CheckResult CheckSource(const SourceFile& source) const override {
    int64_t expected = orDefault(formatting() ? formatting()->FunctionSpacingLines : 2, 2);
    std::vector<size_t> functions;
    for (size_t i = 0; i < source.lineCount(); ++i) {
      if (isFunctionLine(source, i)) functions.push_back(i);
    }
    std::vector<Issue> out;
    for (size_t k = 1; k < functions.size(); ++k) {
      size_t p = functions[k - 1], q = functions[k];
      int64_t depth = 0;
      bool opened = false;
      size_t endLine = q;
      for (size_t i = p; i < q && endLine == q; ++i) {
        for (char c : source.code(i)) {
          if (c == '{') {
            ++depth;
            opened = true;
          } else if (c == '}') {
            --depth;
            if (opened && depth == 0) {
              endLine = i;
              break;
            }
          }
        }
      }
      if (endLine == q) continue;
      int64_t found = 0;
      for (size_t i = endLine + 1; i < q; ++i) {
        if (source.isBlank(i)) {
          ++found;
        } else if (source.kind(i) != LineKind::kLineComment || source.startsInComment(i)) {
          break;
        }
      }
      if (found == expected) continue;
      out.push_back(issue(
          source, IssueType::kWarning, static_cast<int64_t>(q) + 1, 1,
          fmt::format("Functions should have exactly {} blank lines between them, found {}",
                      expected, found),
          fmt::format("Add or remove blank lines to have exactly {} blank lines between functions",
                      expected)));
    }
    return out;
  }
};

class PackageSpacingRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "package-spacing"; }
  std::string_view Description() const override {
    return "Ensures proper spacing after package declaration";
  }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  CheckResult CheckSource(const SourceFile& source) const override {
    int64_t expected = orDefault(formatting() ? formatting()->PackageSpacingLines : 1, 1);
    std::vector<Issue> out;
    size_t pkg = 0;
    while (pkg < source.lineCount() && !isPackageLine(source, pkg)) ++pkg;
    if (pkg >= source.lineCount()) return out;
    int64_t found = 0;
    for (size_t i = pkg + 1; i < source.lineCount(); ++i) {
      if (source.isComment(i)) continue;
      if (source.isBlank(i)) {
        ++found;
        continue;
      }
      if (found != expected) {
        out.push_back(issue(
            source, IssueType::kWarning, static_cast<int64_t>(i) + 1, 1,
            fmt::format("Expected {} empty line(s) after package declaration, found {}", expected,
                        found),
            fmt::format("Add or remove empty lines to have exactly {} empty line(s) after the "
                        "package declaration",
                        expected)));
      }
      break;
    }
    return out;
  }
};

class FunctionEndSpacingRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "function-end-spacing"; }
  std::string_view Description() const override {
    return "Ensures proper spacing after function closing braces";
  }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  CheckResult CheckSource(const SourceFile& source) const override {
    int64_t expected = orDefault(formatting() ? formatting()->FunctionEndSpacingLines : 1, 1);
    std::vector<Issue> out;
    for (size_t i = 0; i < source.lineCount(); ++i) {
      if (source.code(i).find('}') == std::string_view::npos) continue;
      if (!isFunctionClosingBrace(source, i) || !hasContentAfterBrace(source, i)) continue;
      int64_t found = countEmptyLinesAfterBrace(source, i);
      if (found == expected) continue;
      out.push_back(issue(
          source, IssueType::kWarning, static_cast<int64_t>(i) + 2, 1,
          fmt::format("Expected {} empty line(s) after function closing brace, found {}", expected,
                      found),
          fmt::format("Add or remove empty lines to have exactly {} empty line(s) after function "
                      "closing brace",
                      expected)));
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Rule> MakeFunctionSpacingRule(std::shared_ptr<const Config> c) {
  return std::make_unique<FunctionSpacingRule>(std::move(c));
}
std::unique_ptr<Rule> MakePackageSpacingRule(std::shared_ptr<const Config> c) {
  return std::make_unique<PackageSpacingRule>(std::move(c));
}
std::unique_ptr<Rule> MakeFunctionEndSpacingRule(std::shared_ptr<const Config> c) {
  return std::make_unique<FunctionEndSpacingRule>(std::move(c));
}

}  // namespace morvith::lint
