/*
 * Matches one line of input against a scan format and returns the converted values. Scanner walks
 * the format once: advance consumes literal text and blanks up to the next verb, then scanOne
 * reads one value for the next target. Both move the same input position, and a rune read too far
 * is put back before the next step. A failure at any depth throws ScanFailure, which ScanLine
 * turns into an error text, so values already converted are dropped.
 */
#include "stdlib/modules/fmt/line_scanner.h"

#include <cmath>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace morvith::stdlib::modules::fmt {
namespace {

// Lies outside the Unicode range, so it cannot be mistaken for a character of the input.
constexpr char32_t kEof = static_cast<char32_t>(-1);

// Unwinds the scan to ScanLine with the message to report.
struct ScanFailure {
  std::string message;
};

bool contains(std::string_view set, char32_t r) {
  // Without the range check the cast would cut a larger rune down to one byte: U+0130 would become
  // 0x30 and pass as the digit '0'. The check also turns kEof away.
  return r < 0x80 && set.find(static_cast<char>(r)) != std::string_view::npos;
}

class Scanner {
 public:
  explicit Scanner(std::string_view input) : in_(input) {}

  // With format "%d-%s" and input "12-ab", advance returns 0 at the first '%' and scanOne reads
  // 12, leaving the '-'. The next advance matches it and returns 1, and the last verb reads "ab".
  std::vector<value::Value> run(std::string_view format, std::span<const ScanTarget> targets) {
    std::vector<value::Value> out;
    out.reserve(targets.size());
    size_t processed = 0;
    size_t i = 0;
    while (i < format.size()) {
      int w = advance(format.substr(i));
      if (w > 0) {
        i += static_cast<size_t>(w);
        continue;
      }
      if (format[i] != '%') {
        if (w < 0) fail("input does not match format");
        break;  // out of input; a remaining target is reported below
      }
      ++i;
      // A width is read and otherwise ignored: it never applies to a prepared target.
      i = skipWidth(format, i);
      base::DecodedRune verb = base::DecodeRune(format.substr(i));
      i += static_cast<size_t>(verb.size);
      if (verb.rune != 'c') skipSpace();
      // A "%%" that opens a piece of format gets here when advance found something else in the
      // input. For "%d%%" on "50 %", advance meets the blank and returns -1, but format[i] is '%',
      // so the blank is skipped and scanPercent takes the sign.
      if (verb.rune == '%') {
        scanPercent();
        continue;
      }
      // Scanf prepares no target for a verb with a width, so "%5d" alone ends here with "%d" in
      // the message.
      if (processed >= targets.size()) {
        fail("too few operands for format '%" +
             std::string(format.substr(i - static_cast<size_t>(verb.size))) + "'");
      }
      out.push_back(scanOne(targets[processed]));
      ++processed;
    }
    // A returned result has one value per target. Input left over after the end of the format is
    // not looked at: "%d" on "12 xyz" gives 12.
    if (processed < targets.size()) fail("too many operands");
    return out;
  }

 private:
  [[noreturn]] static void fail(std::string message) { throw ScanFailure{std::move(message)}; }

  // Records the size of the rune just read so that unreadRune can undo exactly one read. At the
  // end of input that size is 0, which makes the undo harmless.
  char32_t getRune() {
    if (pos_ >= in_.size()) {
      last_ = 0;
      return kEof;
    }
    base::DecodedRune d = base::DecodeRune(in_.substr(pos_));
    pos_ += static_cast<size_t>(d.size);
    last_ = static_cast<size_t>(d.size);
    return d.rune;
  }
  void unreadRune() {
    pos_ -= last_;
    last_ = 0;
  }
  char32_t mustReadRune() {
    char32_t r = getRune();
    if (r == kEof) fail("unexpected EOF");
    return r;
  }
  // Probes by reading and putting back, so the position stays the same and a missing value is
  // reported as "EOF".
  void notEof() {
    if (getRune() == kEof) fail("EOF");
    unreadRune();
  }
  bool peek(char c) const { return pos_ < in_.size() && in_[pos_] == c; }
  // Takes one rune if it is in the set and appends it to buf_; otherwise the rune stays in the
  // input. The token readers are built from chains of this call.
  bool accept(std::string_view set) {
    char32_t r = getRune();
    if (r == kEof) return false;
    if (contains(set, r)) {
      base::AppendRune(buf_, r);
      return true;
    }
    unreadRune();
    return false;
  }

  static bool isSpace(char32_t r) { return r != kEof && base::IsSpace(r); }

  void skipSpace() {
    for (;;) {
      char32_t r = getRune();
      if (r == kEof) return;
      if (r == '\r' && peek('\n')) continue;
      if (r == '\n') fail("unexpected newline");
      if (!isSpace(r)) {
        unreadRune();
        return;
      }
    }
  }

  // Returns the index of the verb: "%12d" from index 1 gives 3. For "%5" it stays at 1 and the '5'
  // becomes the verb.
  static size_t skipWidth(std::string_view format, size_t start) {
    // The width stops before the format's last byte, so a trailing digit is read as the verb.
    size_t end = format.empty() ? 0 : format.size() - 1;
    if (start >= end) return start >= format.size() ? format.size() : end;
    size_t i = start;
    while (i < end && format[i] >= '0' && format[i] <= '9') ++i;
    return i;
  }

  // Matches the literal text and blanks at the start of `format`; returns the bytes consumed,
  // 0 at a verb (or at the end of input), -1 on a mismatch.
  int advance(std::string_view format) {
    size_t i = 0;
    while (i < format.size()) {
      base::DecodedRune fc = base::DecodeRune(format.substr(i));
      if (isSpace(fc.rune)) {
        // A whole run of blanks is judged at once: how many newlines it has, and whether other
        // blanks follow the last of them.
        int newlines = 0;
        bool trailingSpace = false;
        while (i < format.size() && isSpace(fc.rune)) {
          if (fc.rune == '\n') {
            ++newlines;
            trailingSpace = false;
          } else {
            trailingSpace = true;
          }
          i += static_cast<size_t>(fc.size);
          fc = base::DecodeRune(format.substr(i));
        }
        // Each newline in the format skips blanks and then takes a newline or the end of input.
        // The end has to count because the line arrives without its line ending: "%d\n" matches
        // "5".
        for (int j = 0; j < newlines; ++j) {
          char32_t in = getRune();
          while (isSpace(in) && in != '\n') in = getRune();
          if (in != '\n' && in != kEof) fail("newline in format does not match input");
        }
        if (trailingSpace) {
          char32_t in = getRune();
          // Without a newline in the run, the input must show at least one blank or be at its end.
          // After a newline, further blanks are optional.
          if (newlines == 0) {
            if (!isSpace(in) && in != kEof) fail("expected space in input to match format");
            if (in == '\n') fail("newline in input does not match format");
          }
          while (isSpace(in) && in != '\n') in = getRune();
          if (in != kEof) unreadRune();
        }
        continue;
      }
      if (fc.rune == '%') {
        if (i + 1 == format.size()) fail("missing verb: % at end of format string");
        if (format[i + 1] != '%') return static_cast<int>(i);
        ++i;  // "%%" matches one percent sign
      }
      char32_t in = mustReadRune();
      if (in != fc.rune) {
        // Only the differing rune goes back; literal text matched before it stays consumed.
        unreadRune();
        return -1;
      }
      i += static_cast<size_t>(fc.size);
    }
    return static_cast<int>(i);
  }

  void scanPercent() {
    skipSpace();
    notEof();
    if (!accept("%")) fail("missing literal %");
  }

  value::Value scanOne(ScanTarget target) {
    // Clears what accept and earlier values left behind, since accept only appends.
    buf_.clear();
    switch (target) {
      case 'd':
        return value::Value::Integer(scanInt());
      case 'f':
        skipSpace();
        notEof();
        return value::Value::Float(convertFloat(floatToken()));
      case 't':
        return scanBool() ? value::TrueValue : value::FalseValue;
      default:
        // After these two steps the next rune exists and is not a blank, so the word read below is
        // never empty.
        skipSpace();
        notEof();
        for (;;) {
          char32_t r = getRune();
          if (r == kEof) break;
          if (isSpace(r)) {
            unreadRune();
            break;
          }
          base::AppendRune(buf_, r);
        }
        return value::MakeString(buf_);
    }
  }

  int64_t scanInt() {
    static constexpr std::string_view kDigits = "0123456789";
    skipSpace();
    notEof();
    accept("+-");
    // A sign with nothing after it is reported as "EOF", not as a missing digit.
    notEof();
    if (!accept(kDigits)) fail("expected integer");
    while (accept(kDigits)) {
    }
    auto n = base::ParseInt(buf_, 10, 64);
    if (!n) fail(n.error().Error());
    return *n;
  }

  std::string floatToken() {
    buf_.clear();
    if (accept("nN") && accept("aA") && accept("nN")) return buf_;
    accept("+-");
    if (accept("iI") && accept("nN") && accept("fF")) return buf_;
    std::string digits = "0123456789_";
    std::string_view exponent = "eEpP";
    // After "0x" the letter 'e' is a digit, so only 'p' can start the exponent: "0x1Fp4" is read
    // whole. In a decimal number 'e' starts it, as in "1.5e3".
    if (accept("0") && accept("xX")) {
      digits = "0123456789aAbBcCdDeEfF_";
      exponent = "pP";
    }
    while (accept(digits)) {
    }
    if (accept(".")) {
      while (accept(digits)) {
      }
    }
    if (accept(exponent)) {
      accept("+-");
      while (accept("0123456789_")) {
      }
    }
    return buf_;
  }

  double convertFloat(const std::string& token) {
    size_t p = token.find('p');
    bool hex = token.find_first_of("xX") != std::string::npos;
    // For "1.5p3" the parts are 1.5 and 3, and the result is 1.5 * 2^3 = 12. Hexadecimal tokens go
    // whole to ParseFloat.
    if (p != std::string::npos && !hex) {
      // A decimal mantissa with a binary exponent, as in 1.5p3.
      auto mantissa = base::ParseFloat(std::string_view(token).substr(0, p), 64);
      if (!mantissa) {
        // Puts the full token into the error, so the message shows what was typed and not just the
        // part before the 'p'.
        mantissa.error().num = token;
        fail(mantissa.error().Error());
      }
      auto exp = base::Atoi(std::string_view(token).substr(p + 1));
      if (!exp) {
        exp.error().num = token;
        fail(exp.error().Error());
      }
      // Keeps the exponent within int for ldexp. The bounds lie far outside the range of a double,
      // so clamping does not change the result.
      int e = *exp > 100000 ? 100000 : *exp < -100000 ? -100000 : static_cast<int>(*exp);
      return std::ldexp(*mantissa, e);
    }
    auto f = base::ParseFloat(token, 64);
    if (!f) fail(f.error().Error());
    return *f;
  }

  bool scanBool() {
    skipSpace();
    notEof();
    switch (getRune()) {
      case '0':
        return false;
      case '1':
        return true;
      case 't':
      case 'T':
        // The first letter alone is enough, but once 'r' follows, the whole word is required: "t"
        // and "true" are accepted, "tr" fails.
        if (accept("rR") && (!accept("uU") || !accept("eE"))) fail("syntax error scanning boolean");
        return true;
      case 'f':
      case 'F':
        if (accept("aA") && (!accept("lL") || !accept("sS") || !accept("eE")))
          fail("syntax error scanning boolean");
        return false;
      default:
        return false;
    }
  }

  // Borrowed from the caller, so the line must outlive the scanner.
  std::string_view in_;
  size_t pos_ = 0;
  size_t last_ = 0;
  std::string buf_;
};

}  // namespace

std::expected<std::vector<value::Value>, std::string> ScanLine(
    std::string_view line, std::string_view format, std::span<const ScanTarget> targets) {
  try {
    // The scanner is a temporary used for one line, so no position or token carries over to
    // another call.
    return Scanner(line).run(format, targets);
  } catch (ScanFailure& f) {
    return std::unexpected(std::move(f.message));
  }
}

}  // namespace morvith::stdlib::modules::fmt
