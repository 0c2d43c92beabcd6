// Comment rules: the spacing, capital letter and final punctuation of comments, and comments on
// exported declarations. Only real comments count: comment markers inside string literals are
// text.
#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "base/name_table.h"
#include "base/unicode.h"
#include "lint/rule.h"

namespace morvith::lint {

namespace {

using syntax::TokenType;

// The directive word is ours; any one fixed word keeps the behaviour.
constexpr std::array<std::string_view, 8> kSpecialPrefixesList = {
    "//mv:", "//nolint", "//lint:", "//TODO:", "//FIXME:", "//NOTE:", "//HACK:", "//BUG:"};
constexpr auto kSpecialPrefixes = base::PackNames<kSpecialPrefixesList>();
constexpr std::array<std::string_view, 8> kCodeMarksList = {"()", "{}", "[]", "=",
                                                            "->", "=>", "::", "//"};
constexpr auto kCodeMarks = base::PackNames<kCodeMarksList>();

bool isSpecialComment(std::string_view trimmed) {
  for (std::string_view p : kSpecialPrefixes) {
    if (trimmed.starts_with(p)) return true;
  }
  return false;
}

bool isSentenceComment(std::string_view s) {
  if (s.size() <= 2) return false;
  for (std::string_view mark : kCodeMarks) {
    if (s.find(mark) != std::string_view::npos) return false;
  }
  if (s.starts_with("http://") || s.starts_with("https://")) return false;
  if (base::ToUpper(s) == s) return false;
  return base::Fields(s).size() >= 2;
}

// The comments that start on line i (block comments only) and the first comment end on it.
struct LineComments {
  const CommentSpan* firstBlockStart = nullptr;
  const CommentSpan* firstBlockEnd = nullptr;  // a terminated block comment closing here
};

// Needs the comments sorted by position. The binary search skips those that end at or before the
// line's start, so a comment opened on an earlier line is still visited. For a line from offset
// 100 up to 120 and a block comment from 90 up to 110, the closing mark sits at 108: firstBlockEnd
// is set while firstBlockStart stays null.
LineComments commentsOn(const SourceFile& s, size_t i) {
  LineComments out;
  size_t begin = s.lineBegin(i);
  size_t end = begin + s.line(i).size();
  const auto& all = s.comments();
  auto it = std::lower_bound(all.begin(), all.end(), begin,
                             [](const CommentSpan& c, size_t at) { return c.end <= at; });
  for (; it != all.end() && it->begin < end + 1; ++it) {
    if (!it->block) continue;
    if (!out.firstBlockStart && it->begin >= begin && it->begin < end) out.firstBlockStart = &*it;
    if (!out.firstBlockEnd && it->terminated && it->end - 2 >= begin && it->end - 2 < end) {
      out.firstBlockEnd = &*it;
    }
  }
  return out;
}

class CommentFormatRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "comment-format"; }
  std::string_view Description() const override {
    return "Comments should be properly formatted with correct spacing and punctuation";
  }
  lint::Severity Severity() const override { return IssueType::kInfo; }

  CheckResult CheckSource(const SourceFile& source) const override {
    std::vector<Issue> out;
    for (size_t i = 0; i < source.lineCount(); ++i) {
      const auto lineNo = static_cast<int64_t>(i) + 1;
      std::string_view line = source.line(i);
      auto add = [&](int64_t column, std::string message, std::string suggestion) {
        out.push_back(issue(source, IssueType::kInfo, lineNo, column, std::move(message),
                            std::move(suggestion)));
      };
      // A line that begins inside a block comment is left out, because its slashes are part of
      // that comment's text.
      if (source.kind(i) == LineKind::kLineComment && !source.startsInComment(i)) {
        std::string_view trimmed = base::TrimSpace(line);
        size_t slashes = line.find("//");
        if (trimmed.size() > 2 && trimmed[2] != ' ' && !isSpecialComment(trimmed)) {
          // slashes counts bytes from 0 and columns count from 1, so adding 3 points at the
          // character after the marker: for '//x' indented by four spaces, 4 + 3 = 7, the column
          // of x.
          add(static_cast<int64_t>(slashes) + 3, "Comment should have a space after '//'",
              "Add a space after '//'");
        }
        std::string text = extractCommentText(line);
        if (!text.empty() && isSentenceComment(text)) {
          auto first = static_cast<unsigned char>(text[0]);
          if (!IsUpperByte(first) && !(first >= '0' && first <= '9')) {
            add(static_cast<int64_t>(line.find(text)) + 1,
                "Comment should start with a capital letter",
                "Capitalize the first letter of the comment");
          }
          char last = text.back();
          // Text of ten bytes or fewer may go without final punctuation, and a colon is accepted
          // as an ending.
          if (text.size() > 10 && last != '.' && last != '!' && last != '?' && last != ':') {
            add(static_cast<int64_t>(line.size()), "Comment should end with proper punctuation",
                "Add a period at the end of the comment");
          }
        }
      }
      LineComments on = commentsOn(source, i);
      if (on.firstBlockStart) {
        size_t a = on.firstBlockStart->begin - source.lineBegin(i);
        if (a + 2 < line.size() && line[a + 2] != ' ' && line[a + 2] != '*') {
          add(static_cast<int64_t>(a) + 3, "Block comment should have a space after '/*'",
              "Add a space after '/*'");
        }
        if (on.firstBlockEnd) {
          size_t b = on.firstBlockEnd->end - 2 - source.lineBegin(i);
          if (b > a + 2 && line[b - 1] != ' ' && line[b - 1] != '*') {
            add(static_cast<int64_t>(b), "Block comment should have a space before '*/'",
                "Add a space before '*/'");
          }
        }
      }
    }
    return out;
  }
};

// Works on tokens rather than lines: a func, function, type or var keyword is paired with the
// token right after it, and an upper-case first byte makes that name exported.
class ExportedCommentRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "exported-comment"; }
  std::string_view Description() const override {
    return "Exported functions, types, and variables should have comments";
  }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  // The nearest non-blank line of the three above decides: a comment line, a line inside a
  // block comment, or a line where a block comment starts.
  static bool hasCommentBefore(const SourceFile& s, int64_t line) {
    for (int64_t n = line - 1; n >= 1 && n >= line - 3; --n) {
      auto i = static_cast<size_t>(n - 1);
      if (i >= s.lineCount() || s.isBlank(i)) continue;
      return s.isComment(i) || commentsOn(s, i).firstBlockStart != nullptr;
    }
    return false;
  }

  CheckResult CheckSource(const SourceFile& source) const override {
    std::vector<Issue> out;
    const auto& tokens = source.tokens();
    size_t i = 0;
    // Clamps to the last token, so a keyword at the very end can still ask for a name. The loop
    // relies on the list being non-empty and ending in kEof; otherwise it would not stop.
    auto next = [&]() -> const LexToken& {
      const LexToken& t = tokens[std::min(i, tokens.size() - 1)].token;
      ++i;
      return t;
    };
    for (;;) {
      const LexToken& t = next();
      if (t.Type == TokenType::kEof) break;
      const char* what = nullptr;
      // Holds a format pattern whose braces receive the name, which is why it is expanded through
      // fmt::runtime below.
      const char* suggestion = nullptr;
      if (t.Type == TokenType::kFunc || t.Type == TokenType::kFunction) {
        what = "function";
        suggestion = "Add a comment describing what {} does";
      } else if (t.Type == TokenType::kType) {
        what = "type";
        suggestion = "Add a comment describing what {} represents";
      } else if (t.Type == TokenType::kVar) {
        what = "variable";
        suggestion = "Add a comment describing what {} is used for";
      } else {
        continue;
      }
      // The token is consumed whether or not it is a name, so a keyword followed by a parenthesis,
      // for example, is passed over and the scan resumes after it.
      const LexToken& name = next();
      if (name.Type != TokenType::kIdentifier || name.Value.empty() ||
          !IsUpperByte(static_cast<unsigned char>(name.Value[0]))) {
        continue;
      }
      if (hasCommentBefore(source, name.Line)) continue;
      out.push_back(issue(source, IssueType::kWarning, name.Line, name.Column,
                          fmt::format("Exported {} '{}' should have a comment", what, name.Value),
                          fmt::format(fmt::runtime(suggestion), name.Value)));
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Rule> MakeCommentFormatRule(std::shared_ptr<const Config> c) {
  return std::make_unique<CommentFormatRule>(std::move(c));
}
std::unique_ptr<Rule> MakeExportedCommentRule(std::shared_ptr<const Config> c) {
  return std::make_unique<ExportedCommentRule>(std::move(c));
}

}  // namespace morvith::lint
