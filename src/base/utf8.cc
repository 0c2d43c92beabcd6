// UTF-8 decoding: the accepted ranges for the second byte rule out overlong forms and surrogates.
#include "base/utf8.h"

namespace morvith::base {

// Size 0 is returned for empty input only. Malformed input gives kRuneError with size 1, so a
// caller's loop always advances and tries again at the next byte.
DecodedRune DecodeRune(std::string_view s) {
  size_t n = s.size();
  if (n == 0) return {kRuneError, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r;
  // 0xC0 and 0xC1 are not accepted as lead bytes, since they could only encode values below 0x80
  // in overlong form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    r = b0 & 0x0F;
    // A smaller second byte would encode a value below 0x800, which fits in two bytes.
    if (b0 == 0xE0) lo = 0xA0;
    // Second bytes from 0xA0 on would give the surrogates, starting at 0xD800.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    // A second byte of 0x90 would already pass 0x10FFFF.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  if (n < static_cast<size_t>(need) + 1) {
    // A truncated sequence still reports one byte.
    return {kRuneError, 1};
  }
  auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return {kRuneError, 1};
  // Each continuation byte adds six bits: E2 84 AA goes from 0x2 to 0x84 to 0x212A.
  r = (r << 6) | (b1 & 0x3F);
  for (int i = 2; i <= need; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need + 1};
}

DecodedRune DecodeLastRune(std::string_view s) {
  size_t end = s.size();
  if (end == 0) return {kRuneError, 0};
  auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return {last, 1};
  // Limits the search for a lead byte to the last kUtfMax bytes, however long a run of
  // continuation bytes is.
  size_t lim = end >= kUtfMax ? end - kUtfMax : 0;
  size_t start = end - 1;
  while (start > lim && !RuneStart(static_cast<unsigned char>(s[start]))) --start;
  DecodedRune d = DecodeRune(s.substr(start, end - start));
  // The sequence found must end exactly at the end. In 'a' followed by 0x80 the decoder takes only
  // 'a', so the stray last byte is reported alone as an error.
  if (start + d.size != end) return {kRuneError, 1};
  return d;
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

int RuneLen(char32_t r) {
  if (!ValidRune(r)) return -1;
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r < 0x10000) return 3;
  return 4;
}

// out needs room for up to four bytes, and no terminator is written. Surrogates and values beyond
// kMaxRune are encoded as kRuneError, so the result is never the -1 of RuneLen.
int EncodeRune(char* out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out[0] = static_cast<char>(r);
    return 1;
  }
  if (r < 0x800) {
    // U+00E9, for example, becomes C3 A9.
    out[0] = static_cast<char>(0xC0 | (r >> 6));
    out[1] = static_cast<char>(0x80 | (r & 0x3F));
    return 2;
  }
  if (r < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (r >> 12));
    out[1] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (r & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (r >> 18));
  out[1] = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (r & 0x3F));
  return 4;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
    return;
  }
  char buf[kUtfMax];
  out.append(buf, EncodeRune(buf, r));
}

std::string RuneToString(char32_t r) {
  std::string s;
  AppendRune(s, r);
  return s;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      // Every invalid byte counts as one rune, matching the size 1 reported for it.
      i += DecodeRune(s.substr(i)).size;
    }
    ++count;
  }
  return count;
}

bool ValidString(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    // ASCII was handled above, so size 1 can only mean an error; a properly encoded U+FFFD has
    // size 3 and passes.
    if (d.size == 1) return false;
    i += d.size;
  }
  return true;
}

std::string ReplaceInvalidBytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune d = DecodeRune(s.substr(i));
    // The size tells a bad byte from a genuine U+FFFD in the input, which is copied as it is. Each
    // bad byte gets its own replacement, so the output can outgrow the reserve.
    if (d.rune == kRuneError && d.size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

}  // namespace morvith::base
