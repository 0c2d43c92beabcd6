// HTML escaping of the five markup characters, and unescaping of character references the way
// an HTML5 parser decodes them in text.
#include <algorithm>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "stdlib/modules/encoding/handlers.h"
#include "stdlib/modules/encoding/html_entities.h"

namespace morvith::stdlib::modules::encoding {
namespace {

// The longest legacy name that may stand without its semicolon ("Aacute", "frac34").
constexpr size_t kLongestLegacyName = 6;

// What numeric references to 0x80..0x9F stand for: the characters Windows-1252 has there.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Decodes the reference at the start of `s` (which begins with '&') onto `out`; returns the
// number of bytes consumed. Text that is no reference is copied unchanged.
size_t unescapeOne(std::string_view s, std::string& out) {
  if (s.size() >= 2 && s[1] == '#') {
    if (s.size() <= 3) {  // "&#" needs at least one more character
      out += '&';
      return 1;
    }
    size_t i = 2;
    bool hex = s[i] == 'x' || s[i] == 'X';
    if (hex) ++i;
    const size_t digitsStart = i;
    uint64_t code = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) break;
      code = code * (hex ? 16 : 10) + static_cast<uint64_t>(d);
      if (code > base::kMaxRune) code = uint64_t{base::kMaxRune} + 1;  // stays out of range
    }
    if (i == digitsStart) {
      out += '&';
      return 1;
    }
    if (i < s.size() && s[i] == ';') ++i;
    char32_t r = static_cast<char32_t>(code);
    if (code >= 0x80 && code <= 0x9F) {
      r = kWindows1252[code - 0x80];
    } else if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > base::kMaxRune) {
      r = base::kRuneError;
    }
    base::AppendRune(out, r);
    return i;
  }
  // Named reference: the longest run of letters and digits, with its ';' when one follows.
  size_t i = 1;
  while (i < s.size() && isAlnum(s[i])) ++i;
  if (i < s.size() && s[i] == ';') ++i;
  std::string_view name = s.substr(1, i - 1);
  if (!name.empty()) {
    if (auto text = LookupHtmlEntity(name)) {
      out += *text;
      return i;
    }
    // A legacy name may run straight into the following text ("&ampx" is "&x").
    size_t longest = std::min(name.size() - 1, kLongestLegacyName);
    for (size_t j = longest; j > 1; --j) {
      if (auto text = LookupHtmlEntity(name.substr(0, j))) {
        out += *text;
        return j + 1;
      }
    }
  }
  out.append(s.substr(0, i));
  return i;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s, std::string_view apostrophe,
                   std::string_view quote) {
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += apostrophe;
        break;
      case '"':
        out += quote;
        break;
      default:
        out += c;
    }
  }
}

void AppendHtmlEscaped(std::string& out, std::string_view s) {
  AppendEscaped(out, s, "&#39;", "&#34;");
}

Value HTMLEscape(Args args) {
  auto in = OneString(args, "HTMLEscape requires 1 argument", kMustBeString);
  if (!in) return in.error();
  std::string out;
  out.reserve(in->size());
  AppendHtmlEscaped(out, *in);
  return Ok(value::MakeString(out));
}

Value HTMLUnescape(Args args) {
  auto in = OneString(args, "HTMLUnescape requires 1 argument", kMustBeString);
  if (!in) return in.error();
  return Ok(value::MakeString(ReplaceReferences(*in, unescapeOne)));
}

}  // namespace morvith::stdlib::modules::encoding
