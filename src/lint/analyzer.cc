/*
 * Turns the findings of the lexer, the parser and the type checker into one list of issues, in
 * that order. Parser errors arrive as plain text, so their position is dug out of the message,
 * while tokens and checker findings carry their own. The checker runs even after syntax errors, so
 * the parsed source must hold a program in that case too.
 */
#include "lint/analyzer.h"

#include <optional>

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

// Expects digits only. Growth stops once the number exceeds a billion, so the result is at most
// 10,000,000,009 and cannot overflow, however long the digit run is.
int64_t toNumber(std::string_view s) {
  int64_t n = 0;
  for (char c : s) {
    if (n > 1'000'000'000) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "<file>:<line>:<col>" or "line <line>:<col>" right after one of the message's " at ".
std::optional<std::pair<int64_t, int64_t>> locationAfterAt(std::string_view message) {
  // Searches from the last " at " backwards, since the message may use the word earlier. At index
  // 0 the search has to end: at - 1 would wrap round to npos and start again from the end.
  for (size_t at = message.rfind(" at "); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : message.rfind(" at ", at - 1)) {
    std::string_view rest = message.substr(at + 4);
    if (rest.starts_with("line ")) rest.remove_prefix(5);
    size_t end = rest.find_first_of(" \t\n");
    std::string_view word = rest.substr(0, end);
    while (!word.empty() && (word.back() == '.' || word.back() == ',' || word.back() == ';')) {
      word.remove_suffix(1);
    }
    size_t c1 = word.rfind(':');
    if (c1 == std::string_view::npos || !allDigits(word.substr(c1 + 1))) continue;
    std::string_view head = word.substr(0, c1);
    size_t c0 = head.rfind(':');
    std::string_view line = c0 == std::string_view::npos ? head : head.substr(c0 + 1);
    if (!allDigits(line)) continue;
    // The line is raised to at least 1, but a column of 0 is passed on as it is.
    return std::make_pair(std::max<int64_t>(1, toNumber(line)), toNumber(word.substr(c1 + 1)));
  }
  return std::nullopt;
}

}  // namespace

std::pair<int64_t, int64_t> extractPositionFromError(std::string_view message) {
  // The parser's location: "... at <file>:<line>:<col>" or "... at line <line>:<col>", at the
  // end of the message or before a hint that follows it.
  if (auto at = locationAfterAt(message)) return *at;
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
  // The prefix is matched with its case, the phrases below without regard to it.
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
      add(IssueType::kError, t.token.Line, t.token.Column,
          "Illegal token: " + std::string(t.token.Value), "lexical-error");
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
