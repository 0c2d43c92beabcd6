#include "lint/analyzer.h"

#include "base/unicode.h"
#include "check/type_checker.h"

namespace morvith::lint {

namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int64_t toNumber(std::string_view s) {
  int64_t n = 0;
  for (char c : s) {
    if (n > 1'000'000'000) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::pair<int64_t, int64_t> extractPositionFromError(std::string_view message) {
  // The parser's location ending: "... at <file>:<line>:<col>" or "... at line <line>:<col>".
  size_t c1 = message.rfind(':');
  if (c1 != std::string_view::npos && c1 > 0 && allDigits(message.substr(c1 + 1))) {
    int64_t column = toNumber(message.substr(c1 + 1));
    size_t c0 = message.rfind(':', c1 - 1);
    std::string_view lineText;
    if (c0 != std::string_view::npos && allDigits(message.substr(c0 + 1, c1 - c0 - 1)) &&
        message.rfind(" at ", c0) != std::string_view::npos) {
      lineText = message.substr(c0 + 1, c1 - c0 - 1);
    } else {
      size_t at = message.rfind(" at line ", c1);
      if (at != std::string_view::npos && allDigits(message.substr(at + 9, c1 - at - 9))) {
        lineText = message.substr(at + 9, c1 - at - 9);
      }
    }
    if (!lineText.empty()) return {std::max<int64_t>(1, toNumber(lineText)), column};
  }
  if (message.find("line") == std::string_view::npos) return {1, 1};
  std::vector<std::string_view> fields = base::Fields(message);
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    if (fields[i] != "line") continue;
    std::string_view next = fields[i + 1];
    size_t n = 0;
    while (n < next.size() && next[n] >= '0' && next[n] <= '9') ++n;
    if (n == 0) return {1, 1};
    return {std::max<int64_t>(1, toNumber(next.substr(0, n))), 1};
  }
  return {1, 1};
}

bool isTypeWarning(std::string_view message) {
  if (message.starts_with("WARNING: ")) return true;
  std::string lower = base::ToLower(message);
  for (std::string_view phrase :
       {"unused variable", "unused import", "unreachable code", "deprecated"}) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::vector<Issue> Analyzer::AnalyzeFile(const std::string& path, std::string_view content) const {
  SourceFile source{std::string(content), path};
  return AnalyzeSource(source);
}

std::vector<Issue> Analyzer::AnalyzeSource(const SourceFile& source) const {
  std::vector<Issue> out;
  auto add = [&](IssueType type, int64_t line, int64_t column, std::string message,
                 const char* rule) {
    out.push_back(Issue{type, source.filename(), line, column, std::move(message), rule, ""});
  };
  for (const TokenSpan& t : source.tokens()) {
    if (t.token.Type == syntax::TokenType::kIllegal) {
      add(IssueType::kError, t.token.Line, t.token.Column, "Illegal token: " + t.token.Value,
          "lexical-error");
    }
  }
  const ParsedSource& parsed = source.parsed();
  for (const std::string& message : parsed.errors) {
    auto [line, column] = extractPositionFromError(message);
    add(IssueType::kError, line, column, message, "syntax-error");
  }
  check::TypeChecker checker;
  for (const check::TypeError& e : checker.CheckProgram(*parsed.program)) {
    add(isTypeWarning(e.Message) ? IssueType::kWarning : IssueType::kError, e.Position.Line,
        e.Position.Column, e.Message, "type-error");
  }
  return out;
}

}  // namespace morvith::lint
