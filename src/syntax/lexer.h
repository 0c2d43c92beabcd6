// The lexer: turns Morvith source text into tokens, one per NextToken call. It never fails;
// every problem becomes an ILLEGAL token whose value says what went wrong.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "syntax/token.h"

namespace morvith::syntax {

class Lexer {
 public:
  // The cursor: restoring a snapshot taken between two NextToken calls rewinds the lexer
  // exactly (the parser's look-ahead relies on this).
  struct Snapshot {
    int64_t position = 0;   // index of the current byte (may run past the end)
    int64_t lineStart = 0;  // index of the line break that began the current line, -1 on line 1
    int line = 1;
  };

  // A lexer whose tokens carry no file name.
  explicit Lexer(std::string input);
  // A lexer whose tokens all carry `filename` (interned, see InternFilename).
  Lexer(std::string input, std::string_view filename);

  static Lexer New(std::string input) { return Lexer(std::move(input)); }
  static Lexer NewWithFilename(std::string input, std::string_view filename) {
    return Lexer(std::move(input), filename);
  }

  // The next token; after the end of input, EOF tokens forever.
  Token NextToken();

  Snapshot snapshot() const { return {position_, lineStart_, line_}; }
  void rewind(const Snapshot& s) {
    position_ = s.position;
    lineStart_ = s.lineStart;
    line_ = s.line;
  }

  std::string_view input() const { return input_; }
  std::string_view filename() const { return filename_; }
  FileName file() const { return filename_; }

 private:
  unsigned char byteAt(int64_t i) const {
    return i >= 0 && i < static_cast<int64_t>(input_.size())
               ? static_cast<unsigned char>(input_[static_cast<size_t>(i)])
               : 0;
  }
  bool atEnd(int64_t i) const { return i >= static_cast<int64_t>(input_.size()); }
  unsigned char ch() const { return byteAt(position_); }
  unsigned char peekChar() const { return byteAt(position_ + 1); }
  int column() const;
  void readChar();
  template <bool kTrace>
  Token scan();
  void moveTo(int64_t p);
  Token readOperator(unsigned char c, int line, int col);
  Token readString(int line, int col);
  Token readMultilineString(int line, int col);
  Token readIdentifier(int line, int col);
  Token readNumber(int line, int col);
  // Returns false when the comment runs to the end of input unterminated.
  bool skipBlockComment();
  void skipLineComment();
  Token make(TokenType type, std::string value, int line, int col) const {
    return Token{type, std::move(value), line, col, filename_};
  }

  std::string input_;
  FileName filename_;
  int64_t position_ = 0;
  int64_t lineStart_ = -1;
  int line_ = 1;
};

}  // namespace morvith::syntax
