// The formatter's line passes: opening braces, spacing around operators, indentation, trailing
// white space, comment markers and long lines.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/name_table.h"
#include "base/unicode.h"
#include "lint/format_passes.h"
#include "lint/source.h"

namespace morvith::lint {

namespace {

using syntax::TokenType;

// Works on single bytes and knows ASCII only: the bytes of an accented letter are not word bytes,
// so no space is put between such a letter and a "{".
bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// White space as the passes' patterns see it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A view into the line, not a copy. A line of only spaces and tabs is returned whole.
std::string_view leadingPart(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return line.substr(0, n);
}

// The line's last non-blank byte is code, so text appended to it stays code.
bool endsInCode(const SourceFile& s, size_t i) {
  std::string_view line = s.line(i);
  size_t n = line.size();
  while (n > 0 && isBlank(line[n - 1])) --n;
  // In "x // note" the last byte belongs to a comment, so a brace added there would become comment
  // text. A blank line gives false.
  return n > 0 && s.classAt(s.lineBegin(i) + n - 1) == ByteClass::kCode;
}

// The tokens that begin on line i: [first, last).
std::pair<size_t, size_t> tokensOnLine(const SourceFile& s, size_t i) {
  const auto& tokens = s.tokens();
  size_t begin = s.lineBegin(i), end = begin + s.line(i).size();
  // Both searches need the tokens sorted by where they begin. A token that began on an earlier
  // line and runs into this one is left out, and a line without tokens gives first equal to last.
  auto lo = std::lower_bound(tokens.begin(), tokens.end(), begin,
                             [](const TokenSpan& t, size_t at) { return t.begin < at; });
  auto hi = std::lower_bound(lo, tokens.end(), end,
                             [](const TokenSpan& t, size_t at) { return t.begin < at; });
  return {static_cast<size_t>(lo - tokens.begin()), static_cast<size_t>(hi - tokens.begin())};
}

// A space before each code "{" that directly follows a word character or ")".
std::string addSpaceBeforeBrace(const SourceFile& s, size_t i) {
  std::string_view line = s.line(i);
  std::string out;
  out.reserve(line.size() + 4);
  for (size_t j = 0; j < line.size(); ++j) {
    // "f(){" becomes "f() {", while a brace inside a string or comment is left alone by the class
    // test.
    if (line[j] == '{' && j > 0 && (isWordByte(line[j - 1]) || line[j - 1] == ')') &&
        s.classAt(s.lineBegin(i) + j) == ByteClass::kCode) {
      out += ' ';
    }
    out += line[j];
  }
  return out;
}

// An entry is compared with a token's whole value, so "=" does not match inside a "==" token. The
// order is the order in which fixSpacingAroundOperators applies them.
constexpr std::array<std::string_view, 24> kOperatorsList = {
    "=",  "==", "!=", "<", ">", "<=", ">=", "+",  "-",  "*",  "/",  "%",
    "&&", "||", "&",  "|", "^", "<<", ">>", "+=", "-=", "*=", "/=", "%="};
constexpr auto kOperators = base::PackNames<kOperatorsList>();

// "1e-5" lexes as a number, the name e, a sign and a number; it reads as one number, so its sign
// is never spaced.
bool isExponentSign(const std::vector<TokenSpan>& tokens, size_t k) {
  // The pattern needs two tokens before the sign and one after it.
  if (k < 2 || k + 1 >= tokens.size()) return false;
  const TokenSpan& e = tokens[k - 1];
  const TokenSpan& mantissa = tokens[k - 2];
  const TokenSpan& digits = tokens[k + 1];
  bool isE = e.token.Type == TokenType::kIdentifier && !e.token.Value.empty() &&
             (e.token.Value[0] == 'e' || e.token.Value[0] == 'E');
  bool isNumber =
      mantissa.token.Type == TokenType::kNumber || mantissa.token.Type == TokenType::kFloat;
  // The four tokens must touch: "1e-5" is one number, but in "1 e-5" the gap before the e makes
  // the "-" a candidate for spacing again.
  return isE && isNumber && mantissa.end == e.begin && e.end == tokens[k].begin &&
         digits.token.Type == TokenType::kNumber && digits.begin == tokens[k].end;
}

// A "+" or "-" that follows an operator, an opening bracket, a separator or a keyword, or starts
// the line, is a sign that belongs to its operand, not an operator between two operands.
bool isSign(const std::vector<TokenSpan>& tokens, size_t k, size_t lineBegin) {
  // The first token on a line counts as a sign even where the line continues an expression from
  // the line above.
  if (k == 0 || tokens[k - 1].begin < lineBegin) return true;
  // These are the tokens that can end an operand. In "a-1" the "-" follows a name and is an
  // operator; in "x=-1" it follows "=" and in "return -1" a keyword, so it is a sign.
  switch (tokens[k - 1].token.Type) {
    case TokenType::kIdentifier:
    case TokenType::kBlankIdentifier:
    case TokenType::kNumber:
    case TokenType::kFloat:
    case TokenType::kString:
    case TokenType::kRparen:
    case TokenType::kRbracket:
    case TokenType::kRbrace:
    case TokenType::kTrue:
    case TokenType::kFalse:
    case TokenType::kNone:
    case TokenType::kIncrement:
    case TokenType::kDecrement:
      return false;
    default:
      return true;
  }
}

}  // namespace

// Text with n newlines gives n + 1 lines: "a\n" gives "a" and an empty line, and empty text gives
// one empty line. The views point into the text, which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return lines;
    text.remove_prefix(nl + 1);
  }
}

// Puts a newline between lines and none after the last, so it undoes SplitLines exactly: a final
// empty line brings back the closing newline.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  size_t size = lines.size();
  for (const std::string& l : lines) size += l.size();
  out.reserve(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The file name is left empty; a pass gives only the position and the wording.
Issue PassIssue(IssueType type, int64_t line, int64_t column, std::string message, std::string rule,
                std::string suggestion) {
  return Issue{type, "", line, column, std::move(message), std::move(rule), std::move(suggestion)};
}

// A join removes a line, so the output can be shorter than the input. Issues are numbered by the
// input's lines, not by the result's.
PassResult fixBraceFormatting(const SourceFile& s) {
  PassResult r;
  std::vector<std::string> out;
  bool previousJoined = false;
  for (size_t i = 0; i < s.lineCount(); ++i) {
    std::string_view line = s.line(i);
    std::string_view trimmed = base::TrimSpace(line);
    bool joined = false;
    // A lone code "{" joins the line above unless that line is blank, a comment, ends in a
    // comment or literal, or is itself the product of a join.
    if (trimmed == "{" && i > 0 && !out.empty() && !previousJoined &&
        s.classAt(s.lineBegin(i) + static_cast<size_t>(trimmed.data() - line.data())) ==
            ByteClass::kCode) {
      // The test reads the input line above, while the join edits the last output line. They are
      // the same line only when no join happened just before, which previousJoined makes sure of.
      std::string_view before = base::TrimSpace(s.line(i - 1));
      if (!before.empty() && !before.starts_with("//") && !before.starts_with("/*") &&
          endsInCode(s, i - 1)) {
        std::string& last = out.back();
        // Keeps the indentation and drops trailing blanks, so "  f()  " followed by "{" becomes "
        // f() {".
        last = std::string(leadingPart(last)) + std::string(base::TrimSpace(last)) + " {";
        r.issues.push_back(PassIssue(IssueType::kInfo, static_cast<int64_t>(i) + 1, 1,
                                     "Moved opening brace to same line", "opening-brace",
                                     "Place opening braces on the same line"));
        joined = true;
      }
    }
    if (!joined) {
      // A line that already holds " {" anywhere is passed through whole, even if another brace on
      // it has no space before it.
      if (trimmed.find('{') != std::string_view::npos &&
          trimmed.find(" {") == std::string_view::npos) {
        std::string fixed = addSpaceBeforeBrace(s, i);
        // Braces that stand only in literals or comments leave the line as it was, and then no
        // issue is reported.
        if (fixed != line) {
          r.issues.push_back(PassIssue(IssueType::kInfo, static_cast<int64_t>(i) + 1, 1,
                                       "Added space before opening brace", "brace-spacing",
                                       "Add space before opening braces"));
        }
        out.push_back(std::move(fixed));
      } else {
        out.emplace_back(line);
      }
    }
    previousJoined = joined;
  }
  r.text = JoinLines(out);
  return r;
}

// Finds operators by their tokens, so text in strings is not touched, marks where spaces go, and
// builds the line once at the end. Spaces are only added, never removed. In "a=b*c" the "=" marks
// bytes 1 and 2 and the "*" marks bytes 3 and 4, which gives "a = b * c".
PassResult fixSpacingAroundOperators(const SourceFile& s, const FormattingConfig& config) {
  if (!config.SpaceAroundOps) return {s.content(), {}};
  const auto& tokens = s.tokens();
  PassResult r;
  std::vector<std::string> out;
  out.reserve(s.lineCount());
  for (size_t i = 0; i < s.lineCount(); ++i) {
    std::string_view line = s.line(i);
    const size_t base = s.lineBegin(i);
    // A line holding "//" keeps its spacing, unless every "//" on it is a literal's text.
    bool slashes = false;
    for (size_t p = line.find("//"); p != std::string_view::npos && !slashes;
         p = line.find("//", p + 1)) {
      slashes = s.classAt(base + p) != ByteClass::kLiteral;
    }
    if (slashes) {
      out.emplace_back(line);
      continue;
    }
    auto [first, last] = tokensOnLine(s, i);
    // spaceAt[j]: a space goes before byte j of the line. Operators are taken in list order,
    // each occurrence judged against the line as the earlier insertions left it.
    std::vector<bool> spaceAt(line.size() + 1, false);
    // The marks have one slot more than the line has bytes because after() is asked about position
    // line.size() when an operator ends the line. Both helpers return -1 where the line has no
    // byte, and a mark already set reads as a space.
    auto before = [&](size_t b) -> int { return spaceAt[b] ? ' ' : b > 0 ? line[b - 1] : -1; };
    auto after = [&](size_t e) -> int { return spaceAt[e] ? ' ' : e < line.size() ? line[e] : -1; };
    const bool commentMarker =
        line.find("/*") != std::string_view::npos || line.find("*/") != std::string_view::npos;
    bool changed = false;
    for (std::string_view op : kOperators) {
      std::vector<std::pair<size_t, size_t>> stars;
      for (size_t k = first; k < last && k < tokens.size(); ++k) {
        const TokenSpan& t = tokens[k];
        // A token that runs past the line's end is skipped, since its end would be no valid index
        // into spaceAt.
        if (t.token.Value != op || t.end > base + line.size()) continue;
        if ((op == "+" || op == "-") && (isExponentSign(tokens, k) || isSign(tokens, k, base))) {
          continue;
        }
        size_t b = t.begin - base, e = t.end - base;
        if (op == "*" && commentMarker) {
          stars.emplace_back(b, e);
          continue;
        }
        int cb = before(b), ca = after(e);
        // Both sides must lack a blank: "a+b" is spaced, but "a +b" and "a+ b" stay as they are,
        // as does an operator at either edge of the line.
        if (cb >= 0 && ca >= 0 && !isBlank(static_cast<char>(cb)) &&
            !isBlank(static_cast<char>(ca))) {
          spaceAt[b] = spaceAt[e] = changed = true;
        }
      }
      // On a line with a comment marker each side of a star is judged on its own, all against
      // the line as it stood before this step.
      std::vector<size_t> add;
      for (auto [b, e] : stars) {
        // A star that ends the line is left alone; there is nothing after it to space.
        if (e >= line.size()) continue;
        int cb = before(b), ca = after(e);
        if (cb >= 0 && cb != ' ' && cb != '\t') add.push_back(b);
        if (ca != ' ' && ca != '\t') add.push_back(e);
      }
      // Marks are set only after all stars were judged; setting them in the loop would let one
      // star change what its neighbour sees.
      for (size_t at : add) spaceAt[at] = changed = true;
    }
    if (!changed) {
      out.emplace_back(line);
      continue;
    }
    std::string fixed;
    fixed.reserve(line.size() + 8);
    for (size_t j = 0; j <= line.size(); ++j) {
      if (spaceAt[j]) fixed += ' ';
      if (j < line.size()) fixed += line[j];
    }
    out.push_back(std::move(fixed));
    r.issues.push_back(PassIssue(IssueType::kInfo, static_cast<int64_t>(i) + 1, 1,
                                 "Fixed spacing around operators", "space-around-ops",
                                 "Add spaces around operators for better readability"));
  }
  r.text = JoinLines(out);
  return r;
}

// Rebuilds each line's indentation from a running level; the old indentation is only compared for
// the report. With size 4, a "switch x {" at column 0 raises the level to 1, "case 1 {" is written
// at 0 and leaves it at 1, the body gets 4 spaces, the case's "}" goes to 0 without lowering the
// level, and the switch's "}" goes to 0 and lowers it.
PassResult fixIndentation(const SourceFile& s, const FormattingConfig& config) {
  PassResult r;
  std::vector<std::string> out;
  out.reserve(s.lineCount());
  int64_t level = 0;
  // A size of zero or less falls back to 4. With tabs the size is not used: each level is one tab.
  const int64_t size = config.IndentSize > 0 ? config.IndentSize : 4;
  // One entry per open brace block: whether it raised the level. A "case ... {" block of a
  // switch does not, so its body stands one level in from the case and its "}" under the case.
  std::vector<bool> blocks;
  for (size_t i = 0; i < s.lineCount(); ++i) {
    std::string_view line = s.line(i);
    // A literal's lines are its content, a comment keeps its own layout.
    if (s.startsInLiteral(i) || s.isComment(i)) {
      out.emplace_back(line);
      continue;
    }
    std::string_view trimmed = base::TrimSpace(line);
    if (trimmed.empty()) {
      // A line of blanks only is emptied without an issue.
      out.emplace_back();
      continue;
    }
    std::string_view code = TrimCode(s.code(i));
    const bool caseLabel = code.starts_with("case") || code.starts_with("default");
    int64_t own = level;
    // These lines stand one level out from what surrounds them. Only the line's own indentation
    // changes here; the level for the following lines is settled further down.
    if (level > 0 && (code.starts_with("}") || code.starts_with("else") ||
                      code.starts_with("elif") || caseLabel)) {
      own = level - 1;
    }
    std::string indent = config.TabsForIndent ? std::string(static_cast<size_t>(own), '\t')
                                              : std::string(static_cast<size_t>(own * size), ' ');
    if (leadingPart(line) != indent) {
      r.issues.push_back(
          PassIssue(IssueType::kInfo, static_cast<int64_t>(i) + 1, 1,
                    fmt::format("Fixed indentation (expected {} spaces/tabs)", indent.size()),
                    "indentation", "Use consistent indentation"));
    }
    // White space at the end of a line that continues into a literal is the literal's content.
    std::string_view body = line.substr(static_cast<size_t>(trimmed.data() - line.data()));
    if (!s.endsInLiteral(i)) body = trimmed;
    out.push_back(indent + std::string(body));

    // "} else {" does both: it takes its block off, pushes a new one, and the level goes from 1 to
    // 0 and back to 1. Closing must be handled first, or the line would take off the entry it had
    // just pushed.
    const bool opens = code.ends_with("{"), closes = code.starts_with("}");
    if (closes) {
      // A "}" without an open block still lowers the level, but never below zero, which keeps the
      // string lengths above valid.
      bool raised = blocks.empty() || blocks.back();
      if (!blocks.empty()) blocks.pop_back();
      if (raised) level = std::max<int64_t>(0, level - 1);
    }
    if (opens) {
      // "} case" style lines are no case blocks: once a line closes a block, the brace it opens
      // raises the level.
      const bool caseBlock = caseLabel && !closes;
      blocks.push_back(!caseBlock);
      if (!caseBlock) ++level;
    } else if (!closes && code.ends_with(":") &&
               (code.find("if ") != std::string_view::npos ||
                code.find("for ") != std::string_view::npos ||
                code.find("while ") != std::string_view::npos ||
                code.find("switch ") != std::string_view::npos)) {
      ++level;
    }
  }
  r.text = JoinLines(out);
  return r;
}

PassResult fixTrailingWhitespace(const SourceFile& s, const FormattingConfig& config) {
  if (!config.NoTrailingSpace) return {s.content(), {}};
  PassResult r;
  std::vector<std::string> out;
  out.reserve(s.lineCount());
  for (size_t i = 0; i < s.lineCount(); ++i) {
    std::string_view line = s.line(i);
    size_t n = line.size();
    // Blanks at the end of a line that runs on into a literal are part of the string's value, so
    // removing them would change the program.
    if (!s.endsInLiteral(i)) {
      while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
    }
    if (n != line.size()) {
      // The column is that of the first removed blank: "ab" followed by two spaces is reported at
      // column 3.
      r.issues.push_back(PassIssue(IssueType::kInfo, static_cast<int64_t>(i) + 1,
                                   static_cast<int64_t>(n) + 1, "Removed trailing whitespace",
                                   "trailing-whitespace", "Remove trailing spaces and tabs"));
    }
    out.emplace_back(line.substr(0, n));
  }
  r.text = JoinLines(out);
  return r;
}

// Works from the comment spans, so markers inside strings are not mistaken for comments. It
// changes the spaces around the markers and leaves the rest of the comment's text alone.
PassResult fixCommentFormatting(const SourceFile& s) {
  PassResult r;
  std::vector<std::string> out;
  out.reserve(s.lineCount());
  const auto& comments = s.comments();
  size_t c = 0;
  for (size_t i = 0; i < s.lineCount(); ++i) {
    std::string_view line = s.line(i);
    const size_t begin = s.lineBegin(i), end = begin + line.size();
    // The real comment markers of this line: the first "//" comment, the first "/*" and the
    // first "*/".
    std::optional<size_t> slashes, open, close;
    while (c < comments.size() && comments[c].end <= begin) ++c;
    // c stays on the first comment that has not ended before this line and never moves back, which
    // relies on the spans being in text order. A block comment over several lines stays current
    // until its last line is done.
    for (size_t k = c; k < comments.size() && comments[k].begin <= end; ++k) {
      const CommentSpan& cs = comments[k];
      if (cs.begin >= begin && cs.begin < end) {
        if (!cs.block && !slashes) slashes = cs.begin - begin;
        if (cs.block && !open) open = cs.begin - begin;
      }
      // The closing marker is the last two bytes of the span; an unterminated comment has none, so
      // its last bytes must not be taken for one.
      if (cs.block && cs.terminated && cs.end - 2 >= begin && cs.end - 2 < end && !close) {
        close = cs.end - 2 - begin;
      }
    }
    std::string fixed(line);
    // Block markers take precedence: a line with one of them keeps the spacing of a "//" comment
    // on it.
    if (open || close) {
      std::optional<size_t> b = close;
      if (open && *open + 2 < fixed.size() && fixed[*open + 2] != ' ') {
        fixed.insert(*open + 2, " ");
        if (b && *b >= *open) ++*b;
      }
      if (b && *b > 0 && fixed[*b - 1] != ' ') fixed.insert(*b, " ");
    } else if (slashes) {
      size_t p = *slashes;
      std::string comment = fixed.substr(p);
      // "//x" becomes "// x". A tab after the slashes is accepted too, and a bare "//" has no text
      // to set apart.
      if (comment.size() > 2 && comment[2] != ' ' && comment[2] != '\t') {
        comment = "// " + comment.substr(2);
      }
      std::string head = fixed.substr(0, p);
      // Code directly before the comment is set off, so "f()//x" ends as "f() // x"; p > 0 also
      // keeps back() from being called on an empty head.
      if (p > 0 && head.back() != ' ' && head.back() != '\t') head += ' ';
      fixed = head + comment;
    }
    if (fixed != line) {
      r.issues.push_back(PassIssue(IssueType::kInfo, static_cast<int64_t>(i) + 1, 1,
                                   "Fixed comment formatting", "comment-format",
                                   "Use proper spacing in comments"));
    }
    out.push_back(std::move(fixed));
  }
  r.text = JoinLines(out);
  return r;
}

// Only reports: the text is returned as it came, since no line is broken here.
PassResult fixLineBreaks(const SourceFile& s, const FormattingConfig& config) {
  PassResult r{s.content(), {}};
  std::vector<std::string_view> lines = SplitLines(s.content());
  for (size_t i = 0; i < lines.size(); ++i) {
    auto len = static_cast<int64_t>(lines[i].size());
    // The length is in bytes and the limit itself is allowed: with a limit of 100, a line of 100
    // bytes passes and one of 101 is reported at column 101.
    if (len <= config.MaxLineLength) continue;
    r.issues.push_back(
        PassIssue(IssueType::kWarning, static_cast<int64_t>(i) + 1, config.MaxLineLength + 1,
                  fmt::format("Line too long ({} > {} characters)", len, config.MaxLineLength),
                  "line-length", "Break long lines for better readability"));
  }
  return r;
}

// Finds what the passes leave to the user, so it returns issues and no text. One line can give
// several: mixed indentation and one for each kind of bracket.
std::vector<Issue> checkUnfixableIssues(const SourceFile& s) {
  std::vector<Issue> out;
  for (size_t i = 0; i < s.lineCount(); ++i) {
    const auto lineNo = static_cast<int64_t>(i) + 1;
    std::string_view line = s.line(i);
    std::string_view lead = leadingPart(line);
    if (lead.find('\t') != std::string_view::npos && lead.find(' ') != std::string_view::npos) {
      out.push_back(PassIssue(IssueType::kWarning, lineNo, 1,
                              "Mixed tabs and spaces in indentation", "mixed-indentation",
                              "Use either tabs or spaces consistently for indentation"));
    }
    std::string_view code = TrimCode(s.code(i));
    // A line without code gets the indentation check only.
    if (code.empty()) continue;
    struct Pair {
      char open, close;
      const char* what;
    };
    for (Pair p :
         {Pair{'{', '}', "braces"}, Pair{'[', ']', "brackets"}, Pair{'(', ')', "parentheses"}}) {
      // Only the counts on this one line are compared, not their order: "a[1" is reported for its
      // brackets, while ")(" passes.
      if (std::count(code.begin(), code.end(), p.open) ==
          std::count(code.begin(), code.end(), p.close)) {
        continue;
      }
      out.push_back(PassIssue(IssueType::kWarning, lineNo, 1,
                              fmt::format("Potentially unmatched {} on this line", p.what),
                              "syntax-check",
                              fmt::format("Check for matching opening and closing {}", p.what)));
    }
  }
  return out;
}

}  // namespace morvith::lint
