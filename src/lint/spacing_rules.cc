// Vertical spacing rules: blank lines between functions, after the package declaration and
// after a function's closing brace. Braces are counted in code only.
#include <fmt/core.h>

#include "lint/line_structure.h"
#include "lint/rule.h"

namespace morvith::lint {

namespace {

// A negative setting gives way to the fallback; zero is kept and asks for no blank lines at all.
int64_t orDefault(int64_t value, int64_t fallback) { return value < 0 ? fallback : value; }

class FunctionSpacingRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "function-spacing"; }
  std::string_view Description() const override {
    return "Ensures proper spacing between functions";
  }
  // CheckSource passes kWarning to issue() itself, so changing this value alone does not change
  // the type its findings carry.
  lint::Severity Severity() const override { return IssueType::kWarning; }

  // Judges the blank lines between two functions in a row (see FunctionGap); a function end
  // followed by other code is function-end-spacing's, so the two rules never ask for different
  // counts at one place.
  CheckResult CheckSource(const SourceFile& source) const override {
    int64_t expected = orDefault(formatting() ? formatting()->FunctionSpacingLines : 2, 2);
    std::vector<Issue> out;
    for (const FunctionGap& gap : findFunctionGaps(source)) {
      // Blank lines after the end; "//" comment lines are passed over, a block comment ends
      // the count.
      int64_t found = 0;
      for (size_t i = gap.end + 1; i < gap.next; ++i) {
        if (source.isBlank(i)) {
          ++found;
        } else if (!isLineCommentLine(source, i)) {
          break;
        }
      }
      if (found == expected) continue;
      out.push_back(issue(
          source, IssueType::kWarning, static_cast<int64_t>(gap.next) + 1, 1,
          fmt::format("Functions should have exactly {} blank lines between them, found {}",
                      expected, found),
          fmt::format("Add or remove blank lines to have exactly {} blank lines between functions",
                      expected)));
    }
    return out;
  }
};

// Counts the blank lines between the package line and the first line after it that is neither
// blank nor a comment, and reports at that line when the count is off.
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
      // The count is judged only once code is reached, so blank lines that run to the end of the
      // text are not reported.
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
    // Where another function follows, function-spacing sets the blank lines.
    const std::vector<bool> gapEnds = functionGapEnds(source);
    for (size_t i = 0; i < source.lineCount(); ++i) {
      // gapEnds is indexed by line, so it must have an entry for each line of the source.
      // Searching the code view keeps a brace inside a string or comment from matching.
      if (gapEnds[i] || source.code(i).find('}') == std::string_view::npos) continue;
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

// The rule classes are local to this file, so other code gets them through these three factories.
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
