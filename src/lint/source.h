// One source text as the rules and the formatter see it: its lines, the lexer's tokens with the
// byte spans they cover, and for each line a code view in which the insides of string literals
// and all comments are masked, so that text-based heuristics never mistake a literal's or a
// comment's characters for code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/token.h"

namespace morvith::lint {

// What a byte of the text belongs to.
enum class ByteClass : uint8_t { kCode, kLiteral, kComment };

enum class LineKind : uint8_t {
  kBlank,         // nothing but white space
  kLineComment,   // begins with a "//" comment
  kBlockComment,  // begins with a "/*" comment, or lies inside one
  kCode,          // anything else, lines inside a multi-line literal included
};

// Masks of the code view: a literal's inside and a comment's bytes.
inline constexpr char kLiteralFill = '\x01';
inline constexpr char kCommentFill = '\x02';

// The fields of a token that the rules read, without copies of the text: Value is the text as
// written, or the lexer's description for an ILLEGAL token.
struct LexToken {
  syntax::TokenType Type = syntax::TokenType::kIllegal;
  int Line = 0;
  int Column = 0;
  std::string_view Value;
};

struct TokenSpan {
  LexToken token;    // Value is the text as written but for ILLEGAL tokens
  size_t begin = 0;  // byte offsets of the token's text, quotes included
  size_t end = 0;
};

// A comment as the lexer skipped it; `end` is past its last byte.
struct CommentSpan {
  size_t begin = 0;
  size_t end = 0;
  bool block = false;       // "/*" rather than "//"
  bool terminated = false;  // a block comment that ends with "*/"
};

// The lexer's tokens over a text, one at a time, each with the bytes it covers.
class TokenWalker {
 public:
  TokenWalker(std::string text, std::string_view filename);
  // The next token and the offsets of its text (quotes included); false once EOF was given.
  bool Next(syntax::Token& token, size_t& begin, size_t& end);
  // The text walked (the lexer's own copy).
  std::string_view text() const { return lexer_.input(); }

 private:
  syntax::Lexer lexer_;
  // Offsets of the line feeds: the lexer's line N starts after the (N-1)th one, and a token's
  // column counts from that line feed.
  std::vector<size_t> breaks_;
  size_t prevEnd_ = 0;
  bool done_ = false;
};

struct ParsedSource {
  std::unique_ptr<syntax::Program> program;
  std::vector<std::string> errors;
};

class SourceFile {
 public:
  SourceFile(std::string content, std::string filename);
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  const std::string& content() const { return content_; }
  const std::string& filename() const { return filename_; }

  // Lines split at every line feed (a text ending with one has a final empty line); a carriage
  // return before a line feed stays in its line.
  size_t lineCount() const { return lines_.size(); }
  std::string_view line(size_t i) const;
  size_t lineBegin(size_t i) const { return lines_[i].begin; }
  // The line with literal insides as kLiteralFill and comment bytes as kCommentFill; same length
  // and columns as the line.
  std::string_view code(size_t i) const;
  // The code view of the whole text.
  std::string_view codeText() const { return code_; }
  LineKind kind(size_t i) const { return lines_[i].kind; }
  bool isComment(size_t i) const {
    return lines_[i].kind == LineKind::kLineComment || lines_[i].kind == LineKind::kBlockComment;
  }
  bool isBlank(size_t i) const { return lines_[i].kind == LineKind::kBlank; }
  // The line break before the line belongs to a literal or a comment.
  bool startsInLiteral(size_t i) const { return lines_[i].startsInLiteral; }
  bool startsInComment(size_t i) const { return lines_[i].startsInComment; }
  // The line break that ends the line belongs to a literal.
  bool endsInLiteral(size_t i) const { return lines_[i].endsInLiteral; }
  ByteClass classAt(size_t offset) const {
    return offset < classes_.size() ? classes_[offset] : ByteClass::kCode;
  }

  // Every token in order, up to and including the first EOF.
  const std::vector<TokenSpan>& tokens() const { return tokens_; }
  // Every comment in order.
  const std::vector<CommentSpan>& comments() const { return comments_; }

  // The parser's program and messages, made on first use.
  const ParsedSource& parsed() const;

 private:
  struct LineInfo {
    size_t begin = 0;
    size_t end = 0;  // the line feed's offset, or the end of the text
    LineKind kind = LineKind::kBlank;
    bool startsInLiteral = false;
    bool startsInComment = false;
    bool endsInLiteral = false;
  };

  void lex();
  void classifyLines();

  std::string content_;
  std::string filename_;
  std::vector<LineInfo> lines_;
  std::vector<TokenSpan> tokens_;
  std::deque<std::string> illegalValues_;  // the descriptions of ILLEGAL tokens
  std::vector<CommentSpan> comments_;
  std::vector<ByteClass> classes_;
  std::string code_;
  mutable std::unique_ptr<ParsedSource> parsed_;
};

// Trims white space and masked comment bytes from both ends of a code view.
std::string_view TrimCode(std::string_view code);
// The raw line without its comment bytes (code and literals kept), trimmed.
std::string StripComments(std::string_view line, std::string_view code);

}  // namespace morvith::lint
