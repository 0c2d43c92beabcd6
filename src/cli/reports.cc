#include "cli/reports.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "check/type_error.h"
#include "term/styles.h"

namespace morvith::cli {
namespace {

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// The decimal integer at the start of `s`: leading blanks and a sign allowed, reading stops at
// the first non-digit, 0 when there is none.
int LeadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > 1'000'000'000) break;
  }
  return static_cast<int>(neg ? -v : v);
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool CompactLayout() {
  const char* v = std::getenv("MORVITH_ERRORS");
  return v && std::string_view(v) == "compact";
}

std::vector<std::string> SourceLines(const std::string& file) {
  std::vector<std::string> lines;
  if (file == "<unknown>") return lines;
  std::ifstream in(file, std::ios::binary);
  if (!in) return lines;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += text[i];
    }
  }
  lines.push_back(std::move(cur));
  return lines;
}

void AppendEntry(std::string& out, const Formatted& e, const std::vector<std::string>& lines,
                 bool compact) {
  if (compact) {
    if (!e.linecol.empty()) {
      out += "    " + e.file + ":" + e.linecol + "  " + e.message + "\n";
    } else {
      out += "    " + e.file + "  " + e.message + "\n";
    }
    return;
  }
  std::string bullet = term::BulletStyle.Render("•");
  if (!e.linecol.empty()) {
    out += "    " + bullet + " " + term::LineColStyle.Render(e.linecol) + "  " + e.message +
           "\n";
  } else {
    out += "    " + bullet + " " + e.message + "\n";
  }
  if (e.lineNum >= 1 && static_cast<size_t>(e.lineNum) <= lines.size()) {
    out += "      | " + term::SourceLineStyle.Render(lines[e.lineNum - 1]) + "\n";
    if (e.colNum >= 1) {
      std::string caret(static_cast<size_t>(e.colNum - 1), ' ');
      caret += "^";
      out += "      | " + term::CaretStyle.Render(caret) + "\n";
    }
  }
  if (!e.hint.empty()) out += "      " + term::HintStyle.Render(e.hint) + "\n";
}

using Groups = std::map<std::string, std::vector<Formatted>>;  // byte order of file names

void AppendGroups(std::string& out, const Groups& groups, bool separatorBeforeEach) {
  bool compact = CompactLayout();
  for (const auto& [file, entries] : groups) {
    if (separatorBeforeEach) out += RenderSeparatorLine() + "\n";
    out += "  in " + term::FileHeaderStyle.Render(file) + ":\n";
    std::vector<std::string> lines = SourceLines(file);
    for (const Formatted& e : entries) AppendEntry(out, e, lines, compact);
  }
}

}  // namespace

void SplitLocationColons(std::string_view location, Formatted& f) {
  f.file = std::string(location);
  f.linecol.clear();
  size_t c2 = location.rfind(':');
  if (c2 == std::string_view::npos) return;
  std::string_view colText = location.substr(c2 + 1);
  std::string_view rest = location.substr(0, c2);
  f.file = std::string(rest);
  f.linecol = std::string(colText);
  size_t c1 = rest.rfind(':');
  if (c1 == std::string_view::npos) return;
  std::string_view lineText = rest.substr(c1 + 1);
  f.file = std::string(rest.substr(0, c1));
  f.linecol = std::string(lineText) + ":" + std::string(colText);
  f.lineNum = LeadingInt(lineText);
  f.colNum = LeadingInt(colText);
}

Formatted SplitLocation(std::string_view text) {
  Formatted f;
  size_t at = text.rfind(" at ");
  if (at == std::string_view::npos) {
    f.message = std::string(text);
    f.file = "<unknown>";
    return f;
  }
  f.message = std::string(Trim(text.substr(0, at)));
  SplitLocationColons(Trim(text.substr(at + 4)), f);
  return f;
}

std::string SyntaxHint(std::string_view message) {
  static const std::pair<std::string_view, std::string_view> kHints[] = {
      {"no prefix parse function for newline",
       "Hint: A line break split an expression. Wrap the expression in parentheses or use a "
       "trailing \\\\ to continue."},
      {"expected next token to be rparen",
       "Hint: An opening '(' may be unmatched on a previous line."},
      {"expected next token to be lbrace", "Hint: Missing '{' to start a block or literal."},
      {"expected next token to be colon",
       "Hint: You may need ':' here (e.g., in map literals or match arms)."},
      {"no prefix parse function for rparen",
       "Hint: Stray ')' encountered; check preceding expression for unmatched '('."},
      {"expected next token to be comma", "Hint: Missing ',' between elements/arguments."},
      {"no prefix parse function for rbrace",
       "Hint: Stray '}' encountered; check for missing '{' earlier."},
      {"no prefix parse function for rbracket",
       "Hint: Stray ']' encountered; check for missing '[' earlier."},
      {"expected next token to be rbrace",
       "Hint: A '}' is expected here; ensure your block or literal is closed."},
      {"expected next token to be rbracket",
       "Hint: A ']' is expected here; ensure your array or index expression is closed."},
  };
  std::string lower = Lower(message);
  for (const auto& [needle, hint] : kHints) {
    if (Contains(lower, needle)) return std::string(hint);
  }
  return "";
}

std::string TypeHint(std::string_view message) {
  std::string m = Lower(message);
  if (Contains(m, "cannot assign any to")) {
    return "Hint: Explicitly cast from any using cast module (e.g., cast.ToInt/ToString).";
  }
  if (Contains(m, "cannot assign") && Contains(m, " to ")) {
    return "Hint: Check variable and expression types; adjust annotation or cast.";
  }
  if (Contains(m, "cannot use") && Contains(m, " as type ")) {
    return "Hint: Incompatible types; consider converting/casting the expression.";
  }
  if (Contains(m, "return type")) {
    return "Hint: Ensure declared return types match each return statement.";
  }
  if (Contains(m, "wrong number of arguments") || (Contains(m, "expected") && Contains(m, "got"))) {
    return "Hint: Verify parameter count and argument types.";
  }
  if (Contains(m, "unknown identifier") || Contains(m, "not declared")) {
    return "Hint: Check the name, scope, and imports.";
  }
  if (Contains(m, "function(") && Contains(m, ")") && Contains(m, "does not match")) {
    return "Hint: Function signature mismatch; update parameter or return types.";
  }
  return "";
}

std::string RenderLabel(std::string_view word) {
  const char* nc = std::getenv("NO_COLOR");
  if (nc && *nc) return std::string(word);
  return term::ErrorLabelStyle.Render(word);
}

std::string RenderSeparatorLine() {
  std::string line;
  for (int i = 0; i < 60; ++i) line += "\u2500";
  return term::SeparatorStyle.Render(line);
}

std::string FormatParserErrors(const std::vector<std::string>& messages) {
  std::string out = RenderSeparatorLine() + "\n";
  out += RenderLabel("SYNTAX ERROR") + " " + std::to_string(messages.size()) +
         " error(s) while parsing:\n";
  Groups groups;
  for (const std::string& m : messages) {
    Formatted f = SplitLocation(m);
    f.hint = SyntaxHint(f.message);
    groups[f.file].push_back(std::move(f));
  }
  AppendGroups(out, groups, /*separatorBeforeEach=*/true);
  out += RenderSeparatorLine() + "\n";
  return out;
}

std::string FormatTypeErrors(const std::vector<check::TypeError>& errors) {
  std::string out = RenderSeparatorLine() + "\n";
  out += RenderLabel("TYPE ERROR") + " " + std::to_string(errors.size()) +
         " error(s) during type checking:\n";
  Groups groups;
  for (const check::TypeError& te : errors) {
    Formatted f;
    std::string text = te.Error();
    const auto& pos = te.Position;
    if (!pos.Filename.empty()) {
      f.file = std::string(pos.Filename);
      f.lineNum = pos.Line;
      f.colNum = pos.Column;
      f.linecol = std::to_string(pos.Line) + ":" + std::to_string(pos.Column);
      std::string prefix = f.file + ":" + f.linecol + ": ";
      f.message = text.starts_with(prefix) ? text.substr(prefix.size()) : text;
    } else {
      f.file = "<unknown>";
      f.message = text;
    }
    f.hint = TypeHint(f.message);
    groups[f.file].push_back(std::move(f));
  }
  AppendGroups(out, groups, /*separatorBeforeEach=*/false);
  out += RenderSeparatorLine() + "\n";
  return out;
}

namespace {

// An interpreter error prints as "ERROR: <message>", then "Stack trace:" and one line
// "  at <function> (<file>:<line>:<column>)" per call, the innermost call last. The report
// shows the message and points at the innermost call. False when the text is not of that form.
bool SplitStackTrace(std::string_view text, Formatted& f) {
  constexpr std::string_view kTrace = "\nStack trace:\n";
  size_t start = text.find(kTrace);
  if (start == std::string_view::npos) return false;
  std::string_view frames = Trim(text.substr(start + kTrace.size()));
  size_t lineStart = frames.rfind('\n');
  std::string_view last = Trim(lineStart == std::string_view::npos ? frames
                                                                   : frames.substr(lineStart + 1));
  size_t open = last.rfind(" (");
  if (!last.starts_with("at ") || !last.ends_with(')') || open == std::string_view::npos) {
    return false;
  }
  f.message = std::string(Trim(text.substr(0, start)));
  SplitLocationColons(last.substr(open + 2, last.size() - open - 3), f);
  return true;
}

}  // namespace

std::string FormatRuntimeError(std::string_view text) {
  std::string out = RenderSeparatorLine() + "\n";
  std::string label = RenderLabel("RUNTIME ERROR");
  constexpr std::string_view kMainPrefix = "error in main(): ";
  if (text.starts_with(kMainPrefix)) text.remove_prefix(kMainPrefix.size());
  Formatted f;
  constexpr std::string_view kAt = "runtime error at ";
  if (size_t p = text.find(kAt); p != std::string_view::npos) {
    std::string_view after = text.substr(p + kAt.size());
    size_t sep = after.find(": ");
    if (sep == std::string_view::npos) {
      f.file = "<unknown>";
      f.message = std::string(text);
    } else {
      f.message = std::string(Trim(after.substr(sep + 2)));
      SplitLocationColons(after.substr(0, sep), f);
    }
  } else if (!SplitStackTrace(text, f)) {
    f = SplitLocation(text);
  }
  out += label + " " + f.message + "\n";
  if (CompactLayout()) {
    if (!f.linecol.empty()) {
      out += "  " + f.file + ":" + f.linecol + "  " + f.message + "\n";
    } else {
      out += "  " + f.file + "  " + f.message + "\n";
    }
  } else {
    out += "  in " + term::FileHeaderStyle.Render(f.file) + ":\n";
    AppendEntry(out, f, SourceLines(f.file), false);
  }
  out += RenderSeparatorLine() + "\n";
  return out;
}

}  // namespace morvith::cli
