// One pass over JSON text that checks the grammar and reports each token to a handler as it
// goes, so callers build whatever they need (a JsonValue tree, script values, nothing at all)
// without an intermediate document. The error texts are those of base/json.h.
//
// A handler has these members; each returns false to stop the reading (the reader then answers
// false with stopped() true, and the handler keeps its own reason):
//   bool onNull();  bool onBool(bool b);
//   bool onNumber(std::string_view text, bool integral);  // integral: no fraction, no exponent
//   bool onString(std::string_view decoded);  bool onKey(std::string_view decoded);
//   bool onBeginArray();  bool onEndArray();  bool onBeginObject();  bool onEndObject();
// The views passed in are valid only during the call.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"

namespace morvith::base {

namespace json_internal {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// A byte as the error texts show it: the byte read as a Latin-1 rune, in single quotes.
std::string quoteChar(unsigned char c);

// Bytes that end a plain run inside a string: the quote, the backslash, controls and non-ASCII.
struct StopTable {
  bool stop[256];
  constexpr StopTable() : stop() {
    for (int b = 0; b < 256; ++b) stop[b] = b == '"' || b == '\\' || b < 0x20 || b >= 0x80;
  }
};
inline constexpr StopTable kStringStops{};

// A bit set in the top of each byte of w that kStringStops stops at; the lowest set bit marks the
// first such byte (the flags above it may be wrong, as borrows carry upwards).
inline uint64_t StopBytes(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  auto zeroBytes = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
  return below20 | (w & kHigh) | zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\'));
}

}  // namespace json_internal

// Handler that keeps nothing: a grammar check.
struct JsonNoopHandler {
  bool onNull() { return true; }
  bool onBool(bool) { return true; }
  bool onNumber(std::string_view, bool) { return true; }
  bool onString(std::string_view) { return true; }
  bool onKey(std::string_view) { return true; }
  bool onBeginArray() { return true; }
  bool onEndArray() { return true; }
  bool onBeginObject() { return true; }
  bool onEndObject() { return true; }
};

template <class Handler>
class JsonReader {
 public:
  JsonReader(std::string_view text, Handler& handler) : s_(text), h_(handler) {}

  // Reads exactly one value surrounded by optional white space.
  bool read() {
    using namespace json_internal;
    skipSpace();
    for (;;) {
      // At the start of a value, white space skipped.
      if (atEnd()) return fail("");
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        if (open_.size() >= static_cast<size_t>(kJsonMaxDepth)) {
          return failInToken("exceeded max depth");
        }
        ++pos_;
        skipSpace();
        if (c == '[') {
          if (!h_.onBeginArray()) return stop();
          if (atEnd() || s_[pos_] != ']') {
            open_.push_back(0);
            continue;
          }
          ++pos_;
          if (!h_.onEndArray()) return stop();
        } else {
          if (!h_.onBeginObject()) return stop();
          if (atEnd() || s_[pos_] != '}') {
            open_.push_back(1);
            if (!readKey()) return false;
            continue;
          }
          ++pos_;
          if (!h_.onEndObject()) return stop();
        }
      } else if (c == '"') {
        std::string_view str;
        if (!readString(str)) return false;
        if (!h_.onString(str)) return stop();
      } else if (c == '-' || isDigit(c)) {
        if (!readNumber()) return false;
      } else if (c == 't') {
        if (!readLiteral("true")) return false;
        if (!h_.onBool(true)) return stop();
      } else if (c == 'f') {
        if (!readLiteral("false")) return false;
        if (!h_.onBool(false)) return stop();
      } else if (c == 'n') {
        if (!readLiteral("null")) return false;
        if (!h_.onNull()) return stop();
      } else {
        return fail("looking for beginning of value");
      }
      // A value is complete: go on in the enclosing containers, closing those that end.
      for (;;) {
        skipSpace();
        if (open_.empty()) {
          if (!atEnd()) return fail("after top-level value");
          return true;
        }
        bool object = open_.back() != 0;
        char next = atEnd() ? '\0' : s_[pos_];
        if (next == ',') {
          ++pos_;
          skipSpace();
          if (object && !readKey()) return false;
          break;
        }
        if (next == (object ? '}' : ']')) {
          ++pos_;
          open_.pop_back();
          if (!(object ? h_.onEndObject() : h_.onEndArray())) return stop();
          continue;
        }
        return fail(object ? "after object key:value pair" : "after array element");
      }
    }
  }

  const JsonError& error() const { return error_; }
  // True when the handler, not the text, ended the reading.
  bool stopped() const { return stopped_; }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  void skipSpace() {
    while (pos_ < s_.size() && json_internal::isSpace(s_[pos_])) ++pos_;
  }
  bool stop() {
    stopped_ = true;
    error_.offset = pos_;
    return false;
  }

  // A failure between tokens: the end of input is "unexpected end of JSON input".
  bool fail(std::string_view context) {
    error_.offset = pos_;
    if (atEnd()) {
      error_.message = "unexpected end of JSON input";
    } else {
      error_.message = "invalid character " +
                       json_internal::quoteChar(static_cast<unsigned char>(s_[pos_])) + " " +
                       std::string(context);
    }
    return false;
  }

  // A failure inside a token: the end of input reads as a space that does not belong there.
  bool failInToken(std::string_view context) {
    error_.offset = pos_;
    unsigned char c = atEnd() ? ' ' : static_cast<unsigned char>(s_[pos_]);
    error_.message =
        "invalid character " + json_internal::quoteChar(c) + " " + std::string(context);
    return false;
  }

  // Reads `"key" :` and leaves the position at the start of the value.
  bool readKey() {
    if (atEnd() || s_[pos_] != '"') return fail("looking for beginning of object key string");
    std::string_view key;
    if (!readString(key)) return false;
    if (!h_.onKey(key)) return stop();
    skipSpace();
    if (atEnd() || s_[pos_] != ':') return fail("after object key");
    ++pos_;
    skipSpace();
    return true;
  }

  bool readLiteral(std::string_view word) {
    for (size_t i = 1; i < word.size(); ++i) {
      ++pos_;
      if (atEnd() || s_[pos_] != word[i]) {
        return failInToken("in literal " + std::string(word) + " (expecting " +
                           json_internal::quoteChar(static_cast<unsigned char>(word[i])) + ")");
      }
    }
    ++pos_;
    return true;
  }

  bool readNumber() {
    using json_internal::isDigit;
    size_t start = pos_;
    bool integral = true;
    if (s_[pos_] == '-') ++pos_;
    if (atEnd() || !isDigit(s_[pos_])) return failInToken("in numeric literal");
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (!atEnd() && isDigit(s_[pos_])) ++pos_;
    }
    if (!atEnd() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (atEnd() || !isDigit(s_[pos_])) {
        return failInToken("after decimal point in numeric literal");
      }
      while (!atEnd() && isDigit(s_[pos_])) ++pos_;
    }
    if (!atEnd() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (!atEnd() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (atEnd() || !isDigit(s_[pos_])) return failInToken("in exponent of numeric literal");
      while (!atEnd() && isDigit(s_[pos_])) ++pos_;
    }
    if (!h_.onNumber(s_.substr(start, pos_ - start), integral)) return stop();
    return true;
  }

  // Four hex digits after \u.
  bool readHex4(char32_t& r) {
    r = 0;
    for (int i = 0; i < 4; ++i) {
      int h = atEnd() ? -1 : json_internal::hexValue(s_[pos_]);
      if (h < 0) return failInToken("in \\u hexadecimal character escape");
      r = r * 16 + static_cast<char32_t>(h);
      ++pos_;
    }
    return true;
  }

  // Reads a string literal. A literal without escapes whose bytes are well-formed UTF-8 is
  // handed out as a view of the text itself; any other is decoded into scratch_.
  bool readString(std::string_view& out) {
    using json_internal::kStringStops;
    ++pos_;  // opening quote
    size_t start = pos_;
    // Plain part: ASCII runs and well-formed multi-byte characters.
    for (;;) {
      // Eight bytes at a time while eight are left, then byte by byte.
      for (;;) {
        if (pos_ + 8 > s_.size()) {
          while (pos_ < s_.size() && !kStringStops.stop[static_cast<unsigned char>(s_[pos_])]) {
            ++pos_;
          }
          break;
        }
        uint64_t w;
        std::memcpy(&w, s_.data() + pos_, 8);
        if (uint64_t stops = json_internal::StopBytes(w)) {
          pos_ += static_cast<size_t>(std::countr_zero(stops)) / 8;
          break;
        }
        pos_ += 8;
      }
      if (atEnd()) return fail("");
      auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        out = s_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (b < 0x80) break;  // an escape or a control character
      DecodedRune d = DecodeRune(s_.substr(pos_));
      if (d.size == 1) break;  // an ill-formed byte: decode from here on
      pos_ += static_cast<size_t>(d.size);
    }
    scratch_.assign(s_.substr(start, pos_ - start));
    if (!decodeRest(scratch_)) return false;
    out = scratch_;
    return true;
  }

  bool decodeRest(std::string& out) {
    using json_internal::hexValue;
    using json_internal::kStringStops;
    for (;;) {
      size_t run = pos_;
      while (run < s_.size() && !kStringStops.stop[static_cast<unsigned char>(s_[run])]) ++run;
      out.append(s_.substr(pos_, run - pos_));
      pos_ = run;
      if (atEnd()) return fail("");
      auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return fail("in string literal");
      if (b >= 0x80) {
        DecodedRune d = DecodeRune(s_.substr(pos_));
        if (d.size == 1) {
          AppendRune(out, kRuneError);
        } else {
          out.append(s_.substr(pos_, static_cast<size_t>(d.size)));
        }
        pos_ += static_cast<size_t>(d.size);
        continue;
      }
      // Escape sequence.
      ++pos_;
      if (atEnd()) return failInToken("in string escape code");
      char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          char32_t r;
          if (!readHex4(r)) return false;
          if (r >= 0xD800 && r < 0xDC00) {
            // A high surrogate pairs only with an immediately following low one.
            if (pos_ + 6 <= s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              char32_t lo = 0;
              bool hex = true;
              for (size_t i = 0; i < 4; ++i) {
                int h = hexValue(s_[pos_ + 2 + i]);
                if (h < 0) hex = false;
                lo = lo * 16 + static_cast<char32_t>(h < 0 ? 0 : h);
              }
              if (hex && lo >= 0xDC00 && lo < 0xE000) {
                pos_ += 6;
                AppendRune(out, 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00));
                break;
              }
            }
            r = kRuneError;
          } else if (r >= 0xDC00 && r < 0xE000) {
            r = kRuneError;
          }
          AppendRune(out, r);
          break;
        }
        default:
          --pos_;
          return failInToken("in string escape code");
      }
    }
  }

  std::string_view s_;
  Handler& h_;
  size_t pos_ = 0;
  // The open containers, innermost last: 1 for an object. A byte each, since a bit vector's
  // back() costs a dozen instructions at every value.
  std::vector<char> open_;
  std::string scratch_;
  JsonError error_;
  bool stopped_ = false;
};

}  // namespace morvith::base
