// The lexer. It works on bytes over the whole input held in memory; positions are computed from
// the cursor and the start of the current line, so the cursor is three integers that the parser
// can save and restore for look-ahead.
#include "syntax/lexer.h"

#include <fmt/core.h>

#include <array>
#include <climits>
#include <vector>

#include "term/trace.h"

namespace morvith::syntax {
namespace trace = term::trace;

namespace {

// Byte classes. A letter is a byte whose value, read as a code point in U+0000..U+00FF, is a
// Unicode letter.
enum : uint8_t { kLetter = 1, kDigit = 2, kHexDigit = 4 };

// Filled at compile time and indexed by byte value. Bytes not set here stay 0, so they fail all
// four tests below. Flags combine: 'a' is both letter and hex digit, '7' both digit and hex digit,
// 'g' only a letter.
constexpr auto kClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kLetter;
  t['_'] |= kLetter;  // not a letter, but starts and continues identifiers alike
  // 0xAA, 0xB5 and 0xBA are the only letters between 0x80 and 0xBF; the rest of that range stays
  // unclassed.
  t[0xAA] |= kLetter;
  t[0xB5] |= kLetter;
  t[0xBA] |= kLetter;
  for (int c = 0xC0; c <= 0xFF; ++c) {
    // 0xD7 and 0xF7 are the multiplication and division signs, the two code points in this range
    // that are not letters.
    if (c != 0xD7 && c != 0xF7) t[c] |= kLetter;
  }
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kHexDigit;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHexDigit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHexDigit;
  return t;
}();

// The unsigned parameter keeps the index within 0..255; a plain char may be negative for bytes
// from 0x80 up.
inline bool isIdentStart(unsigned char c) { return kClasses[c] & kLetter; }
inline bool isIdentPart(unsigned char c) { return kClasses[c] & (kLetter | kDigit); }
inline bool isDigit(unsigned char c) { return kClasses[c] & kDigit; }
inline bool isHexDigit(unsigned char c) { return kClasses[c] & kHexDigit; }

// The character whose code point is the byte's value, in UTF-8.
std::string byteAsChar(unsigned char c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  // The top two bits go into the first byte and the low six into the second: 0xD7 becomes 0xC3
  // 0x97.
  return std::string{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
}

}  // namespace

Lexer::Lexer(std::string input) : input_(std::move(input)) {
  auto done = trace::LogFunction("lexer.New", input_.size());
  if (trace::Enabled()) {
    trace::LogWithTimestamp("STEP", "Creating new lexer for input length: %d", input_.size());
  }
  // Lines are counted when the cursor lands on a break. Nothing has landed on the first byte yet,
  // so a leading break has to be counted here.
  if (!input_.empty() && input_[0] == '\n') moveTo(0);
  if (trace::Enabled()) {
    trace::LogWithTimestamp("STEP", "Lexer created successfully, initial char: '%c' (0x%02X)", ch(),
                            ch());
  }
}

// Sets up the cursor just as the other constructor does. The name goes into the trace and into the
// message of readMultilineString for an unclosed literal.
Lexer::Lexer(std::string input, std::string_view filename)
    : input_(std::move(input)), filename_(filename) {
  auto done = trace::LogFunction("lexer.NewWithFilename", input_.size(), filename_.view());
  if (trace::Enabled()) {
    trace::LogWithTimestamp("STEP", "Creating new lexer for file: %s, input length: %d",
                            filename_.view(),
                            input_.size());
  }
  if (!input_.empty() && input_[0] == '\n') moveTo(0);
  if (trace::Enabled()) {
    trace::LogWithTimestamp("STEP", "File lexer created successfully, initial char: '%c' (0x%02X)",
                            ch(), ch());
  }
}

// Distance from the break that opened the line: with the break at offset 10, the byte at offset 13
// is column 3 and the break itself column 0. The subtraction is done in 64 bits and then capped,
// so a huge line cannot overflow int.
int Lexer::column() const {
  int64_t c = position_ - lineStart_;
  return c > INT_MAX ? INT_MAX : static_cast<int>(c);
}

// Makes byte p current. Bytes strictly between the old cursor and p must hold no line break.
void Lexer::moveTo(int64_t p) {
  // Landing on a break counts it at once, so the break already belongs to the line it opens.
  // Calling this again for the same break would count it twice. A position at or past the end is
  // stored without reading the input.
  position_ = p;
  if (p < static_cast<int64_t>(input_.size()) && input_[static_cast<size_t>(p)] == '\n') {
    if (line_ < INT_MAX) ++line_;
    lineStart_ = p;
  }
}

void Lexer::readChar() { moveTo(position_ + 1); }

Token Lexer::NextToken() {
  // Tracing is tested once per token; the false instantiation has the trace calls compiled out.
  if (!trace::Enabled()) [[likely]]
    return scan<false>();
  return scan<true>();
}

template <bool kTrace>
Token Lexer::scan() {
  // Each comment skipped shows in the trace as one more nested NextToken call; a loop rather
  // than recursion keeps a long run of comments from deepening the stack.
  std::vector<trace::FunctionScope> scopes;
  // Closes the scopes innermost first, as returning from nested calls would; the vector's own
  // destructor promises no such order. Without tracing the vector is empty and the token just
  // passes through.
  auto finish = [&](Token tok) {
    while (!scopes.empty()) scopes.pop_back();
    return tok;
  };
  const auto size = static_cast<int64_t>(input_.size());
  const char* in = input_.data();
  for (;;) {
    if constexpr (kTrace) {
      scopes.push_back(trace::LogFunction("lexer.NextToken", line_, column()));
      trace::LogWithTimestamp("STEP", "Current character: '%c' (0x%02X) at %d:%d", ch(), ch(),
                              line_, column());
    }
    // Blanks: space, tab and carriage return; never a line break, so no line bookkeeping.
    int64_t p = position_;
    while (p < size && (in[p] == ' ' || in[p] == '\t' || in[p] == '\r')) ++p;
    // The guard matters when the cursor already rests on a line break: moving to the same place
    // would count that line again.
    if (p != position_) moveTo(p);
    if constexpr (kTrace) {
      trace::LogWithTimestamp("STEP", "After whitespace skip: '%c' (0x%02X) at %d:%d", ch(), ch(),
                              line_, column());
    }
    // Taken after the blanks and before any reader moves the cursor, so a token that spans lines
    // reports where it starts.
    const int line = line_;
    const int col = column();
    const unsigned char c = ch();

    // Has to come before readOperator, which would turn the slash into a divide token.
    if (c == '/' && (peekChar() == '/' || peekChar() == '*')) {
      if (peekChar() == '/') {
        skipLineComment();
      } else if (!skipBlockComment()) {
        return finish(make(TokenType::kIllegal, "Unterminated block comment", line, col));
      }
      // A line comment stops before its break, which the next round returns as kNewline. Breaks
      // inside a block comment are counted but give no token.
      continue;
    }
    // This reader and the three after it leave the cursor just past their token, so they return
    // without the readChar that operators need.
    if (c == '"') return finish(readString(line, col));
    if (c == '`') return finish(readMultilineString(line, col));
    if (isIdentStart(c)) return finish(readIdentifier(line, col));
    if (isDigit(c)) return finish(readNumber(line, col));

    Token tok = readOperator(c, line, col);
    // Steps off the last byte that readOperator left current. This also happens after kEof, so the
    // cursor can go beyond the input size.
    readChar();
    if constexpr (kTrace) {
      trace::LogWithTimestamp("TOKEN", "%s: %s '%s' at %d:%d", "GENERATED", TokenTypeName(tok.Type),
                              tok.Value, tok.Line, tok.Column);
    }
    return finish(std::move(tok));
  }
}

// Operators, punctuation, line breaks, end of input and single-byte ILLEGAL tokens. Leaves the
// cursor on the token's last byte.
Token Lexer::readOperator(unsigned char c, int line, int col) {
  const unsigned char next = peekChar();
  auto one = [&](TokenType t) { return make(t, std::string(1, static_cast<char>(c)), line, col); };
  auto two = [&](TokenType t) {
    std::string v{static_cast<char>(c), static_cast<char>(next)};
    // Moves onto the second byte only; the readChar in scan steps past it.
    readChar();
    return make(t, std::move(v), line, col);
  };
  // Call only once the third byte has matched, as that shows the slice of three lies within the
  // input.
  auto three = [&](TokenType t) {  // makeThreeCharToken
    std::string v(input_.data() + position_, 3);
    readChar();
    readChar();
    return make(t, std::move(v), line, col);
  };
  const unsigned char third = byteAt(position_ + 2);
  switch (c) {
    case 0:
      // Zero stands for both the end and a real NUL byte, so the position has to decide.
      if (atEnd(position_)) return make(TokenType::kEof, "", line, col);
      // A zero byte inside the text is a fault in the file, not its end.
      return make(TokenType::kIllegal, "unexpected NUL byte", line, col);
    case '\n':
      // The value is a backslash and an 'n', not a break. As moveTo has already counted it, the
      // token carries the number of the line it opens, and column 0.
      return make(TokenType::kNewline, "\\n", line, col);
    case '!':
      if (next == '=') return two(TokenType::kNeq);
      // The value is the word "not" rather than the byte read.
      return make(TokenType::kNot, "not", line, col);
    case '%':
      if (next == '=') return two(TokenType::kModuloAssign);
      return one(TokenType::kModulo);
    case '&':
      if (next == '=') return two(TokenType::kAndAssign);
      if (next == '&') return two(TokenType::kDoubleAnd);
      return one(TokenType::kBitwiseAnd);
    case '(':
      return one(TokenType::kLparen);
    case ')':
      return one(TokenType::kRparen);
    case '*':
      // Longer operators are tested first; otherwise "**=" would come out as "**" and "=".
      if (next == '*' && third == '=') return three(TokenType::kExponentAssign);
      if (next == '*') return two(TokenType::kExponent);
      if (next == '=') return two(TokenType::kMultiplyAssign);
      return one(TokenType::kMultiply);
    case '+':
      if (next == '+') return two(TokenType::kIncrement);
      if (next == '=') return two(TokenType::kPlusAssign);
      return one(TokenType::kPlus);
    case ',':
      return one(TokenType::kComma);
    case '-':
      if (next == '-') return two(TokenType::kDecrement);
      if (next == '=') return two(TokenType::kMinusAssign);
      return one(TokenType::kMinus);
    case '.':
      return one(TokenType::kDot);
    case '/':
      if (next == '=') return two(TokenType::kDivideAssign);
      return one(TokenType::kDivide);
    case ':':
      if (next == '=') return two(TokenType::kShortAssign);
      return one(TokenType::kColon);
    case ';':
      return one(TokenType::kSemicolon);
    case '<':
      if (next == '<' && third == '=') return three(TokenType::kLshiftAssign);
      if (next == '<') return two(TokenType::kLeftShift);
      // A slash right after '<' belongs to the operator, even if another slash follows: "<//"
      // starts with the token "</", not with '<' and a comment.
      if (next == '/' && third == '=') return three(TokenType::kFloorDivideAssign);
      if (next == '/') return two(TokenType::kFloorDivide);
      if (next == '=') return two(TokenType::kLte);
      return one(TokenType::kLt);
    case '=':
      if (next == '=') return two(TokenType::kEq);
      if (next == '>') return two(TokenType::kArrow);
      return one(TokenType::kAssign);
    case '>':
      if (next == '>' && third == '=') return three(TokenType::kRshiftAssign);
      if (next == '>') return two(TokenType::kRightShift);
      if (next == '=') return two(TokenType::kGte);
      return one(TokenType::kGt);
    case '[':
      return one(TokenType::kLbracket);
    case ']':
      return one(TokenType::kRbracket);
    case '^':
      if (next == '=') return two(TokenType::kXorAssign);
      return one(TokenType::kBitwiseXor);
    case '{':
      return one(TokenType::kLbrace);
    case '}':
      return one(TokenType::kRbrace);
    case '|':
      if (next == '>') return two(TokenType::kPipeForward);
      if (next == '=') return two(TokenType::kOrAssign);
      if (next == '|') return two(TokenType::kDoubleOr);
      return one(TokenType::kBitwiseOr);
    case '~':
      return one(TokenType::kBitwiseNot);
    default:
      // Only this one byte is used up, so the next call carries on right after it.
      return make(TokenType::kIllegal, byteAsChar(c), line, col);
  }
}

// From the opening quote: collects bytes up to the closing quote, resolving escapes.
Token Lexer::readString(int line, int col) {
  const auto size = static_cast<int64_t>(input_.size());
  const char* in = input_.data();
  std::string value;
  int64_t p = position_ + 1;
  // Fast path: a literal without escapes is one slice of the input.
  int64_t q = p;
  while (q < size && in[q] != '"' && in[q] != '\\' && in[q] != '\n') ++q;
  // Any other stop (escape, line break, end of input) leaves the cursor and p untouched, and the
  // loop below starts over from the first byte. In "abc" with its quote at offset 0, p is 1, q is
  // 4 and the cursor moves to 5.
  if (q < size && in[q] == '"') {
    value.assign(in + p, static_cast<size_t>(q - p));
    moveTo(q + 1);
    return make(TokenType::kString, std::move(value), line, col);
  }
  for (;;) {
    if (p >= size) {
      // With the cursor at the end, the next token is end of input, while this one keeps the
      // position of the opening quote.
      moveTo(p);
      return make(TokenType::kIllegal, "Unterminated string literal", line, col);
    }
    char b = in[p];
    if (b == '"') break;
    if (b == '\n') {
      // The break is then appended to the value like any other byte, so a string may span lines.
      moveTo(p);  // counts the line
    } else if (b == '\\') {
      // A backslash as the last byte has nothing to escape, and reading on would pass the end.
      if (p + 1 >= size) {
        moveTo(p + 1);
        return make(TokenType::kIllegal, "Unterminated string literal", line, col);
      }
      // Stepping onto the escaped byte here keeps an escaped quote away from the closing test
      // above.
      char e = in[++p];
      switch (e) {
        case 'n':
          value.push_back('\n');
          break;
        case 't':
          value.push_back('\t');
          break;
        case 'r':
          value.push_back('\r');
          break;
        case '0':
          value.push_back('\0');
          break;
        case '\\':
        case '"':
        case '\'':
          value.push_back(e);
          break;
        default:
          // Unknown escapes keep their backslash: \q yields two bytes.
          value.push_back('\\');
          value.push_back(e);
          // An escaped break skips the check at the top of the loop, so it is counted here;
          // otherwise a later moveTo would jump over it.
          if (e == '\n') moveTo(p);
      }
      ++p;
      continue;
    }
    value.push_back(b);
    ++p;
  }
  moveTo(p + 1);
  return make(TokenType::kString, std::move(value), line, col);
}

// From the opening backtick: every byte up to the next backtick, unchanged.
Token Lexer::readMultilineString(int line, int col) {
  const auto size = static_cast<int64_t>(input_.size());
  const char* in = input_.data();
  int64_t p = position_ + 1;
  const int64_t start = p;
  while (p < size && in[p] != '`') {
    // Each break is visited in turn because moveTo looks only at the byte it lands on.
    if (in[p] == '\n') moveTo(p);
    ++p;
  }
  if (p >= size) {
    moveTo(p);
    // Names the opening position, since the cursor is now at the end of the input.
    std::string msg =
        filename_.empty()
            ? fmt::format("Unterminated multiline string literal starting at line {}, column {}",
                          line, col)
            : fmt::format("Unterminated multiline string literal starting at {}:{}:{}",
                          filename_.view(), line, col);
    return make(TokenType::kIllegal, std::move(msg), line, col);
  }
  std::string value(in + start, static_cast<size_t>(p - start));
  moveTo(p + 1);
  return make(TokenType::kString, std::move(value), line, col);
}

Token Lexer::readIdentifier(int line, int col) {
  const auto size = static_cast<int64_t>(input_.size());
  const char* in = input_.data();
  const int64_t start = position_;
  // The first byte was checked by scan; from the second on, digits are allowed too, so x1 is one
  // word.
  int64_t p = start + 1;
  while (p < size && isIdentPart(static_cast<unsigned char>(in[p]))) ++p;
  std::string_view word(in + start, static_cast<size_t>(p - start));
  moveTo(p);
  // The whole word decides the type through LookupIdent, so a keyword is not split off a longer
  // name.
  return make(LookupIdent(word), std::string(word), line, col);
}

Token Lexer::readNumber(int line, int col) {
  const auto size = static_cast<int64_t>(input_.size());
  const char* in = input_.data();
  const int64_t start = position_;
  int64_t p = start;
  TokenType type = TokenType::kNumber;
  // Hex digits are taken only after this prefix, and the hex branch takes no fraction: 0x1.5 gives
  // 0x1, a dot and 5.
  if (in[p] == '0' && p + 1 < size && (in[p + 1] == 'x' || in[p + 1] == 'X')) {
    p += 2;
    while (p < size && isHexDigit(static_cast<unsigned char>(in[p]))) ++p;
  } else {
    while (p < size && isDigit(static_cast<unsigned char>(in[p]))) ++p;
    // The dot joins the number only if a digit follows. So 1.x is a number, a dot and a name, and
    // 1.2.3 is the float 1.2, a dot and 3.
    if (p + 1 < size && in[p] == '.' && isDigit(static_cast<unsigned char>(in[p + 1]))) {
      type = TokenType::kFloat;
      p += 1;
      while (p < size && isDigit(static_cast<unsigned char>(in[p]))) ++p;
    }
  }
  // The source spelling is kept, prefix included; nothing is converted, so a long literal cannot
  // overflow here.
  std::string value(in + start, static_cast<size_t>(p - start));
  moveTo(p);
  return make(type, std::move(value), line, col);
}

// From the first slash: up to, not including, the next line break or the end of input.
void Lexer::skipLineComment() {
  const auto size = static_cast<int64_t>(input_.size());
  const char* in = input_.data();
  int64_t p = position_ + 2;
  while (p < size && in[p] != '\n') ++p;
  // Landing on the break counts the new line before scan turns it into a token.
  moveTo(p);
}

// From the opening slash: through the closing "*/". False when the input ends first.
bool Lexer::skipBlockComment() {
  const auto size = static_cast<int64_t>(input_.size());
  const char* in = input_.data();
  int64_t p = position_ + 2;
  for (;;) {
    if (p >= size) {
      moveTo(p);
      return false;
    }
    // The first closing pair ends the comment, as comments do not nest.
    if (in[p] == '*' && p + 1 < size && in[p + 1] == '/') break;
    if (in[p] == '\n') moveTo(p);
    ++p;
  }
  moveTo(p + 2);
  return true;
}

}  // namespace morvith::syntax
