#include "lint/formatter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "base/os_error.h"
#include "lint/format_passes.h"
#include "lint/source.h"
#include "lint/style_checker.h"

namespace morvith::lint {

namespace {

// More rounds than any text needs: each pass is stable on its own output, and the rounds only
// settle what one pass changes for an earlier one.
constexpr int kMaxRounds = 8;

// A text whose line breaks are mostly CRLF is formatted with LF breaks and gets CRLF back.
bool usesCrlf(std::string_view text) {
  size_t crlf = 0, lf = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    (i > 0 && text[i - 1] == '\r' ? crlf : lf)++;
  }
  return crlf > 0 && crlf >= lf;
}

std::string withoutCr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string withCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

namespace {

// The next token that formatting must keep, by kind and text: line breaks are left out, and an
// import statement (which the import passes may move) is set apart whole into `imports`, with
// a bare marker in its place.
std::pair<syntax::TokenType, std::string_view> nextKept(TokenWalker& walker,
                                                        std::vector<std::string>& imports) {
  syntax::Token token;
  size_t begin = 0, end = 0;
  while (walker.Next(token, begin, end)) {
    if (token.Type == syntax::TokenType::kNewline) continue;
    if (token.Type != syntax::TokenType::kImport) {
      return {token.Type, walker.text().substr(begin, end - begin)};
    }
    std::string statement;
    do {
      statement += std::to_string(static_cast<int>(token.Type)) + ":" +
                   std::string(walker.text().substr(begin, end - begin)) + "\x1f";
    } while (walker.Next(token, begin, end) && token.Type != syntax::TokenType::kNewline &&
             token.Type != syntax::TokenType::kEof);
    imports.push_back(std::move(statement));
    return {syntax::TokenType::kImport, ""};
  }
  return {syntax::TokenType::kEof, ""};
}

}  // namespace

// The two token streams side by side, so that a large text costs no more than its lexers.
bool SameTokens(std::string_view before, std::string_view after) {
  TokenWalker a(std::string(before), ""), b(std::string(after), "");
  std::vector<std::string> importsA, importsB;
  for (;;) {
    auto ta = nextKept(a, importsA);
    auto tb = nextKept(b, importsB);
    if (ta != tb) return false;
    if (ta.first == syntax::TokenType::kEof) break;
  }
  std::sort(importsA.begin(), importsA.end());
  std::sort(importsB.begin(), importsB.end());
  return importsA == importsB;
}

// One round of the twelve passes, in their fixed order. A pass that changes nothing hands the
// next pass the same lexed text.
static PassResult runPasses(std::string_view text, const FormattingConfig& c) {
  PassResult total;
  auto source = std::make_unique<SourceFile>(std::string(text), "");
  auto step = [&](PassResult r) {
    for (Issue& i : r.issues) total.issues.push_back(std::move(i));
    if (r.text == source->content()) return;
    source.reset();  // one lexed text at a time: a large file's tokens are many
    source = std::make_unique<SourceFile>(std::move(r.text), "");
  };
  step(fixBraceFormatting(*source));
  step(fixSpacingAroundOperators(*source, c));
  step(fixIndentation(*source, c));
  step(fixTrailingWhitespace(*source, c));
  step(fixImportFormatting(*source));
  step(fixImportSorting(*source));
  step(fixImportSpacing(*source, c));
  step(fixCommentFormatting(*source));
  step(fixFunctionSpacing(*source, c));
  step(fixPackageSpacing(*source, c));
  step(fixFunctionEndSpacing(*source, c));
  step(fixLineBreaks(*source, c));
  total.text = source->content();
  return total;
}

FormatResult MorvithFormatter::format(std::string_view text) const {
  FormatResult result;
  if (text.empty()) return result;
  static const FormattingConfig kNone{};
  const FormattingConfig& c = config_ ? *config_ : kNone;

  const bool crlf = usesCrlf(text);
  std::string input = crlf ? withoutCr(text) : std::string(text);
  // The first round's issues describe the input; later rounds only settle the layout.
  PassResult first = runPasses(input, c);
  std::string formatted = first.text;
  for (int round = 1; round < kMaxRounds; ++round) {
    PassResult again = runPasses(formatted, c);
    if (again.text == formatted) break;
    formatted = std::move(again.text);
  }
  result.Issues = std::move(first.issues);
  for (Issue& i : checkUnfixableIssues(SourceFile(formatted, ""))) {
    result.Issues.push_back(std::move(i));
  }
  if (crlf) formatted = withCrlf(formatted);

  // Formatting changes layout only: a text whose tokens would change is left as it is.
  if (formatted != text && !SameTokens(text, formatted)) {
    result.Formatted = std::string(text);
    result.Changed = false;
    result.Refused = "formatting would change the code's tokens; the file is left unchanged";
    return result;
  }
  result.Changed = formatted != text;
  result.Formatted = std::move(formatted);
  return result;
}

std::expected<FormatResult, LintError> MorvithFormatter::FormatContent(
    std::string_view text) const {
  return format(text);
}

FormatResult MorvithFormatter::FormatWithStyleChecker(std::string_view text,
                                                      const StyleChecker* checker,
                                                      const std::string& path) const {
  if (checker == nullptr) return format(text);
  CheckResult before = checker->CheckFile(path, text);
  if (!before) {
    FormatResult r = format(text);
    r.Issues.push_back(Issue{IssueType::kWarning, path, 1, 1,
                             "Style checking failed: " + before.error(), "style-check-error",
                             "Check file syntax and try again"});
    return r;
  }
  FormatResult r = format(text);
  if (before->empty()) return r;
  CheckResult after = checker->CheckFile(path, r.Formatted);
  if (!after) return r;
  auto key = [](const Issue& i) {
    return i.Rule + ":" + std::to_string(i.Line) + ":" + std::to_string(i.Column) + ":" + i.Message;
  };
  std::vector<std::string> keys;
  keys.reserve(after->size());
  for (const Issue& i : *after) keys.push_back(key(i));
  std::sort(keys.begin(), keys.end());
  bool fixed = false;
  for (const Issue& i : *before) {
    if (std::binary_search(keys.begin(), keys.end(), key(i))) continue;
    r.Issues.push_back(Issue{IssueType::kInfo, i.File, i.Line, i.Column, "Auto-fixed: " + i.Message,
                             i.Rule + "-auto-fixed", "Issue was automatically resolved"});
    fixed = true;
  }
  for (const Issue& i : *after) r.Issues.push_back(i);
  // A refused text stays unchanged whatever the comparison says.
  if (fixed && r.Refused.empty()) r.Changed = true;
  return r;
}

std::expected<FormatResult, LintError> MorvithFormatter::FormatFile(const std::string& path) const {
  auto failure = [&path](std::string cause) {
    return std::unexpected(MakeError(ErrorType::kSystem, path, "failed to read file", {}, {},
                                     CauseOf(std::move(cause))));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(base::PathError("open", path, errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return failure(base::PathError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Lines as the line reader gives them: a carriage return before a line feed, or at the very
  // end, is dropped; a line of more than 65,535 bytes fails the read.
  std::string text;
  text.reserve(data.size());
  size_t begin = 0;
  while (begin < data.size()) {
    size_t nl = data.find('\n', begin);
    size_t end = nl == std::string::npos ? data.size() : nl;
    size_t len = end - begin;
    if (len > 0 && data[end - 1] == '\r') --len;
    if (len > 65535) return failure("line too long (more than 65535 bytes)");
    text.append(data, begin, len);
    text += '\n';
    if (nl == std::string::npos) break;
    begin = nl + 1;
  }
  if (!text.empty() && data.back() != '\n') text.pop_back();
  return format(text);
}

std::expected<void, LintError> MorvithFormatter::WriteFormatted(const std::string& path,
                                                                const std::string& text,
                                                                bool noBackup) const {
  auto writeFailed = [&path](const std::string& cause) {
    return std::unexpected(MakeError(ErrorType::kSystem, path, "failed to write formatted content",
                                     {}, {}, CauseOf(cause)));
  };
  // A source the caller may not write is left as it is, also where its folder would allow a
  // new file to take its place.
  if (auto w = CheckWritable(path); !w) return writeFailed(w.error());
  if (!noBackup) {
    auto backup = CreateBackup(path, ops_);
    if (!backup) {
      return std::unexpected(MakeError(ErrorType::kSystem, path, "failed to create backup", {}, {},
                                       CauseOf(backup.error())));
    }
  }
  if (auto w = WriteFileAtomically(path, text, ops_); !w) return writeFailed(w.error());
  return {};
}

}  // namespace morvith::lint
