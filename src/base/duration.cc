// Duration formatting works on the magnitude as unsigned, so the most negative value prints too.
#include "base/duration.h"

#include "base/utf8.h"

namespace morvith::base {
namespace {

// Writes the fraction v % 10^prec backwards into buf ending at w, dropping trailing zeros and
// the point when nothing is left; returns the new start and v / 10^prec.
size_t putFraction(char* buf, size_t w, uint64_t& v, int prec) {
  bool printing = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    printing = printing || digit != 0;
    if (printing) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (printing) buf[--w] = '.';
  return w;
}

size_t putInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(int64_t ns) {
  char buf[40];
  size_t w = sizeof buf;
  bool neg = ns < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  if (u < static_cast<uint64_t>(kSecond)) {
    if (u == 0) return "0s";
    int prec;
    buf[--w] = 's';
    if (u < static_cast<uint64_t>(kMicrosecond)) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < static_cast<uint64_t>(kMillisecond)) {
      prec = 3;
      buf[--w] = '\xB5';  // U+00B5 MICRO SIGN
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = putFraction(buf, w, u, prec);
    w = putInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = putFraction(buf, w, u, 9);
    w = putInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = putInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = putInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

std::string QuoteTimeText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds per unit, 0 if unknown.
uint64_t unitNanos(std::string_view u) {
  if (u == "ns") return kNanosecond;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return kMicrosecond;
  if (u == "ms") return kMillisecond;
  if (u == "s") return kSecond;
  if (u == "m") return kMinute;
  if (u == "h") return kHour;
  return 0;
}

}  // namespace

std::expected<int64_t, std::string> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  auto invalid = [&] { return std::unexpected("time: invalid duration " + QuoteTimeText(orig)); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return 0;
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    // Integer part; it may overflow only into an error.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction part: digits beyond what fits are ignored.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return invalid();
    size_t k = 0;
    while (k < s.size() && !(s[k] == '.' || isDigit(s[k]))) ++k;
    if (k == 0) {
      return std::unexpected("time: missing unit in duration " + QuoteTimeText(orig));
    }
    std::string_view unitText = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit = unitNanos(unitText);
    if (unit == 0) {
      return std::unexpected("time: unknown unit " + QuoteTimeText(unitText) + " in duration " +
                             QuoteTimeText(orig));
    }
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // The fraction goes through double: exact to the nanosecond for every unit up to hours.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    // Checked before adding: two terms of 2^63 would otherwise wrap around to zero.
    if (v > kLimit - total) return invalid();
    total += v;
  }
  if (neg) return static_cast<int64_t>(0 - total);
  if (total > kLimit - 1) return invalid();
  return static_cast<int64_t>(total);
}

}  // namespace morvith::base
