// printf-style formatting. The format is walked once; each verb formats its argument straight
// into the output, with widths and precisions counted in runes.
#include "base/format.h"

#include <algorithm>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace morvith::base {

// Formats typed arguments into a caller's string. Printer::doPrintf copies literal text and parses
// each directive into the flags f_; printArg then picks a formatter by the argument's kind, and
// most formatters finish in pad, which applies the width. The formatters read f_ rather than take
// parameters, so it must be filled before printArg, and helpers that change a flag for a nested
// call restore it. Mistakes in a format raise no error but appear in the output as texts starting
// with "%!". AppendValueV and FormatValueV bypass the Printer and know no flags.
std::string_view FmtArg::TypeName() const {
  if (!typeName.empty()) return typeName;
  switch (kind) {
    case Kind::kInt:
      return "int64";
    case Kind::kUint:
      return "uint64";
    case Kind::kFloat:
      return "float64";
    case Kind::kString:
      return "string";
    case Kind::kBool:
      return "bool";
  }
  return "?";
}

namespace {

// Index 16 holds the letter of the hex prefix, so passing one of these tables fixes the case of
// both digits and prefix.
constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";

// Widths and precisions beyond this are refused (BADWIDTH/BADPREC or NOVERB), which also
// bounds the memory one verb can ask for.
constexpr int64_t kTooLarge = 1000000;
bool tooLarge(int64_t x) { return x > kTooLarge || x < -kTooLarge; }

struct Flags {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plusV = false;   // %+v: plus moves here, so %+v prints like %v
  bool sharpV = false;  // %#v: sharp moves here (quoted strings, 0x for unsigned)
  // When this is false, wid is 0, so code may pass wid to writePadding without testing it.
  bool widPresent = false;
  bool precPresent = false;
  int wid = 0;
  int prec = 0;
};

struct Num {
  int value = 0;
  bool ok = false;
  size_t next = 0;
};

// Decimal digits of s[start, end). An absurdly long number gives {0, false, end}.
Num parseNum(std::string_view s, size_t start, size_t end) {
  Num n;
  if (start >= end) {
    n.next = end;
    return n;
  }
  int64_t v = 0;
  size_t i = start;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Tested before each further digit, so v never exceeds 10000009 and the cast to int below
    // loses nothing.
    if (tooLarge(v)) return Num{0, false, end};
    v = v * 10 + (s[i] - '0');
    n.ok = true;
  }
  n.value = static_cast<int>(v);
  n.next = i;
  return n;
}

// f_ and goodArgNum_ belong to one directive, reordered_ to a whole doPrintf call. arg_ points at
// the argument being printed, so that badVerb can show it.
class Printer {
 public:
  explicit Printer(std::string& out) : buf_(out) {}

  void doPrintf(std::string_view format, std::span<const FmtArg> a);
  void printArg(const FmtArg& arg, char32_t verb);

 private:
  // argNum is the argument to use next and next the format position after the index. found is also
  // true for a well-formed index that is out of range; goodArgNum_ records that fault.
  struct ArgIndex {
    size_t argNum;
    size_t next;
    bool found;
  };
  ArgIndex argNumber(size_t argNum, std::string_view format, size_t i, size_t numArgs);
  // Reads a '*' width or precision from the next argument.
  struct StarArg {
    int value = 0;
    bool ok = false;
  };
  StarArg intFromArg(std::span<const FmtArg> a, size_t& argNum);

  void writePadding(int64_t n) {
    // Callers may pass width minus length without checking it; text that is already wide enough
    // adds nothing.
    if (n <= 0) return;
    buf_.append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
  }
  void pad(std::string_view b);
  // For text that already carries its sign and zeros: zero padding in front would turn -5 at width
  // 5 into 000-5.
  void padNoZero(std::string_view b) {
    bool oldZero = f_.zero;
    f_.zero = false;
    pad(b);
    f_.zero = oldZero;
  }

  void badVerb(char32_t verb);
  void fmtBool(bool v, char32_t verb);
  void fmtIntegerVerb(uint64_t v, bool isSigned, char32_t verb);
  void fmtInteger(uint64_t u, unsigned base, bool isSigned, char32_t verb, const char* digits);
  void fmtUnicode(uint64_t u);
  void fmtC(uint64_t c);
  void fmtQc(uint64_t c);
  void fmtFloatVerb(double v, char32_t verb);
  void fmtFloat(double v, char verb, int prec);
  void fmtStringVerb(std::string_view s, char32_t verb);
  std::string_view truncate(std::string_view s) const;
  void fmtS(std::string_view s) { pad(truncate(s)); }
  void fmtSx(std::string_view s, const char* digits);
  void fmtQ(std::string_view s);

  std::string& buf_;
  Flags f_;
  const FmtArg* arg_ = nullptr;
  bool reordered_ = false;
  bool goodArgNum_ = true;
};

void Printer::pad(std::string_view b) {
  if (!f_.widPresent || f_.wid == 0) {
    buf_.append(b);
    return;
  }
  // Counted in runes, so a two-byte letter at width 4 gets three fill characters. A longer text is
  // never cut here.
  int64_t width = static_cast<int64_t>(f_.wid) - static_cast<int64_t>(RuneCount(b));
  if (!f_.minus) {
    writePadding(width);
    buf_.append(b);
  } else {
    buf_.append(b);
    writePadding(width);
  }
}

// Reads an optional index at position i; without a bracket, argNum and i come back unchanged. For
// "%[2]d" with two arguments and i = 1, the bracket closes at j = 2, which gives index 1 and next
// position 4.
Printer::ArgIndex Printer::argNumber(size_t argNum, std::string_view format, size_t i,
                                     size_t numArgs) {
  if (i >= format.size() || format[i] != '[') return {argNum, i, false};
  reordered_ = true;
  // "[n]" with n one-based; a malformed index still skips to its closing bracket.
  std::string_view s = format.substr(i);
  bool ok = false;
  int64_t index = 0;
  // Without a closing bracket only the '[' itself is skipped.
  size_t width = 1;
  if (s.size() >= 3) {
    for (size_t j = 1; j < s.size(); ++j) {
      if (s[j] == ']') {
        Num n = parseNum(s, 1, j);
        width = j + 1;
        // The digits must reach the bracket, so "[2x]" is malformed.
        if (n.ok && n.next == j) {
          ok = true;
          index = static_cast<int64_t>(n.value) - 1;
        }
        break;
      }
    }
  }
  if (ok && index >= 0 && static_cast<size_t>(index) < numArgs) {
    return {static_cast<size_t>(index), i + width, true};
  }
  // The directive will print BADINDEX, but argNum stays as it was, so later directives go on from
  // the same argument.
  goodArgNum_ = false;
  return {argNum, i + width, ok};
}

Printer::StarArg Printer::intFromArg(std::span<const FmtArg> a, size_t& argNum) {
  StarArg r;
  if (argNum >= a.size()) return r;
  const FmtArg& arg = a[argNum];
  int64_t num = 0;
  if (arg.kind == FmtArg::Kind::kInt) {
    num = arg.i;
    r.ok = true;
  } else if (arg.kind == FmtArg::Kind::kUint && static_cast<int64_t>(arg.u) >= 0) {
    num = static_cast<int64_t>(arg.u);
    r.ok = true;
  }
  // The argument is used up even if its kind is wrong, which keeps the following verbs matched to
  // their own arguments.
  ++argNum;
  if (tooLarge(num)) {
    num = 0;
    r.ok = false;
  }
  r.value = static_cast<int>(num);
  return r;
}

// Each round copies text up to a '%', then reads flags, index, width, precision, index and verb in
// that order. "%5.1f" with 3.14159 sets wid 5 and prec 1, and pad puts two blanks before "3.1".
void Printer::doPrintf(std::string_view format, std::span<const FmtArg> a) {
  const size_t end = format.size();
  size_t argNum = 0;
  bool afterIndex = false;  // the previous item was an explicit index like [3]
  reordered_ = false;
  size_t i = 0;
  while (i < end) {
    // A bad index spoils only its own directive.
    goodArgNum_ = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf_.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // the '%'

    f_ = Flags{};
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        // Order does not matter: "%-05d" and "%0-5d" both end with zero off.
        f_.zero = !f_.minus;  // zeros only ever pad on the left
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }

    // An index read here selects the width's argument if a '*' follows, otherwise the verb's.
    ArgIndex ai = argNumber(argNum, format, i, a.size());
    argNum = ai.argNum;
    i = ai.next;
    afterIndex = ai.found;

    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      StarArg w = intFromArg(a, argNum);
      f_.wid = w.value;
      f_.widPresent = w.ok;
      if (!w.ok) buf_.append("%!(BADWIDTH)");
      // A negative width from an argument asks for left alignment: -5 acts like "%-5d". intFromArg
      // has bounded the value, so the negation cannot overflow.
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      // The '*' has used the index up, so the verb may have one of its own.
      afterIndex = false;
    } else {
      Num n = parseNum(format, i, end);
      f_.wid = n.value;
      f_.widPresent = n.ok;
      i = n.next;
      // An index must stand directly before the '*' or verb it selects; digits in between make it
      // bad.
      if (afterIndex && f_.widPresent) goodArgNum_ = false;  // "%[3]2d"
    }

    // Precision.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (afterIndex) goodArgNum_ = false;  // "%[3].2d"
      ai = argNumber(argNum, format, i, a.size());
      argNum = ai.argNum;
      i = ai.next;
      afterIndex = ai.found;
      if (i < end && format[i] == '*') {
        ++i;
        StarArg p = intFromArg(a, argNum);
        f_.prec = p.value;
        f_.precPresent = p.ok;
        // Unlike a negative width, a negative precision has no meaning of its own and is reported
        // as BADPREC.
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.precPresent = false;
        }
        if (!f_.precPresent) buf_.append("%!(BADPREC)");
        afterIndex = false;
      } else {
        Num n = parseNum(format, i, end);
        f_.prec = n.value;
        f_.precPresent = true;  // "%.d" means precision 0
        i = n.next;
      }
    }

    // If afterIndex is still set, the index already read belongs to the verb, and a second one is
    // not looked for.
    if (!afterIndex) {
      ai = argNumber(argNum, format, i, a.size());
      argNum = ai.argNum;
      i = ai.next;
      afterIndex = ai.found;
    }

    // Ends the walk, but arguments not yet used are still listed as EXTRA below.
    if (i >= end) {
      buf_.append("%!(NOVERB)");
      break;
    }

    // The cast keeps bytes from 0x80 up from turning negative. Such a verb is decoded as a whole
    // rune, so error texts show it intact.
    char32_t verb = static_cast<unsigned char>(format[i]);
    size_t size = 1;
    if (verb >= 0x80) {
      DecodedRune d = DecodeRune(format.substr(i));
      verb = d.rune;
      size = static_cast<size_t>(d.size);
    }
    i += size;

    // Tested first, so "%%" works with no arguments left or after a bad index.
    if (verb == '%') {
      buf_ += '%';  // takes no argument; width and precision are ignored
    } else if (!goodArgNum_) {
      buf_.append("%!");
      AppendRune(buf_, verb);
      buf_.append("(BADINDEX)");
    } else if (argNum >= a.size()) {
      buf_.append("%!");
      AppendRune(buf_, verb);
      buf_.append("(MISSING)");
    } else {
      // Moved before printing because the number formatters test plus and sharp themselves;
      // otherwise "%+v" of 5 would print +5.
      if (verb == 'v') {
        f_.sharpV = f_.sharp;
        f_.sharp = false;
        f_.plusV = f_.plus;
        f_.plus = false;
      }
      printArg(a[argNum], verb);
      ++argNum;
    }
  }

  // Leftover arguments are listed, unless indexes reordered them (then "unused" is unclear).
  if (!reordered_ && argNum < a.size()) {
    // Drops the last directive's flags, so its width does not affect the list. "%d" with 1 and 2
    // gives "1%!(EXTRA int64=2)".
    f_ = Flags{};
    buf_.append("%!(EXTRA ");
    for (size_t k = argNum; k < a.size(); ++k) {
      if (k > argNum) buf_.append(", ");
      buf_.append(a[k].TypeName());
      buf_ += '=';
      printArg(a[k], 'v');
    }
    buf_ += ')';
  }
}

// %T and %p are settled before the kind is looked at, as they behave alike for every kind; %T
// still obeys width and precision.
void Printer::printArg(const FmtArg& arg, char32_t verb) {
  arg_ = &arg;
  if (verb == 'T') {
    fmtS(arg.TypeName());
    return;
  }
  if (verb == 'p') {  // none of the kinds is a pointer
    badVerb(verb);
    return;
  }
  switch (arg.kind) {
    case FmtArg::Kind::kBool:
      fmtBool(arg.b, verb);
      return;
    case FmtArg::Kind::kFloat:
      fmtFloatVerb(arg.f, verb);
      return;
    case FmtArg::Kind::kInt:
      fmtIntegerVerb(static_cast<uint64_t>(arg.i), true, verb);
      return;
    case FmtArg::Kind::kUint:
      fmtIntegerVerb(arg.u, false, verb);
      return;
    case FmtArg::Kind::kString:
      fmtStringVerb(arg.s, verb);
      return;
  }
}

// Prints the argument again with 'v', which every kind accepts, so the recursion stops after one
// step. The directive's flags still apply: "%+z" of 5 gives "%!z(int64=+5)".
void Printer::badVerb(char32_t verb) {
  const FmtArg& arg = *arg_;
  buf_.append("%!");
  AppendRune(buf_, verb);
  buf_ += '(';
  buf_.append(arg.TypeName());
  buf_ += '=';
  printArg(arg, 'v');
  buf_ += ')';
}

void Printer::fmtBool(bool v, char32_t verb) {
  if (verb == 't' || verb == 'v') {
    pad(v ? "true" : "false");
  } else {
    badVerb(verb);
  }
}

// v holds the raw 64 bits, and isSigned tells fmtInteger whether to read them as two's complement.
void Printer::fmtIntegerVerb(uint64_t v, bool isSigned, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharpV && !isSigned) {
        bool sharp = f_.sharp;
        // "%#v" moved sharp away in doPrintf; it is set again for this call to get the 0x prefix,
        // so unsigned 255 prints 0xff.
        f_.sharp = true;
        fmtInteger(v, 16, false, 'v', kLowerDigits);
        f_.sharp = sharp;
      } else {
        fmtInteger(v, 10, isSigned, verb, kLowerDigits);
      }
      return;
    case 'd':
      fmtInteger(v, 10, isSigned, verb, kLowerDigits);
      return;
    case 'b':
      fmtInteger(v, 2, isSigned, verb, kLowerDigits);
      return;
    case 'o':
    case 'O':
      fmtInteger(v, 8, isSigned, verb, kLowerDigits);
      return;
    case 'x':
      fmtInteger(v, 16, isSigned, verb, kLowerDigits);
      return;
    case 'X':
      fmtInteger(v, 16, isSigned, verb, kUpperDigits);
      return;
    case 'c':
      fmtC(v);
      return;
    case 'q':
      fmtQc(v);
      return;
    case 'U':
      fmtUnicode(v);
      return;
    default:
      badVerb(verb);
      return;
  }
}

void Printer::fmtInteger(uint64_t u, unsigned base, bool isSigned, char32_t verb,
                         const char* digits) {
  bool negative = isSigned && static_cast<int64_t>(u) < 0;
  // Negating as unsigned also works for the most negative int64, whose magnitude 2^63 has no
  // signed form.
  if (negative) u = 0 - u;
  // Leading zeros come from a precision (%.3d) or, without one, from the zero flag (%03d).
  int64_t prec = 0;
  if (f_.precPresent) {
    prec = f_.prec;
    if (prec == 0 && u == 0) {  // "%.0d" of 0 prints nothing but the padding
      bool oldZero = f_.zero;
      f_.zero = false;
      writePadding(f_.wid);
      f_.zero = oldZero;
      return;
    }
  } else if (f_.zero && f_.widPresent) {
    prec = f_.wid;
    // "%05d" of -42: prec drops from 5 to 4, two digits leave two zeros, and the result is -0042,
    // five characters wide.
    if (negative || f_.plus || f_.space) --prec;  // room for the sign
  }
  // Built right to left: digits, zeros, base prefix, sign.
  char tmp[72];
  // Base 2 needs the most digits, 64, and they fit. The zeros are kept out of this buffer because
  // a precision can ask for far more.
  char* end = tmp + sizeof tmp;
  char* p = end;
  // Runs at least once, so 0 yields a digit.
  do {
    *--p = digits[u % base];
    u /= base;
  } while (u != 0);
  int64_t ndigits = end - p;
  int64_t zeros = prec > ndigits ? prec - ndigits : 0;
  std::string_view body(p, static_cast<size_t>(ndigits));

  std::string s;
  // The 5 extra bytes cover a sign, "0o" and a two-character base prefix.
  s.reserve(static_cast<size_t>(zeros + ndigits + 5));
  if (negative) {
    s += '-';
  } else if (f_.plus) {
    s += '+';
  } else if (f_.space) {
    s += ' ';
  }
  if (verb == 'O') s += "0o";
  // The prefix is not counted in the zero fill: "%#06x" of 255 gives 0x0000ff, eight characters.
  if (f_.sharp) {
    if (base == 2) {
      s += "0b";
    } else if (base == 8) {
      // Adds an octal zero only if there is none yet: 8 prints 010, while 0 stays 0.
      if (zeros == 0 && body[0] != '0') s += '0';
    } else if (base == 16) {
      s += '0';
      s += digits[16];
    }
  }
  s.append(static_cast<size_t>(zeros), '0');
  s.append(body);
  padNoZero(s);
}

void Printer::fmtUnicode(uint64_t u) {
  int64_t prec = 4;
  // At least four digits are shown, as in U+0041; a smaller precision is ignored.
  if (f_.precPresent && f_.prec > 4) prec = f_.prec;
  char tmp[20];
  char* end = tmp + sizeof tmp;
  char* p = end;
  uint64_t v = u;
  do {
    *--p = kUpperDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  int64_t ndigits = end - p;
  std::string s = "U+";
  if (prec > ndigits) s.append(static_cast<size_t>(prec - ndigits), '0');
  s.append(p, end);
  // The upper bound is tested before the cast to char32_t, which would cut larger values down to
  // some other character.
  if (f_.sharp && u <= kMaxRune && IsPrint(static_cast<char32_t>(u))) {
    s += " '";
    AppendRune(s, static_cast<char32_t>(u));
    s += '\'';
  }
  padNoZero(s);
}

void Printer::fmtC(uint64_t c) {
  // A negative integer arrives as a huge unsigned value and so becomes kRuneError too.
  char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  char tmp[kUtfMax];
  int n = EncodeRune(tmp, r);
  pad(std::string_view(tmp, static_cast<size_t>(n)));
}

void Printer::fmtQc(uint64_t c) {
  char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  pad(f_.plus ? QuoteRuneToASCII(r) : QuoteRune(r));
}

void Printer::fmtFloatVerb(double v, char32_t verb) {
  switch (verb) {
    case 'v':
      // -1 is passed on when no precision was given, while f and e fall back to 6.
      fmtFloat(v, 'g', -1);
      return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      fmtFloat(v, static_cast<char>(verb), -1);
      return;
    case 'f':
    case 'e':
    case 'E':
      fmtFloat(v, static_cast<char>(verb), 6);
      return;
    case 'F':
      fmtFloat(v, 'f', 6);
      return;
    default:
      badVerb(verb);
      return;
  }
}

void Printer::fmtFloat(double v, char verb, int prec) {
  if (f_.precPresent) prec = f_.prec;
  // num always starts with a sign byte, which is dropped again below when not wanted.
  std::string num = "+";
  AppendFloat(num, v, verb, prec, 64);
  // If AppendFloat wrote a sign of its own, the added one goes, so num[0] is the sign either way:
  // "+-1.5" becomes "-1.5".
  if (num[1] == '-' || num[1] == '+') num.erase(0, 1);
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinities and NaN are not numbers to pad with zeros; NaN has no sign unless asked.
  if (num[1] == 'I' || num[1] == 'N') {
    // Infinity keeps its plus even without a flag and prints as +Inf.
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    padNoZero(num);
    return;
  }
  // '#' keeps the decimal point and, for %g and %x, the trailing zeros of the precision.
  if (f_.sharp && verb != 'b') {
    int digits = 0;
    // digits is the number of significant digits still owed. With "+1.5" and no precision it falls
    // from 6 to 4, and four zeros make 1.50000.
    if (verb == 'g' || verb == 'G' || verb == 'x') digits = prec == -1 ? 6 : prec;
    std::string tail;
    bool hasDecimalPoint = false;
    bool sawNonzeroDigit = false;
    for (size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        hasDecimalPoint = true;
        continue;
      }
      // The exponent is set aside so that point and zeros land before it. In the hex forms e is an
      // ordinary digit and only p starts the exponent.
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      // Leading zeros are not significant, so counting starts at the first other digit.
      if (c != '0') sawNonzeroDigit = true;
      if (sawNonzeroDigit) --digits;
    }
    if (!hasDecimalPoint) {
      if (num.size() == 2 && num[1] == '0') --digits;  // a lone 0 counts as a digit
      num += '.';
    }
    if (digits > 0) num.append(static_cast<size_t>(digits), '0');
    num += tail;
  }
  if (f_.plus || num[0] != '+') {
    // Zero padding goes between the sign and the digits.
    if (f_.zero && f_.widPresent && f_.wid > static_cast<int64_t>(num.size())) {
      buf_ += num[0];
      writePadding(f_.wid - static_cast<int64_t>(num.size()));
      buf_.append(num, 1);
      return;
    }
    pad(num);
    return;
  }
  // A positive number without a sign flag loses its '+', and pad can then put zeros straight
  // before the digits.
  pad(std::string_view(num).substr(1));
}

void Printer::fmtStringVerb(std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharpV) {
        fmtQ(s);
      } else {
        fmtS(s);
      }
      return;
    case 's':
      fmtS(s);
      return;
    case 'x':
      fmtSx(s, kLowerDigits);
      return;
    case 'X':
      fmtSx(s, kUpperDigits);
      return;
    case 'q':
      fmtQ(s);
      return;
    default:
      badVerb(verb);
      return;
  }
}

// Cuts between runes, never inside one: a precision of 2 keeps two characters however many bytes
// they take. A precision of 0 gives an empty view.
std::string_view Printer::truncate(std::string_view s) const {
  if (!f_.precPresent) return s;
  int64_t n = f_.prec;
  size_t i = 0;
  while (i < s.size()) {
    if (--n < 0) return s.substr(0, i);
    i += static_cast<size_t>(DecodeRune(s.substr(i)).size);
  }
  return s;
}

void Printer::fmtSx(std::string_view s, const char* digits) {
  int64_t length = static_cast<int64_t>(s.size());
  if (f_.precPresent && f_.prec < length) length = f_.prec;  // precision limits input bytes
  // The hex goes straight into buf_, so the final width is worked out first. "% #x" of "ab": 4
  // doubles to 8, plus one blank is 9, the length of "0x61 0x62".
  int64_t width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      if (f_.sharp) width *= 2;  // 0x before every byte
      width += length - 1;       // blanks between bytes
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    // Empty output is still padded to the width, and no 0x is written for it.
    if (f_.widPresent) writePadding(f_.wid);
    return;
  }
  if (f_.widPresent && f_.wid > width && !f_.minus) writePadding(f_.wid - width);
  // Without the space flag this is the only prefix; with it, the loop writes one before each later
  // byte.
  if (f_.sharp) {
    buf_ += '0';
    buf_ += digits[16];
  }
  for (int64_t i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf_ += ' ';
      if (f_.sharp) {
        buf_ += '0';
        buf_ += digits[16];
      }
    }
    auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    buf_ += digits[c >> 4];
    buf_ += digits[c & 0xF];
  }
  if (f_.widPresent && f_.wid > width && f_.minus) writePadding(f_.wid - width);
}

void Printer::fmtQ(std::string_view s) {
  // Truncated before quoting, so quotes and escapes do not count: "%.2q" of hello keeps he inside
  // the quotes.
  s = truncate(s);
  // "%#v" never takes this branch, as its sharp flag was moved to sharpV.
  if (f_.sharp && CanBackquote(s)) {
    std::string q;
    q.reserve(s.size() + 2);
    q += '`';
    q.append(s);
    q += '`';
    pad(q);
    return;
  }
  std::string q;
  if (f_.plus) {
    AppendQuoteToASCII(q, s);
  } else {
    AppendQuote(q, s);
  }
  pad(q);
}

}  // namespace

// Adds to what out already holds. format must not be a view into out, since growing the string can
// move its bytes.
void AppendSprintf(std::string& out, std::string_view format, std::span<const FmtArg> args) {
  Printer p(out);
  p.doPrintf(format, args);
}

std::string Sprintf(std::string_view format, std::span<const FmtArg> args) {
  std::string out;
  AppendSprintf(out, format, args);
  return out;
}

// Writes the bare value through the append helpers, with no width, precision or error texts to
// consider.
void AppendValueV(std::string& out, const FmtArg& arg) {
  switch (arg.kind) {
    case FmtArg::Kind::kInt:
      AppendInt(out, arg.i);
      return;
    case FmtArg::Kind::kUint:
      AppendUint(out, arg.u);
      return;
    case FmtArg::Kind::kFloat:
      AppendFloat(out, arg.f, 'g', -1);
      return;
    case FmtArg::Kind::kString:
      out.append(arg.s);
      return;
    case FmtArg::Kind::kBool:
      out.append(arg.b ? "true" : "false");
      return;
  }
}

std::string FormatValueV(const FmtArg& arg) {
  std::string out;
  AppendValueV(out, arg);
  return out;
}

}  // namespace morvith::base
