// Layout rules over physical lines: line length, indentation and trailing white space. Lines
// that lie inside a multi-line string literal keep their white space (it is the literal's
// content), and lines inside a block comment are not code to indent.
#include <fmt/core.h>

#include "base/utf8.h"
#include "lint/rule.h"

namespace morvith::lint {

namespace {

// Measures each line by its size in bytes, so tabs count as one and a UTF-8 letter of two bytes
// counts as two. Without a formatting section the limit is 100.
class LineLengthRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "line-length"; }
  std::string_view Description() const override {
    return "Lines should not exceed the maximum length limit";
  }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  CheckResult CheckSource(const SourceFile& source) const override {
    int64_t max = formatting() ? formatting()->MaxLineLength : 100;
    std::vector<Issue> out;
    for (size_t i = 0; i < source.lineCount(); ++i) {
      auto len = static_cast<int64_t>(source.line(i).size());
      if (len <= max) continue;
      // A line of exactly max bytes passes. The column is the first one beyond the limit: with a
      // limit of 100, a line of 101 bytes is reported at column 101.
      out.push_back(
          issue(source, IssueType::kWarning, static_cast<int64_t>(i) + 1, max + 1,
                fmt::format("Line exceeds maximum length of {} characters ({})", max, len),
                "Consider breaking this line into multiple lines"));
    }
    return out;
  }
};

// Looks at the leading run of blanks on each code or comment line it does not skip. Tabs alone
// pass in any number, since only spaces are held to the indent size.
class IndentationRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "indentation"; }
  std::string_view Description() const override { return "Code should use consistent indentation"; }
  lint::Severity Severity() const override { return IssueType::kError; }

  CheckResult CheckSource(const SourceFile& source) const override {
    int64_t size = formatting() ? formatting()->IndentSize : 4;
    // Keeps the remainder below from dividing by zero when the configured size is 0.
    if (size <= 0) size = 4;
    std::vector<Issue> out;
    for (size_t i = 0; i < source.lineCount(); ++i) {
      if (source.isBlank(i) || source.startsInLiteral(i) || source.startsInComment(i)) continue;
      std::string_view line = source.line(i);
      int64_t spaces = 0, tabs = 0;
      for (char c : line) {
        if (c == ' ') {
          ++spaces;
        } else if (c == '\t') {
          ++tabs;
        } else {
          break;
        }
      }
      const auto lineNo = static_cast<int64_t>(i) + 1;
      // Mixing is tested first and is the graver finding, so a mixed line gets this error and no
      // second issue about its number of spaces.
      if (spaces > 0 && tabs > 0) {
        out.push_back(issue(source, IssueType::kError, lineNo, 1,
                            "Mixed tabs and spaces for indentation",
                            "Use either tabs or spaces consistently for indentation"));
      } else if (spaces > 0 && spaces % size != 0) {
        // With a size of 4, six spaces leave a remainder of 2 and are reported, while eight pass.
        out.push_back(issue(source, IssueType::kWarning, lineNo, 1,
                            fmt::format("Inconsistent indentation: expected multiple of {} "
                                        "spaces, got {}",
                                        size, spaces),
                            fmt::format("Use {} spaces for each indentation level", size)));
      }
    }
    return out;
  }
};

// Reports spaces and tabs at the end of a line, including lines that hold nothing else.
class TrailingWhitespaceRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "trailing-whitespace"; }
  std::string_view Description() const override {
    return "Lines should not have trailing whitespace";
  }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  CheckResult CheckSource(const SourceFile& source) const override {
    std::vector<Issue> out;
    for (size_t i = 0; i < source.lineCount(); ++i) {
      std::string_view line = source.line(i);
      // The test is on where the line ends, not where it starts: the line that closes a multi-line
      // literal ends outside it, so blanks after the closing quote are still reported.
      if (line.empty() || source.endsInLiteral(i)) continue;
      if (line.back() != ' ' && line.back() != '\t') continue;
      size_t kept = line.find_last_not_of(" \t");
      // The column is that of the first trailing blank. For "ab" followed by two spaces, kept is 1
      // and the column is 3; a line of blanks alone gets column 1.
      int64_t column = kept == std::string_view::npos ? 1 : static_cast<int64_t>(kept) + 2;
      out.push_back(issue(source, IssueType::kWarning, static_cast<int64_t>(i) + 1, column,
                          "Line has trailing whitespace", "Remove trailing whitespace"));
    }
    return out;
  }
};

}  // namespace

// Callers reach the rules of this file through these functions, as the classes have internal
// linkage.
std::unique_ptr<Rule> MakeLineLengthRule(std::shared_ptr<const Config> c) {
  return std::make_unique<LineLengthRule>(std::move(c));
}
std::unique_ptr<Rule> MakeIndentationRule(std::shared_ptr<const Config> c) {
  return std::make_unique<IndentationRule>(std::move(c));
}
std::unique_ptr<Rule> MakeTrailingWhitespaceRule(std::shared_ptr<const Config> c) {
  return std::make_unique<TrailingWhitespaceRule>(std::move(c));
}

}  // namespace morvith::lint
