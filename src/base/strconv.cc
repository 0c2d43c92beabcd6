// Number text: std::to_chars (exact, shortest round-trip) produces the digits; the code here
// shapes them into the texts scripts expect ("1e+06", "+Inf", "-0", "0x1.8p+01").
#include "base/strconv.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace morvith::base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kDigits36[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kMaxSignificant = 800;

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
      // %g drops trailing zeros and a double has at most 767 significant digits, so larger
      // precisions give the same text; capping keeps the scratch buffer small.
      appendToChars(out, abs, f32, std::chars_format::general,
                    prec == 0 ? 1 : (prec > kMaxSignificant ? kMaxSignificant : prec));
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

}  // namespace morvith::base
