// Quoting and unquoting of string and rune literals with Go's escapes.
#include <string>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace morvith::base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

char lower(char c) { return static_cast<char>(c | 0x20); }

}  // namespace

namespace {

// Decides which runes stay literal: printable ones, printable ASCII ones, or graphic ones.
enum class QuoteMode { kPrint, kAscii, kGraphic };

void appendEscapedRune(std::string& out, char32_t r, char quote, QuoteMode mode) {
  // Tested before the literal check, because the quote and the backslash are printable and would
  // otherwise be copied bare. The other kind of quote needs no escape.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  bool literal = mode == QuoteMode::kAscii   ? (r < 0x80 && IsPrint(r))
                 : mode == QuoteMode::kPrint ? IsPrint(r)
                                             : IsGraphic(r);
  if (literal) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out += kLowerHex[(r >> 4) & 15];
    out += kLowerHex[r & 15];
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  int digits = r < 0x10000 ? 4 : 8;
  out += r < 0x10000 ? "\\u" : "\\U";
  for (int s = (digits - 1) * 4; s >= 0; s -= 4) out += kLowerHex[(r >> s) & 15];
}

void appendQuoted(std::string& out, std::string_view s, char quote, QuoteMode mode) {
  out.reserve(out.size() + s.size() + 2);
  out += quote;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // Plain ASCII is the common case and skips decoding; DEL, the quote and the backslash take the
    // slow path.
    if (c >= 0x20 && c < 0x7F && c != static_cast<unsigned char>(quote) && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    // Size 1 tells an invalid byte from a properly encoded kRuneError, which is longer. The byte
    // itself is kept, so 0xFF is written as \xff.
    if (d.size == 1 && d.rune == kRuneError) {
      out += "\\x";
      out += kLowerHex[c >> 4];
      out += kLowerHex[c & 15];
      ++i;
      continue;
    }
    appendEscapedRune(out, d.rune, quote, mode);
    i += static_cast<size_t>(d.size);
  }
  out += quote;
}

// An invalid rune is replaced before quoting, so the result still holds exactly one rune.
std::string quoteRuneWith(char32_t r, QuoteMode mode) {
  if (!ValidRune(r)) r = kRuneError;
  std::string out = "'";
  appendEscapedRune(out, r, '\'', mode);
  out += '\'';
  return out;
}

}  // namespace

void AppendQuote(std::string& out, std::string_view s) {
  appendQuoted(out, s, '"', QuoteMode::kPrint);
}
void AppendQuoteToASCII(std::string& out, std::string_view s) {
  appendQuoted(out, s, '"', QuoteMode::kAscii);
}
std::string Quote(std::string_view s) {
  std::string out;
  AppendQuote(out, s);
  return out;
}
std::string QuoteToASCII(std::string_view s) {
  std::string out;
  AppendQuoteToASCII(out, s);
  return out;
}
std::string QuoteToGraphic(std::string_view s) {
  std::string out;
  appendQuoted(out, s, '"', QuoteMode::kGraphic);
  return out;
}
bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    s.remove_prefix(static_cast<size_t>(d.size));
    if (d.size > 1) {
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    if (d.rune == kRuneError) return false;
    // Carriage return is refused with the other controls; Unquote drops it from raw literals, so
    // it would be lost.
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

std::string QuoteRune(char32_t r) { return quoteRuneWith(r, QuoteMode::kPrint); }
std::string QuoteRuneToASCII(char32_t r) { return quoteRuneWith(r, QuoteMode::kAscii); }

namespace {

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (lower(c) >= 'a' && lower(c) <= 'f') return lower(c) - 'a' + 10;
  return -1;
}

// One character or escape of a quoted literal. `multibyte` tells whether value is a rune to be
// UTF-8 encoded (as opposed to a raw byte from \x or octal escapes).
bool unquoteChar(std::string_view& s, char quote, char32_t& value, bool& multibyte) {
  // s must not be empty. On success the consumed characters are removed from s; on failure s may
  // be partly consumed, and Unquote gives up.
  char c = s[0];
  if (c == quote && (quote == '\'' || quote == '"')) return false;
  if (static_cast<unsigned char>(c) >= 0x80) {
    DecodedRune d = DecodeRune(s);
    s.remove_prefix(static_cast<size_t>(d.size));
    value = d.rune;
    multibyte = true;
    return true;
  }
  if (c != '\\') {
    value = static_cast<unsigned char>(c);
    multibyte = false;
    s.remove_prefix(1);
    return true;
  }
  // A lone backslash at the end has nothing to escape.
  if (s.size() <= 1) return false;
  char e = s[1];
  s.remove_prefix(2);
  multibyte = false;
  switch (e) {
    case 'a':
      value = '\a';
      return true;
    case 'b':
      value = '\b';
      return true;
    case 'f':
      value = '\f';
      return true;
    case 'n':
      value = '\n';
      return true;
    case 'r':
      value = '\r';
      return true;
    case 't':
      value = '\t';
      return true;
    case 'v':
      value = '\v';
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      char32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        int x = unhex(s[j]);
        if (x < 0) return false;
        // Eight digits fill the 32 bits of v exactly, so no digit is shifted out.
        v = (v << 4) | static_cast<char32_t>(x);
      }
      s.remove_prefix(n);
      if (e == 'x') {
        value = v;
        return true;
      }
      if (!ValidRune(v)) return false;
      value = v;
      multibyte = true;
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      char32_t v = static_cast<char32_t>(e - '0');
      // Octal escapes need three digits: \101 goes 1, 8, 65, which is 'A'. Three digits can reach
      // 511, so values above 255 are refused below.
      if (s.size() < 2) return false;
      for (size_t j = 0; j < 2; ++j) {
        int x = s[j] - '0';
        if (x < 0 || x > 7) return false;
        v = (v << 3) | static_cast<char32_t>(x);
      }
      s.remove_prefix(2);
      if (v > 255) return false;
      value = v;
      return true;
    }
    case '\\':
      value = '\\';
      return true;
    case '\'':
    case '"':
      // Only the surrounding kind of quote may be escaped, so \' fails inside double quotes.
      if (e != quote) return false;
      value = static_cast<char32_t>(e);
      return true;
    default:
      return false;
  }
}

}  // namespace

std::expected<std::string, std::string> Unquote(std::string_view s) {
  auto syntax = [] { return std::unexpected(std::string(kErrSyntax)); };
  // A single quote character would otherwise match itself as both opening and closing quote.
  if (s.size() < 2) return syntax();
  char quote = s[0];
  if (quote != s.back()) return syntax();
  std::string_view in = s.substr(1, s.size() - 2);
  if (quote == '`') {
    if (in.find('`') != std::string_view::npos) return syntax();
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
      if (c != '\r') out += c;
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return syntax();
  if (in.find('\n') != std::string_view::npos) return syntax();
  std::string out;
  out.reserve(in.size());
  size_t runes = 0;
  while (!in.empty()) {
    char32_t v;
    bool multibyte;
    if (!unquoteChar(in, quote, v, multibyte)) return syntax();
    ++runes;
    if (v < 0x80 || !multibyte) {
      out += static_cast<char>(v);
    } else {
      AppendRune(out, v);
    }
  }
  // Refuses both '' with no rune and 'ab' with two.
  if (quote == '\'' && runes != 1) return syntax();
  return out;
}

}  // namespace morvith::base
