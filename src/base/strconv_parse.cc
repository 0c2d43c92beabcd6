// Integer, float and boolean parsing with the error texts scripts see.
#include <charconv>
#include <cmath>
#include <limits>

#include "base/strconv.h"

namespace morvith::base {

// Turns text into integers, floats and booleans, returning either the value or a NumError with the
// function's label, the input as given and a reason. Signed and unsigned parsing share the digit
// loop in parseUintAs; ParseInt takes the sign off first and checks the signed limit afterwards,
// and Atoi relabels ParseInt's error. ParseFloat tries the special words, then has readFloat check
// the grammar and build a clean copy for std::from_chars, along with a shape that later tells
// overflow from underflow. Error texts quote the input through AppendQuote, so control characters
// in it come out escaped.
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

// Setting bit 0x20 folds ASCII capitals and leaves digits alone. Other characters can change too
// ('@' becomes a backquote), so compare the result only with letters.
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
    // The prefix counts as a digit, so "0x_1" passes while "_1" fails with nothing before its
    // underscore.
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
      // In "1__2" the second underscore finds saw == '_' and is refused.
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

// No sign is accepted here, so ParseInt strips it first. Overflow returns at once, so a range
// error wins over a bad character further on.
std::expected<uint64_t, NumError> parseUintAs(std::string_view func, std::string_view s, int base,
                                              int bitSize) {
  if (s.empty()) return std::unexpected(makeError(func, s, kErrSyntax));
  // Errors quote s0, because s loses its base prefix below.
  std::string_view s0 = s;
  bool base0 = base == 0;
  if (base >= 2 && base <= 36) {
    // as given
  } else if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      // A character must follow the prefix. A bare "0x" therefore drops to the octal branch, where
      // 'x' is worth 33 and fails the base check.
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
        // For "0" this leaves s empty and the result is 0, which is why the empty check after the
        // loop exempts base 0.
        s.remove_prefix(1);
      }
    }
  } else {
    return std::unexpected(makeError(func, s0, "invalid base " + FormatInt(base)));
  }
  if (bitSize == 0) bitSize = 64;
  if (bitSize < 0 || bitSize > 64)
    return std::unexpected(makeError(func, s0, bitSizeError(bitSize)));
  // 64 is handled apart because shifting a 64-bit value by 64 is undefined. For bitSize 8 the
  // limit is 256 - 1 = 255.
  uint64_t maxVal = bitSize == 64 ? ~uint64_t{0} : (uint64_t{1} << bitSize) - 1;
  // The smallest n for which n * base no longer fits in 64 bits; in base 10 it is
  // 1844674407370955162.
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
    // The cutoff keeps the product from wrapping, but adding the digit still can:
    // 18446744073709551610 + 6 wraps to 0, which n1 < n catches. maxVal enforces narrower widths.
    if (n1 < n || n1 > maxVal) return std::unexpected(makeError(func, s0, kErrRange));
    n = n1;
  }
  if (s.empty() && !base0) return std::unexpected(makeError(func, s0, kErrSyntax));
  // The loop skipped underscores wherever they stood, so their placement is checked here, on the
  // text that still has its prefix.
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
      // parseUintAs saw the text without its sign, so the full input is put back.
      un.error().num = std::string(s0);
      return std::unexpected(std::move(un.error()));
    }
    // The maximum exceeds any cutoff below, so the range error is raised there and quotes the
    // signed input.
    un = ~uint64_t{0};
  }
  if (bitSize == 0) bitSize = 64;
  // bitSize is 1 to 64 here, since other values already failed above. For 8 the cutoff is 128:
  // "127" and "-128" pass, "128" does not.
  uint64_t cutoff = uint64_t{1} << (bitSize - 1);
  if (!neg && *un >= cutoff) return std::unexpected(makeError(kFunc, s0, kErrRange));
  if (neg && *un > cutoff) return std::unexpected(makeError(kFunc, s0, kErrRange));
  // Negating as unsigned also covers the lowest value: 0 - 2^63 is 2^63 again, which converts to
  // the minimum int64_t.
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

// Only s is folded, so prefix must be given in small letters.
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
  // "infin" matches five letters but has neither accepted length, so it goes on to readFloat and
  // fails as a syntax error.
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
  // Lets ParseFloat return zero without std::from_chars, whatever the exponent says.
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
  // The prefix is not copied to clean, because std::from_chars expects hex digits without "0x".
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
      // e stops growing once it reaches 100000, so a long run of digits cannot overflow it.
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
  // The exponent is mandatory in hex: "0x1.8p3" is accepted, "0x1.8" is not.
  if (shape.hex && !sawExp) return false;
  if (i != s.size()) return false;
  if (underscores && !underscoreOK(all)) return false;
  // Hex digits count four bits, so the leading-digit exponent is in bits there.
  int64_t scale = shape.hex ? 4 : 1;
  // "123.4" has three integer digits and gives 2. "0.00123e5" has two leading fraction zeros and
  // gives 5 - 3 = 2, matching its value of 123. "0x0.01p0" gives 4 * -2 = -8.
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
    // Parsing straight into a float rounds once; going through double could round twice and land
    // on a different neighbour.
    float v = 0;
    std::from_chars_result r = std::from_chars(first, last, v, cf);
    if (r.ec == std::errc::result_out_of_range) {
      // std::from_chars reports too large and too small with the same code and leaves v unchanged,
      // so the leading exponent decides: "1e50" has lead 50 and overflows, "1e-60" becomes 0.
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
  // clean has no sign, so it is applied here; "-0" gives negative zero.
  if (shape.neg) value = -value;
  if (overflow) {
    return std::unexpected(makeError(kFunc, s, kErrRange));
  }
  return value;
}

}  // namespace morvith::base
