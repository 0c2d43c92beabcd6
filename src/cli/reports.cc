/*
 * Turns syntax, type and runtime failures into text that goes out piece by piece through a sink.
 * Syntax and type errors are first sorted into groups by file. Their entries are then built one at
 * a time, given a hint by matching phrases in the message, and written with an excerpt from the
 * source. A runtime error is a single entry whose location is dug out of the error text, by trying
 * several forms in turn. The Format functions run the same printers with a sink that appends to a
 * string.
 */
#include "cli/reports.h"

#include <algorithm>
#include <cstdlib>

#include "base/file.h"
#include "check/type_error.h"
#include "term/styles.h"

namespace morvith::cli {
namespace {

// The result is a view into `s`, so it lives no longer than the text behind it. For " ab " the
// first kept index is 1 and the last is 2, giving a length of 2 - 1 + 1 = 2. Text of blanks alone
// gives an empty view.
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
  // The index moves past either sign, while only '-' sets the flag, so "+12" reads as 12 and "-12"
  // as -12.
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

// Only ASCII letters change. The bytes of a multi-byte UTF-8 character pass through untouched, and
// the locale plays no part.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value must match exactly, case included. Unset or with another value, the variable leaves
// the full layout with excerpts and hints in place.
bool CompactLayout() {
  const char* v = std::getenv("MORVITH_ERRORS");
  return v && std::string_view(v) == "compact";
}

// A file's text and where its lines start, for the excerpts; CR LF ends a line like LF.
class SourceLines {
 public:
  explicit SourceLines(const std::string& file) {
    // The placeholder name stands for a missing location and must not be opened as a file. Here,
    // and when the read fails, `starts_` stays empty, so size() is 0 and WriteEntry quotes
    // nothing.
    if (file == "<unknown>") return;
    auto text = base::ReadFile(file);
    if (!text) return;
    text_ = std::move(*text);
    starts_.push_back(0);
    for (size_t i = text_.find('\n'); i != std::string::npos; i = text_.find('\n', i + 1)) {
      // A line feed at the very end still opens one more, empty line: "a\nb\n" gives the starts 0,
      // 2 and 4. An error reported at the end of the input can thus still find its line.
      starts_.push_back(i + 1);
    }
  }
  size_t size() const { return starts_.size(); }
  // Line n, counted from 0.
  std::string_view line(size_t n) const {
    // The caller must keep n below size(), since the index is not checked here. The returned view
    // points into `text_` and is valid only while this object lives.
    size_t b = starts_[n];
    // The next start minus one is the position of the line feed, which stays out of the view. The
    // last line has no following start and runs to the end of the text.
    size_t e = n + 1 < starts_.size() ? starts_[n + 1] - 1 : text_.size();
    if (e > b && n + 1 < starts_.size() && text_[e - 1] == '\r') --e;
    return std::string_view(text_).substr(b, e - b);
  }

 private:
  std::string text_;
  std::vector<size_t> starts_;
};

// Longer source lines are quoted as a window around the column, longer messages cut: a line of a
// generated file can be megabytes long, and thousands of entries may quote it.
constexpr size_t kMaxQuoted = 160;
constexpr size_t kMaxMessage = 4096;

// True for bytes of the form 10xxxxxx, which continue a UTF-8 character. Cuts are moved off such
// bytes so that no character is split.
bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Returns `message` itself when it fits, and otherwise a view of the shortened copy in `room`. The
// caller therefore has to keep `room` alive and unchanged until the result has been written. A cut
// message has at most 4096 bytes of the original plus the four of " ...".
std::string_view Bounded(std::string_view message, std::string& room) {
  if (message.size() <= kMaxMessage) return message;
  size_t end = kMaxMessage;
  while (end > 0 && Continuation(message[end])) --end;
  room.assign(message.substr(0, end));
  room += " ...";
  return room;
}

// `lines` must hold the text of the file that `e` points to, because only the line number is
// looked up in it. The compact form ends after a single line and leaves out both excerpt and hint.
void WriteEntry(const ReportSink& out, const Formatted& e, const SourceLines& lines, bool compact) {
  std::string room;
  std::string_view message = Bounded(e.message, room);
  if (compact) {
    out("    ");
    out(e.file);
    if (!e.linecol.empty()) {
      out(":");
      out(e.linecol);
    }
    out("  ");
    out(message);
    out("\n");
    return;
  }
  out("    ");
  out(term::BulletStyle.Render("•"));
  out(" ");
  if (!e.linecol.empty()) {
    out(term::LineColStyle.Render(e.linecol));
    out("  ");
  }
  out(message);
  out("\n");
  // Line numbers count from 1, and 0 means that none is known. The upper bound also covers a file
  // that could not be read and a line past the end of the file; the entry then goes without an
  // excerpt.
  if (e.lineNum >= 1 && static_cast<size_t>(e.lineNum) <= lines.size()) {
    std::string_view text = lines.line(static_cast<size_t>(e.lineNum - 1));
    // Columns count from 1 and the caret offset from 0. A column of 0 puts the window at the start
    // of the line, and no caret is drawn below.
    size_t caretAt = e.colNum >= 1 ? static_cast<size_t>(e.colNum - 1) : 0;
    std::string quoted;
    if (text.size() <= kMaxQuoted) {
      quoted = text;
    } else {
      // The window starts 80 bytes before the caret where there is room. For column 301 of a
      // 1000-byte line, `caretAt` is 300 and the window covers bytes 220 to 380, if no character
      // boundary shifts it.
      size_t begin = caretAt > kMaxQuoted / 2 ? caretAt - kMaxQuoted / 2 : 0;
      // A column far beyond the end of the line would start the window outside the text, so the
      // last 160 bytes are quoted instead.
      if (begin > text.size()) begin = text.size() > kMaxQuoted ? text.size() - kMaxQuoted : 0;
      while (begin > 0 && begin < text.size() && Continuation(text[begin])) --begin;
      size_t end = std::min(text.size(), begin + kMaxQuoted);
      while (end < text.size() && Continuation(text[end])) --end;
      if (begin > 0) quoted = "...";
      quoted += text.substr(begin, end - begin);
      if (end < text.size()) quoted += "...";
      // The caret offset becomes relative to the window, plus 3 for the leading dots. In the
      // example with column 301 that is 300 - 220 + 3 = 83. A window that starts at 0 has no
      // leading dots and leaves the offset as it was.
      caretAt = caretAt - begin + (begin > 0 ? 3 : 0);
    }
    out("      | ");
    out(term::SourceLineStyle.Render(quoted));
    out("\n");
    if (e.colNum >= 1) {
      std::string caret(caretAt, ' ');
      caret += "^";
      out("      | ");
      out(term::CaretStyle.Render(caret));
      out("\n");
    }
  }
  if (!e.hint.empty()) {
    out("      ");
    out(term::HintStyle.Render(e.hint));
    out("\n");
  }
}

// Writes the entries grouped by file, the groups in byte order of their names and the entries of
// a group in their order; `files[i]` names the group of entry i and `entry(i)` makes it.
void WriteGroups(const ReportSink& out, const std::vector<std::string_view>& files,
                 const std::function<Formatted(size_t)>& entry, bool separatorBeforeEach) {
  bool compact = CompactLayout();
  // Indices are sorted rather than entries, so the entries need not exist yet. `entry` is called
  // only when its turn to be written comes.
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort has to be stable, as it compares file names alone: entries of one file would
  // otherwise lose the order in which they were reported.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return files[a] < files[b]; });
  // The inner loop advances `k`. Its first test compares a name with itself and so holds, which
  // means that each round consumes at least one entry and the outer loop ends.
  for (size_t k = 0; k < order.size();) {
    std::string_view file = files[order[k]];
    if (separatorBeforeEach) {
      out(RenderSeparatorLine());
      out("\n");
    }
    out("  in ");
    out(term::FileHeaderStyle.Render(file));
    out(":\n");
    // The file is read once per group and released before the next group starts, so at most one
    // source text is held at a time.
    SourceLines lines{std::string(file)};
    for (; k < order.size() && files[order[k]] == file; ++k) {
      WriteEntry(out, entry(order[k]), lines, compact);
    }
  }
}

// The file a located message points to, as SplitLocation finds it, without copying it.
std::string_view FileOf(std::string_view text) {
  size_t at = text.rfind(" at ");
  if (at == std::string_view::npos) return "<unknown>";
  std::string_view location = Trim(text.substr(at + 4));
  // Drops up to two trailing ":number" parts, so "a:3:7" gives "a" and "a:3" gives "a" too. This
  // must agree with SplitLocationColons, or an entry would be listed under one file and quoted
  // from another.
  for (int i = 0; i < 2; ++i) {
    size_t c = location.rfind(':');
    if (c == std::string_view::npos) break;
    location = location.substr(0, c);
  }
  return location;
}

// The sink refers to the local `text`, so `print` must finish with it before returning and must
// not keep it.
std::string Collect(const std::function<void(const ReportSink&)>& print) {
  std::string text;
  print([&](std::string_view piece) { text += piece; });
  return text;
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
  // The last " at " is taken because the message may contain the words itself: "bad token at start
  // at a:3:7" keeps "bad token at start" as its message.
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
  // The needles are written in lower case, so the message has to be lowered before the search. The
  // first needle found decides the hint.
  std::string lower = Lower(message);
  for (const auto& [needle, hint] : kHints) {
    if (Contains(lower, needle)) return std::string(hint);
  }
  return "";
}

// Tests run from narrow to broad and the first match wins, so their order matters. "cannot assign
// any to int" also satisfies the second test and would lose its advice on casting if the two were
// swapped.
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
  // The pair "expected" and "got" is a loose match: "expected int, got string" receives this hint
  // without mentioning a number of arguments.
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
  // An empty NO_COLOR counts as unset, so the label stays styled.
  if (nc && *nc) return std::string(word);
  return term::ErrorLabelStyle.Render(word);
}

std::string RenderSeparatorLine() {
  std::string line;
  for (int i = 0; i < 60; ++i) line += "\u2500";
  return term::SeparatorStyle.Render(line);
}

void PrintParserErrors(const ReportSink& out, const std::vector<std::string>& messages) {
  out(RenderSeparatorLine() + "\n");
  out(RenderLabel("SYNTAX ERROR") + " " + std::to_string(messages.size()) +
      " error(s) while parsing:\n");
  // The views point into `messages`, or at a constant for a message without a location, so nothing
  // is copied for the grouping. The message is split in full only when its entry is written.
  std::vector<std::string_view> files;
  files.reserve(messages.size());
  for (const std::string& m : messages) files.push_back(FileOf(m));
  WriteGroups(
      out, files,
      [&](size_t i) {
        Formatted f = SplitLocation(messages[i]);
        f.hint = SyntaxHint(f.message);
        return f;
      },
      /*separatorBeforeEach=*/true);
  out(RenderSeparatorLine() + "\n");
}

void PrintTypeErrors(const ReportSink& out, const std::vector<check::TypeError>& errors) {
  out(RenderSeparatorLine() + "\n");
  out(RenderLabel("TYPE ERROR") + " " + std::to_string(errors.size()) +
      " error(s) during type checking:\n");
  std::vector<std::string_view> files;
  files.reserve(errors.size());
  for (const check::TypeError& te : errors) {
    const auto& name = te.Position.Filename;
    // This name has to equal the one the entry gets below, since the group name decides which
    // source text is loaded for the excerpt.
    files.push_back(name.empty() ? std::string_view("<unknown>") : std::string_view(name));
  }
  WriteGroups(
      out, files,
      [&](size_t i) {
        const check::TypeError& te = errors[i];
        Formatted f;
        std::string text = te.Error();
        const auto& pos = te.Position;
        if (!pos.Filename.empty()) {
          f.file = std::string(pos.Filename);
          f.lineNum = pos.Line;
          f.colNum = pos.Column;
          f.linecol = std::to_string(pos.Line) + ":" + std::to_string(pos.Column);
          // The error text may already start with its own position. That prefix is removed because
          // the group header and the entry show it: "a:3:7: bad value" becomes "bad value". Text
          // that starts differently is kept whole.
          std::string prefix = f.file + ":" + f.linecol + ": ";
          f.message = text.starts_with(prefix) ? text.substr(prefix.size()) : std::move(text);
        } else {
          f.file = "<unknown>";
          f.message = std::move(text);
        }
        f.hint = TypeHint(f.message);
        return f;
      },
      /*separatorBeforeEach=*/false);
  out(RenderSeparatorLine() + "\n");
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
  // `f` is written only after these checks, so a false result leaves it as it was and the caller
  // can try another form.
  if (!last.starts_with("at ") || !last.ends_with(')') || open == std::string_view::npos) {
    return false;
  }
  f.message = std::string(Trim(text.substr(0, start)));
  // The 3 accounts for " (" and the closing ")". In "at f (a:3:7)" the size is 12 and `open` is 4,
  // so 12 - 4 - 3 = 5 characters from index 6 give "a:3:7".
  SplitLocationColons(last.substr(open + 2, last.size() - open - 3), f);
  return true;
}

}  // namespace

// Three forms are tried in order: "runtime error at <location>: <message>", a stack trace, and
// last a message ending in " at <location>". The message appears twice, beside the label and again
// in the entry.
void PrintRuntimeError(const ReportSink& out, std::string_view text) {
  out(RenderSeparatorLine() + "\n");
  std::string label = RenderLabel("RUNTIME ERROR");
  constexpr std::string_view kMainPrefix = "error in main(): ";
  if (text.starts_with(kMainPrefix)) text.remove_prefix(kMainPrefix.size());
  Formatted f;
  constexpr std::string_view kAt = "runtime error at ";
  if (size_t p = text.find(kAt); p != std::string_view::npos) {
    std::string_view after = text.substr(p + kAt.size());
    // The first colon followed by a space ends the location, because the colons inside it are
    // followed directly by digits: "a:3:7: bad index" splits into "a:3:7" and "bad index".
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
  std::string room;
  out(label + " ");
  out(Bounded(f.message, room));
  out("\n");
  if (CompactLayout()) {
    out("  ");
    out(f.file);
    if (!f.linecol.empty()) {
      out(":");
      out(f.linecol);
    }
    out("  ");
    // `room` can be reused because the earlier view into it has already been written out.
    out(Bounded(f.message, room));
    out("\n");
  } else {
    out("  in " + term::FileHeaderStyle.Render(f.file) + ":\n");
    // The temporary SourceLines lives until the call returns, which covers the views WriteEntry
    // takes from it.
    WriteEntry(out, f, SourceLines(f.file), false);
  }
  out(RenderSeparatorLine() + "\n");
}

std::string FormatParserErrors(const std::vector<std::string>& messages) {
  return Collect([&](const ReportSink& out) { PrintParserErrors(out, messages); });
}

std::string FormatTypeErrors(const std::vector<check::TypeError>& errors) {
  return Collect([&](const ReportSink& out) { PrintTypeErrors(out, errors); });
}

std::string FormatRuntimeError(std::string_view text) {
  return Collect([&](const ReportSink& out) { PrintRuntimeError(out, text); });
}

}  // namespace morvith::cli
