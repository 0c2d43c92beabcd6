/*
 * Splits a source text into lines, tokens and comments, and records for every byte whether it is
 * code, literal or comment. The SourceFile constructor finds the line bounds, then lex() walks the
 * tokens through TokenWalker and marks the bytes, and classifyLines() derives the kind of each
 * line from those marks, so the order of these steps matters. A second text of equal length, with
 * literals and comments overwritten, lets callers search code by the same offsets. The syntax tree
 * is built separately, at the first call of parsed().
 */
#include "lint/source.h"

#include "base/unicode.h"
#include "base/utf8.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::lint {

namespace {

bool startsWith(std::string_view s, size_t at, std::string_view prefix) {
  // The length test comes first because compare() throws when the start lies beyond the end.
  return s.size() >= at + prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

}  // namespace

TokenWalker::TokenWalker(std::string text, std::string_view filename)
    : lexer_(std::move(text), filename) {
  // The text has been moved into the lexer, so the line breaks are collected from the lexer's
  // copy.
  std::string_view t = lexer_.input();
  for (size_t i = t.find('\n'); i != std::string_view::npos; i = t.find('\n', i + 1)) {
    breaks_.push_back(i);
  }
}

// Turns the lexer's line and column, both from 1, into byte offsets. The EOF token is still handed
// out once; the call after it returns false.
bool TokenWalker::Next(syntax::Token& token, size_t& begin, size_t& end) {
  if (done_) return false;
  token = lexer_.NextToken();
  const size_t size = lexer_.input().size();
  int64_t lineStart = -1;
  if (token.Line > 1 && static_cast<size_t>(token.Line - 2) < breaks_.size()) {
    lineStart = static_cast<int64_t>(breaks_[static_cast<size_t>(token.Line - 2)]);
  }
  int64_t from = lineStart + token.Column;
  // A start before the previous token's end is moved up to it, which keeps the spans in order and
  // free of overlap.
  if (from < static_cast<int64_t>(prevEnd_)) from = static_cast<int64_t>(prevEnd_);
  begin = std::min(static_cast<size_t>(from), size);
  end = std::min(static_cast<size_t>(lexer_.snapshot().position), size);
  if (end < begin) end = begin;
  prevEnd_ = std::max(prevEnd_, end);
  done_ = token.Type == syntax::TokenType::kEof;
  return true;
}

SourceFile::SourceFile(std::string content, std::string filename)
    : content_(std::move(content)), filename_(std::move(filename)) {
  size_t begin = 0;
  for (;;) {
    // A text ending in a line break gets a last, empty line, and an empty text has one line.
    // info.end is the offset of the break itself, which classifyLines() looks up later.
    size_t nl = content_.find('\n', begin);
    LineInfo info;
    info.begin = begin;
    info.end = nl == std::string::npos ? content_.size() : nl;
    lines_.push_back(info);
    if (nl == std::string::npos) break;
    begin = nl + 1;
  }
  lex();
  classifyLines();
}

std::string_view SourceFile::line(size_t i) const {
  return std::string_view(content_).substr(lines_[i].begin, lines_[i].end - lines_[i].begin);
}

std::string_view SourceFile::code(size_t i) const {
  return std::string_view(code_).substr(lines_[i].begin, lines_[i].end - lines_[i].begin);
}

void SourceFile::lex() {
  classes_.assign(content_.size(), ByteClass::kCode);
  auto mark = [this](size_t from, size_t to, ByteClass c) {
    to = std::min(to, classes_.size());
    for (size_t p = from; p < to; ++p) classes_[p] = c;
  };
  // Comments live in the gaps between tokens, together with blanks.
  auto markGap = [&](size_t from, size_t to) {
    // The gap holds no tokens, so a slash pair found here cannot belong to a literal.
    size_t p = from;
    while (p < to) {
      p = content_.find('/', p);  // every comment starts with one
      if (p == std::string::npos || p >= to) break;
      if (startsWith(content_, p, "//")) {
        size_t e = content_.find('\n', p);
        if (e == std::string::npos || e > to) e = to;
        mark(p, e, ByteClass::kComment);
        comments_.push_back({p, e, false, false});
        p = e;
      } else if (startsWith(content_, p, "/*")) {
        size_t e = content_.find("*/", p + 2);
        bool closed = e != std::string::npos && e + 2 <= to;
        e = closed ? e + 2 : to;
        mark(p, e, ByteClass::kComment);
        comments_.push_back({p, e, true, closed});
        p = e;
      } else {
        ++p;
      }
    }
  };

  TokenWalker walker(content_, filename_);
  // Roughly one token per four bytes of ordinary code; growing past that is rare.
  tokens_.reserve(content_.size() / 4 + 16);
  size_t prevEnd = 0;
  syntax::Token tok;
  TokenSpan span;
  while (walker.Next(tok, span.begin, span.end)) {
    const std::string_view text =
        std::string_view(content_).substr(span.begin, span.end - span.begin);
    markGap(prevEnd, span.begin);
    const auto type = tok.Type;
    if (type == syntax::TokenType::kString) {
      // The delimiters stay code and only the inside is marked: a four-byte token "ab" with its
      // quotes marks two bytes. The size test keeps the end from falling before the start.
      if (span.end - span.begin >= 2) mark(span.begin + 1, span.end - 1, ByteClass::kLiteral);
    } else if (type == syntax::TokenType::kIllegal) {
      // An unterminated comment is one token to the end of the text: like a literal, it is
      // opaque, and no line inside it is code or comment to fix.
      if (tok.Value == "Unterminated block comment") {
        mark(span.begin, span.end, ByteClass::kLiteral);
      } else if (tok.Value == "Unterminated string literal" ||
                 tok.Value.starts_with("Unterminated multiline string literal")) {
        // Leaves the first byte, the opening delimiter, as code.
        mark(span.begin + 1, span.end, ByteClass::kLiteral);
      }
    }
    prevEnd = std::max(prevEnd, span.end);
    span.token.Type = type;
    span.token.Line = tok.Line;
    span.token.Column = tok.Column;
    if (type == syntax::TokenType::kIllegal) {
      // The value of an illegal token is the lexer's message and not a piece of the source, so it
      // needs storage of its own.
      illegalValues_.push_back(std::move(tok.Value));
      span.token.Value = illegalValues_.back();
    } else {
      span.token.Value = text;
    }
    // Growing by half, not double: a large text has many tokens, and the old and the new
    // storage are both held while they are copied.
    if (tokens_.size() == tokens_.capacity()) tokens_.reserve(tokens_.size() + tokens_.size() / 2);
    tokens_.push_back(span);
  }
  markGap(prevEnd, content_.size());

  // Bytes are replaced one for one, so the offsets in lines_ fit both texts. Line breaks inside
  // literals and block comments are overwritten too, which is why lines are cut by offset and not
  // by searching this text.
  code_ = content_;
  for (size_t p = 0; p < code_.size(); ++p) {
    if (classes_[p] == ByteClass::kLiteral) code_[p] = kLiteralFill;
    if (classes_[p] == ByteClass::kComment) code_[p] = kCommentFill;
  }
}

void SourceFile::classifyLines() {
  for (size_t i = 0; i < lines_.size(); ++i) {
    LineInfo& info = lines_[i];
    if (i > 0) {
      // The class of the break before a line tells what the line starts in. A break inside a block
      // comment is marked as comment, while the marking of a "//" comment stops before its break,
      // so the next line starts as code.
      ByteClass before = classAt(lines_[i - 1].end);
      info.startsInLiteral = before == ByteClass::kLiteral;
      info.startsInComment = before == ByteClass::kComment;
    }
    if (info.end < content_.size()) info.endsInLiteral = classAt(info.end) == ByteClass::kLiteral;
    std::string_view text = line(i);
    // Tested before blankness, so that an empty line inside a multi-line string counts as code and
    // not as a blank line.
    if (info.startsInLiteral) {
      info.kind = LineKind::kCode;
      continue;
    }
    // A line inside a block comment is part of the comment, even when it is empty.
    if (info.startsInComment) {
      info.kind = LineKind::kBlockComment;
      continue;
    }
    std::string_view trimmed = base::TrimSpace(text);
    if (trimmed.empty()) {
      info.kind = LineKind::kBlank;
      continue;
    }
    // The trimmed view points into the line, so the pointer difference is the number of leading
    // blanks. The first byte after them decides the kind of the whole line.
    size_t first = info.begin + static_cast<size_t>(trimmed.data() - text.data());
    if (classAt(first) == ByteClass::kComment) {
      info.kind =
          startsWith(content_, first, "//") ? LineKind::kLineComment : LineKind::kBlockComment;
    } else {
      info.kind = LineKind::kCode;
    }
  }
}

const ParsedSource& SourceFile::parsed() const {
  // Parses at the first call and keeps the result, together with the parse errors, for later ones;
  // the returned reference belongs to this object.
  if (!parsed_) {
    auto out = std::make_unique<ParsedSource>();
    syntax::Lexer lexer(content_, filename_);
    syntax::Parser parser(lexer);
    out->program = parser.ParseProgram();
    out->errors = parser.Errors();
    parsed_ = std::move(out);
  }
  return *parsed_;
}

// Repeats until a pass removes nothing, since taking off comment fill can expose blanks and the
// reverse. With # for the fill, " ## x # " becomes " x " after one pass and "x" after the next;
// fill between pieces of code stays.
std::string_view TrimCode(std::string_view code) {
  for (;;) {
    std::string_view t = base::TrimSpace(code);
    size_t a = 0, b = t.size();
    while (a < b && t[a] == kCommentFill) ++a;
    while (b > a && t[b - 1] == kCommentFill) --b;
    t = t.substr(a, b - a);
    if (t.size() == code.size()) return t;
    code = t;
  }
}

std::string StripComments(std::string_view line, std::string_view code) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size() && i < code.size(); ++i) {
    if (code[i] != kCommentFill) out += line[i];
  }
  return std::string(base::TrimSpace(out));
}

}  // namespace morvith::lint
