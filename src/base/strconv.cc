// Number text and quoting. std::to_chars (exact, shortest round-trip) produces the digits; the
// code here shapes them into the texts scripts expect ("1e+06", "+Inf", "-0").
#include "base/strconv.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/unicode.h"
#include "base/utf8.h"

namespace morvith::base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kDigits36[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// ---- float formatting ----

// Decimal digits of |v| without trailing zeros; value = 0.d[0]d[1]... * 10^dp. Zero has nd 0.
struct Digits {
  char d[32];
  int nd = 0;
  int dp = 0;
};

// Rounds a double to float32 the way a float32 conversion does, without the undefined
// behaviour of casting an out-of-range double.
float toFloat32(double v) {
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (std::isfinite(v) && std::fabs(v) >= kOverflow) {
    return std::signbit(v) ? -std::numeric_limits<float>::infinity()
                           : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(v);
}

void parseScientific(const char* p, const char* end, Digits& out) {
  out.nd = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') out.d[out.nd++] = *p;
    ++p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
  while (out.nd > 0 && out.d[out.nd - 1] == '0') --out.nd;
  out.dp = out.nd == 0 ? 0 : exp + 1;
}

void shortestDigits(double abs, bool f32, Digits& out) {
  char buf[64];
  std::to_chars_result r =
      f32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(abs),
                          std::chars_format::scientific)
          : std::to_chars(buf, buf + sizeof buf, abs, std::chars_format::scientific);
  parseScientific(buf, r.ptr, out);
}

// fmtE and fmtF write the shortest forms into a caller's buffer: at most 17 digits, so the
// exponent form stays under 30 bytes and the plain form under 340 (5e-324 as 0.000...5).
constexpr size_t kShortestBuf = 400;

char* fmtE(char* p, const Digits& d, int prec, char fmt) {
  *p++ = d.nd > 0 ? d.d[0] : '0';
  if (prec > 0) {
    *p++ = '.';
    for (int i = 1; i <= prec; ++i) *p++ = i < d.nd ? d.d[i] : '0';
  }
  *p++ = fmt;
  int exp = d.nd == 0 ? 0 : d.dp - 1;
  if (exp < 0) {
    *p++ = '-';
    exp = -exp;
  } else {
    *p++ = '+';
  }
  if (exp < 10) {
    *p++ = '0';
    *p++ = static_cast<char>('0' + exp);
  } else if (exp < 100) {
    *p++ = static_cast<char>('0' + exp / 10);
    *p++ = static_cast<char>('0' + exp % 10);
  } else {
    *p++ = static_cast<char>('0' + exp / 100);
    *p++ = static_cast<char>('0' + exp / 10 % 10);
    *p++ = static_cast<char>('0' + exp % 10);
  }
  return p;
}

char* fmtF(char* p, const Digits& d, int prec) {
  if (d.dp > 0) {
    int m = d.dp < d.nd ? d.dp : d.nd;
    std::memcpy(p, d.d, static_cast<size_t>(m));
    p += m;
    for (int i = m; i < d.dp; ++i) *p++ = '0';
  } else {
    *p++ = '0';
  }
  if (prec > 0) {
    *p++ = '.';
    for (int i = 1; i <= prec; ++i) {
      int j = d.dp + i - 1;
      *p++ = (j >= 0 && j < d.nd) ? d.d[j] : '0';
    }
  }
  return p;
}

void fmtB(std::string& out, bool neg, uint64_t mant, int exp) {
  if (neg) out += '-';
  AppendUint(out, mant);
  out += 'p';
  if (exp >= 0) out += '+';
  AppendInt(out, exp);
}

// Hex float: [-]0x1.hhhhp±dd, the fraction rounded half-to-even to prec hex digits (prec -1 =
// all significant digits). `mant` carries its leading bit at `mantBits`; value =
// mant*2^(exp-mantBits).
void fmtX(std::string& out, bool neg, uint64_t mant, int exp, int mantBits, int prec, char fmt) {
  if (mant == 0) exp = 0;
  // Normalise so the leading 1 sits at bit 60, four fraction bits per hex digit below it.
  mant <<= 60 - mantBits;
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    int dropBits = 60 - prec * 4;
    uint64_t kept = mant >> dropBits;
    uint64_t rest = mant & ((uint64_t{1} << dropBits) - 1);
    uint64_t half = uint64_t{1} << (dropBits - 1);
    if (rest > half || (rest == half && (kept & 1))) ++kept;
    mant = kept << dropBits;
    if (mant & (uint64_t{1} << 61)) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? kUpperHex : kLowerHex;
  if (neg) out += '-';
  out += '0';
  out += fmt;
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  mant <<= 4;  // drop the leading digit
  if (prec < 0 && mant != 0) {
    out += '.';
    while (mant != 0) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  }
  out += fmt == 'X' ? 'P' : 'p';
  if (exp < 0) {
    out += '-';
    exp = -exp;
  } else {
    out += '+';
  }
  if (exp < 10) out += '0';
  AppendInt(out, exp);
}

// Fixed-precision e/f/g text of a non-negative finite value, exact and round-half-even.
void appendToChars(std::string& out, double abs, bool f32, std::chars_format cf, int prec) {
  // Integer digits of a double are at most 309; the rest is the requested precision.
  size_t need = static_cast<size_t>(prec) + 330;
  size_t old = out.size();
  out.resize(old + need);
  char* first = out.data() + old;
  std::to_chars_result r =
      f32 ? std::to_chars(first, first + need, static_cast<float>(abs), cf, prec)
          : std::to_chars(first, first + need, abs, cf, prec);
  out.resize(static_cast<size_t>(r.ptr - out.data()));
}

}  // namespace

void AppendFloat(std::string& out, double f, char fmt, int prec, int bitSize) {
  bool f32 = bitSize == 32;
  if (f32) f = toFloat32(f);
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  bool neg = std::signbit(f);
  if (std::isinf(f)) {
    out += neg ? "-Inf" : "+Inf";
    return;
  }
  double abs = std::fabs(f);
  if (fmt == 'b' || fmt == 'x' || fmt == 'X') {
    uint64_t mant;
    int exp;
    int mantBits;
    if (f32) {
      uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(f));
      mantBits = 23;
      exp = static_cast<int>((bits >> 23) & 0xFF);
      mant = bits & ((1u << 23) - 1);
      if (exp == 0) {
        ++exp;
      } else {
        mant |= uint64_t{1} << 23;
      }
      exp -= 127;
    } else {
      uint64_t bits = std::bit_cast<uint64_t>(f);
      mantBits = 52;
      exp = static_cast<int>((bits >> 52) & 0x7FF);
      mant = bits & ((uint64_t{1} << 52) - 1);
      if (exp == 0) {
        ++exp;
      } else {
        mant |= uint64_t{1} << 52;
      }
      exp -= 1023;
    }
    if (fmt == 'b') {
      fmtB(out, neg, mant, exp - mantBits);
    } else {
      fmtX(out, neg, mant, exp, mantBits, prec, fmt);
    }
    return;
  }
  if (fmt != 'e' && fmt != 'E' && fmt != 'f' && fmt != 'g' && fmt != 'G') {
    out += '%';
    out += fmt;
    return;
  }
  // Shortest %e and %g: to_chars already writes Go's shapes ("1.5e+00", "1e+06", "0.0001");
  // %g uses the plain form for decimal exponents -4..5, which is exactly [1e-4, 1e6) because
  // neither bound can be the shortest text of a neighbouring value.
  if (prec < 0 && fmt != 'f') {
    bool plain =
        (fmt == 'g' || fmt == 'G') &&
        (abs == 0 || (f32 ? (static_cast<float>(abs) >= 1e-4f && static_cast<float>(abs) < 1e6f)
                          : (abs >= 1e-4 && abs < 1e6)));
    std::chars_format cf = plain ? std::chars_format::fixed : std::chars_format::scientific;
    char buf[64];
    char* p = buf;
    if (neg) *p++ = '-';
    std::to_chars_result r = f32 ? std::to_chars(p, buf + sizeof buf, static_cast<float>(abs), cf)
                                 : std::to_chars(p, buf + sizeof buf, abs, cf);
    if (fmt == 'E' || fmt == 'G') {
      for (char* q = p; q < r.ptr; ++q) {
        if (*q == 'e') *q = 'E';
      }
    }
    out.append(buf, r.ptr);
    return;
  }
  if (prec < 0) {
    Digits d;
    shortestDigits(abs, f32, d);
    char buf[kShortestBuf];
    char* p = buf;
    if (neg) *p++ = '-';
    switch (fmt) {
      case 'e':
      case 'E':
        p = fmtE(p, d, d.nd > 1 ? d.nd - 1 : 0, fmt);
        break;
      case 'f':
        p = fmtF(p, d, d.nd > d.dp ? d.nd - d.dp : 0);
        break;
      default: {
        int exp = d.dp - 1;
        if (exp < -4 || exp >= 6) {
          p = fmtE(p, d, d.nd - 1, static_cast<char>(fmt == 'g' ? 'e' : 'E'));
        } else {
          p = fmtF(p, d, d.nd > d.dp ? d.nd - d.dp : 0);
        }
        break;
      }
    }
    out.append(buf, p);
    return;
  }
  if (neg) out += '-';
  size_t start = out.size();
  switch (fmt) {
    case 'e':
    case 'E':
      appendToChars(out, abs, f32, std::chars_format::scientific, prec);
      break;
    case 'f':
      appendToChars(out, abs, f32, std::chars_format::fixed, prec);
      break;
    default:
      appendToChars(out, abs, f32, std::chars_format::general, prec == 0 ? 1 : prec);
      break;
  }
  if (fmt == 'E' || fmt == 'G') {
    for (size_t i = start; i < out.size(); ++i) {
      if (out[i] == 'e') out[i] = 'E';
    }
  }
}

std::string FormatFloat(double f, char fmt, int prec, int bitSize) {
  std::string out;
  AppendFloat(out, f, fmt, prec, bitSize);
  return out;
}

void AppendUint(std::string& out, uint64_t v, int base) {
  if (base < 2 || base > 36) base = 10;
  char buf[64];
  char* end = buf + sizeof buf;
  char* p = end;
  if (base == 10) {
    std::to_chars_result r = std::to_chars(buf, end, v);
    out.append(buf, r.ptr);
    return;
  }
  do {
    *--p = kDigits36[v % static_cast<unsigned>(base)];
    v /= static_cast<unsigned>(base);
  } while (v != 0);
  out.append(p, end);
}

void AppendInt(std::string& out, int64_t v, int base) {
  if (v < 0) {
    out += '-';
    AppendUint(out, 0 - static_cast<uint64_t>(v), base);
  } else {
    AppendUint(out, static_cast<uint64_t>(v), base);
  }
}

std::string FormatInt(int64_t v, int base) {
  std::string out;
  AppendInt(out, v, base);
  return out;
}

std::string FormatUint(uint64_t v, int base) {
  std::string out;
  AppendUint(out, v, base);
  return out;
}

std::string FormatBool(bool b) { return b ? "true" : "false"; }

// ---- quoting ----

namespace {

enum class QuoteMode { kPrint, kAscii, kGraphic };

void appendEscapedRune(std::string& out, char32_t r, char quote, QuoteMode mode) {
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
    if (c >= 0x20 && c < 0x7F && c != static_cast<unsigned char>(quote) && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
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
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

std::string QuoteRune(char32_t r) { return quoteRuneWith(r, QuoteMode::kPrint); }
std::string QuoteRuneToASCII(char32_t r) { return quoteRuneWith(r, QuoteMode::kAscii); }

// ---- parsing ----

std::string NumError::Error() const {
  std::string out = "strconv.";
  out += func;
  out += ": parsing ";
  AppendQuote(out, num);
  out += ": ";
  out += err;
  return out;
}

namespace {

char lower(char c) { return static_cast<char>(c | 0x20); }

NumError makeError(std::string_view func, std::string_view num, std::string_view err) {
  return NumError{std::string(func), std::string(num), std::string(err)};
}

// Underscores may only sit between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

std::string bitSizeError(int bitSize) { return "invalid bit size " + FormatInt(bitSize); }

std::expected<uint64_t, NumError> parseUintAs(std::string_view func, std::string_view s, int base,
                                              int bitSize) {
  if (s.empty()) return std::unexpected(makeError(func, s, kErrSyntax));
  std::string_view s0 = s;
  bool base0 = base == 0;
  if (base >= 2 && base <= 36) {
    // as given
  } else if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      if (s.size() >= 3 && lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else {
    return std::unexpected(makeError(func, s0, "invalid base " + FormatInt(base)));
  }
  if (bitSize == 0) bitSize = 64;
  if (bitSize < 0 || bitSize > 64)
    return std::unexpected(makeError(func, s0, bitSizeError(bitSize)));
  uint64_t maxVal = bitSize == 64 ? ~uint64_t{0} : (uint64_t{1} << bitSize) - 1;
  uint64_t cutoff = ~uint64_t{0} / static_cast<unsigned>(base) + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return std::unexpected(makeError(func, s0, kErrSyntax));
    }
    if (d >= static_cast<unsigned>(base)) return std::unexpected(makeError(func, s0, kErrSyntax));
    if (n >= cutoff) return std::unexpected(makeError(func, s0, kErrRange));
    n *= static_cast<unsigned>(base);
    uint64_t n1 = n + d;
    if (n1 < n || n1 > maxVal) return std::unexpected(makeError(func, s0, kErrRange));
    n = n1;
  }
  if (s.empty() && !base0) return std::unexpected(makeError(func, s0, kErrSyntax));
  if (underscores && !underscoreOK(s0)) return std::unexpected(makeError(func, s0, kErrSyntax));
  return n;
}

}  // namespace

std::expected<uint64_t, NumError> ParseUint(std::string_view s, int base, int bitSize) {
  return parseUintAs("ParseUint", s, base, bitSize);
}

std::expected<int64_t, NumError> ParseInt(std::string_view s, int base, int bitSize) {
  constexpr std::string_view kFunc = "ParseInt";
  if (s.empty()) return std::unexpected(makeError(kFunc, s, kErrSyntax));
  std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto un = parseUintAs(kFunc, s, base, bitSize);
  if (!un) {
    if (un.error().err != kErrRange) {
      un.error().num = std::string(s0);
      return std::unexpected(std::move(un.error()));
    }
    un = ~uint64_t{0};
  }
  if (bitSize == 0) bitSize = 64;
  uint64_t cutoff = uint64_t{1} << (bitSize - 1);
  if (!neg && *un >= cutoff) return std::unexpected(makeError(kFunc, s0, kErrRange));
  if (neg && *un > cutoff) return std::unexpected(makeError(kFunc, s0, kErrRange));
  return neg ? static_cast<int64_t>(0 - *un) : static_cast<int64_t>(*un);
}

std::expected<int64_t, NumError> Atoi(std::string_view s) {
  auto v = ParseInt(s, 10, 64);
  if (!v) v.error().func = "Atoi";
  return v;
}

std::expected<bool, NumError> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return std::unexpected(makeError("ParseBool", s, kErrSyntax));
}

namespace {

size_t commonPrefixLenIgnoreCase(std::string_view s, std::string_view prefix) {
  size_t n = 0;
  while (n < s.size() && n < prefix.size() && lower(s[n]) == prefix[n]) ++n;
  return n;
}

// "inf", "infinity" (signed) and "nan" (unsigned), any case, filling the whole input.
bool parseSpecial(std::string_view s, double& out) {
  if (s.empty()) return false;
  double sign = 1;
  size_t nsign = 0;
  if (s[0] == '+' || s[0] == '-') {
    if (s[0] == '-') sign = -1;
    nsign = 1;
    s.remove_prefix(1);
  }
  size_t n = commonPrefixLenIgnoreCase(s, "infinity");
  if (n == 8 && s.size() == 8) {
    out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  if (n >= 3 && s.size() == 3) {
    out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  if (nsign == 0 && s.size() == 3 && commonPrefixLenIgnoreCase(s, "nan") == 3) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

// Checks the grammar of a decimal or hex float literal and copies it, without sign and
// underscores, into `clean`. Returns false on a syntax error.
struct FloatShape {
  bool neg = false;
  bool hex = false;
  bool zeroMantissa = true;
  // Exponent of the leading non-zero digit: value ~ 10^lead (decimal) or 2^lead (hex).
  int64_t lead = 0;
};

bool readFloat(std::string_view s, std::string& clean, FloatShape& shape) {
  std::string_view all = s;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    shape.neg = s[i] == '-';
    ++i;
  }
  if (i + 2 <= s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    shape.hex = true;
    i += 2;
  }
  bool underscores = false, sawDot = false, sawDigits = false;
  int64_t intDigits = 0;         // significant digits before the point
  int64_t leadingFracZeros = 0;  // zeros after the point before the first non-zero digit
  bool seenNonZero = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (sawDot) break;
      sawDot = true;
      clean += '.';
      continue;
    }
    bool digit = (c >= '0' && c <= '9') || (shape.hex && lower(c) >= 'a' && lower(c) <= 'f');
    if (!digit) break;
    sawDigits = true;
    clean += c;
    if (c != '0') {
      shape.zeroMantissa = false;
      seenNonZero = true;
    }
    if (!sawDot) {
      if (seenNonZero) ++intDigits;
    } else if (!seenNonZero) {
      ++leadingFracZeros;
    }
  }
  if (!sawDigits) return false;
  bool sawExp = false;
  if (i < s.size() && lower(s[i]) == (shape.hex ? 'p' : 'e')) {
    sawExp = true;
    clean += shape.hex ? 'p' : 'e';
    ++i;
    if (i >= s.size()) return false;
    int64_t esign = 1;
    if (s[i] == '+' || s[i] == '-') {
      if (s[i] == '-') {
        esign = -1;
        clean += '-';
      }
      ++i;
    }
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    int64_t e = 0;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      if (e < 100000) e = e * 10 + (s[i] - '0');
      clean += s[i];
    }
    // Keep the exponent text bounded: past 10^5 the result is 0 or infinite anyway.
    if (e >= 100000) {
      clean.erase(clean.find(shape.hex ? 'p' : 'e'));
      clean += shape.hex ? 'p' : 'e';
      if (esign < 0) clean += '-';
      clean += "100000";
    }
    shape.lead = esign * e;
  }
  if (shape.hex && !sawExp) return false;
  if (i != s.size()) return false;
  if (underscores && !underscoreOK(all)) return false;
  // Hex digits count four bits, so the leading-digit exponent is in bits there.
  int64_t scale = shape.hex ? 4 : 1;
  shape.lead += seenNonZero ? scale * (intDigits > 0 ? intDigits - 1 : -leadingFracZeros - 1) : 0;
  return true;
}

}  // namespace

std::expected<double, NumError> ParseFloat(std::string_view s, int bitSize) {
  constexpr std::string_view kFunc = "ParseFloat";
  double special;
  if (parseSpecial(s, special)) return special;
  std::string clean;
  FloatShape shape;
  if (!readFloat(s, clean, shape)) return std::unexpected(makeError(kFunc, s, kErrSyntax));
  bool f32 = bitSize == 32;
  double inf = std::numeric_limits<double>::infinity();
  double value = 0;
  bool overflow = false;
  const char* first = clean.data();
  const char* last = clean.data() + clean.size();
  std::chars_format cf = shape.hex ? std::chars_format::hex : std::chars_format::general;
  if (shape.zeroMantissa) {
    value = 0;
  } else if (f32) {
    float v = 0;
    std::from_chars_result r = std::from_chars(first, last, v, cf);
    if (r.ec == std::errc::result_out_of_range) {
      overflow = shape.lead >= 0;
      value = overflow ? inf : 0;
    } else {
      value = v;
    }
    if (std::isinf(value)) overflow = true;
  } else {
    std::from_chars_result r = std::from_chars(first, last, value, cf);
    if (r.ec == std::errc::result_out_of_range) {
      overflow = shape.lead >= 0;
      value = overflow ? inf : 0;
    }
    if (std::isinf(value)) overflow = true;
  }
  if (shape.neg) value = -value;
  if (overflow) {
    return std::unexpected(makeError(kFunc, s, kErrRange));
  }
  return value;
}

// ---- unquoting ----

namespace {

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (lower(c) >= 'a' && lower(c) <= 'f') return lower(c) - 'a' + 10;
  return -1;
}

// One character or escape of a quoted literal. `multibyte` tells whether value is a rune to be
// UTF-8 encoded (as opposed to a raw byte from \x or octal escapes).
bool unquoteChar(std::string_view& s, char quote, char32_t& value, bool& multibyte) {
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
  if (quote == '\'' && runes != 1) return syntax();
  return out;
}

}  // namespace morvith::base
