// Base64 (standard and URL alphabets), Base32, hexadecimal and Base58. Decoders skip line
// breaks where the format allows them and name the offset of the first bad byte.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "stdlib/modules/encoding/handlers.h"

namespace morvith::stdlib::modules::encoding {
namespace {

constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase58Alphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr char kPad = '=';

// Base58 takes time quadratic in its length, so inputs are capped: far above any key or
// address, far below what would stall a script.
constexpr size_t kBase58MaxBytes = 8192;
// One byte needs log 256 / log 58, about 1.366 digits, so 8192 bytes need at most 11188.
constexpr size_t kBase58MaxChars = 11200;  // enough digits for kBase58MaxBytes bytes

// Alphabet position of every byte, 0xFF where the byte is not in the alphabet.
using DecodeMap = std::array<uint8_t, 256>;

// 0xFF cannot be mistaken for a position, as the longest alphabet here has 64 characters. Being
// constexpr, the maps below are built at compile time.
constexpr DecodeMap makeDecodeMap(std::string_view alphabet) {
  DecodeMap map{};
  for (auto& e : map) e = 0xFF;
  for (size_t i = 0; i < alphabet.size(); ++i) {
    map[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  }
  return map;
}

constexpr DecodeMap kStdMap = makeDecodeMap(kStdAlphabet);
// The two Base64 maps differ only in the last two digits, so text with "-" or "_" fails with the
// standard map, and "+" or "/" with this one.
constexpr DecodeMap kURLMap = makeDecodeMap(kURLAlphabet);
constexpr DecodeMap kBase32Map = makeDecodeMap(kBase32Alphabet);
constexpr DecodeMap kBase58Map = makeDecodeMap(kBase58Alphabet);

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// Three bytes form a 24-bit number that is cut into four 6-bit digits. One or two bytes left over
// give two or three digits, filled up to four with "=": "M" becomes "TQ==" and "Ma" becomes
// "TWE=".
std::string base64Encode(std::string_view in, std::string_view alphabet) {
  std::string out;
  // The division rounds up to whole groups: 4 bytes reserve 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 0x3F];
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero, which sets the unused low bits of the last digit to zero.
    uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += alphabet[(v >> 18) & 0x3F];
    out += alphabet[(v >> 12) & 0x3F];
    out += rest == 2 ? alphabet[(v >> 6) & 0x3F] : kPad;
    out += kPad;
  }
  return out;
}

std::string illegalAt(std::string_view codec, size_t offset) {
  return "illegal " + std::string(codec) + " data at input byte " + std::to_string(offset);
}

// Padded Base64; line breaks anywhere are skipped, offsets count them.
std::expected<std::string, std::string> base64Decode(std::string_view src, const DecodeMap& map) {
  std::string out;
  out.reserve(src.size() / 4 * 3);
  size_t si = 0;
  for (;;) {
    // Each pass of the outer loop reads one group of four digits. Digits that padding replaces
    // keep the value 0.
    uint8_t quantum[4] = {0, 0, 0, 0};
    size_t got = 4;
    for (size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        // Ending between groups is the normal end of the input. Ending inside one is an error, so
        // unpadded text such as "TQ" is refused.
        if (j == 0) return out;
        return std::unexpected(illegalAt("base64", si - j));
      }
      char in = src[si++];
      uint8_t digit = map[static_cast<unsigned char>(in)];
      if (digit != 0xFF) {
        quantum[j] = digit;
        continue;
      }
      if (isLineBreak(in)) {
        // Cancels the loop's increment, so a line break takes no digit position. At j == 0 the
        // unsigned counter wraps around and the increment brings it back to 0.
        --j;
        continue;
      }
      // Padding can stand only in the third or fourth place, because a single digit carries six
      // bits, less than one byte.
      if (in != kPad || j < 2) return std::unexpected(illegalAt("base64", si - 1));
      if (j == 2) {
        // A second "=" must follow, line breaks aside.
        while (si < src.size() && isLineBreak(src[si])) ++si;
        if (si == src.size()) return std::unexpected(illegalAt("base64", src.size()));
        if (src[si] != kPad) return std::unexpected(illegalAt("base64", si - 1));
        ++si;
      }
      while (si < src.size() && isLineBreak(src[si])) ++si;
      if (si < src.size()) return std::unexpected(illegalAt("base64", si));  // after padding
      // `j` digits came before the padding: 2 of them yield one byte, 3 yield two. The spare low
      // bits of the last digit are dropped.
      got = j;
      break;
    }
    uint32_t v = uint32_t{quantum[0]} << 18 | uint32_t{quantum[1]} << 12 |
                 uint32_t{quantum[2]} << 6 | quantum[3];
    out += static_cast<char>(v >> 16);
    if (got >= 3) out += static_cast<char>(v >> 8);
    if (got == 4) out += static_cast<char>(v);
    // A padded group is the last one, since the check above has already refused anything after the
    // padding.
    if (got < 4) return out;
  }
}

// Five bytes form a 40-bit number that is cut into eight 5-bit digits. A short last block is
// filled with zero bits on the right and its unused digits are written as "=": "f" becomes
// "MY======".
std::string base32Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 4) / 5 * 8);
  for (size_t i = 0; i < in.size(); i += 5) {
    size_t n = std::min<size_t>(5, in.size() - i);
    uint64_t v = 0;
    for (size_t k = 0; k < 5; ++k) {
      v = v << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    }
    // How many digits n bytes need, that is 8n / 5 rounded up. One byte takes 2 digits, four bytes
    // take 7.
    static constexpr size_t kDigits[] = {0, 2, 4, 5, 7, 8};
    for (size_t k = 0; k < 8; ++k) {
      // Digit k sits at bit 35 - 5k, so the highest five bits come out first.
      out += k < kDigits[n] ? kBase32Alphabet[(v >> (35 - 5 * k)) & 0x1F] : kPad;
    }
  }
  return out;
}

// Padded Base32. Line breaks are removed first; offsets count in what remains.
std::expected<std::string, std::string> base32Decode(std::string_view text) {
  std::string src;
  src.reserve(text.size());
  for (char c : text)
    if (!isLineBreak(c)) src += c;
  std::string out;
  const size_t total = src.size();
  size_t si = 0;
  bool end = false;
  while (si < total && !end) {
    uint8_t digits[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    size_t got = 8;
    for (size_t j = 0; j < 8;) {
      // The input ended inside a block, so text without its padding is refused. The offset is that
      // of the block's first digit.
      if (si == total) return std::unexpected(illegalAt("base32", si - j));
      char in = src[si++];
      size_t left = total - si;
      // Only the last block may be padded, and only after two digits. Any other "=" falls through
      // to the alphabet lookup below, which rejects it.
      if (in == kPad && j >= 2 && left < 8) {
        // Padding: the rest of the block must be "=" as well.
        if (left + j < 7) return std::unexpected(illegalAt("base32", total));
        for (size_t k = 0; k < 7 - j; ++k) {
          if (k < left && src[si + k] != kPad)
            return std::unexpected(illegalAt("base32", si + k - 1));
        }
        // 1, 3 and 6 digits cannot stand for whole bytes.
        if (j == 1 || j == 3 || j == 6) return std::unexpected(illegalAt("base32", si - 1));
        // Nothing may follow the padding.
        if (size_t after = si + (7 - j); after < total) {
          return std::unexpected(illegalAt("base32", after));
        }
        got = j;
        end = true;
        break;
      }
      digits[j] = kBase32Map[static_cast<unsigned char>(in)];
      if (digits[j] == 0xFF) return std::unexpected(illegalAt("base32", si - 1));
      ++j;
    }
    uint64_t v = 0;
    // All eight places go in, with the unread ones still 0, so the bytes stay at the top of the 40
    // bits whatever the digit count.
    for (uint8_t d : digits) v = v << 5 | d;
    // Whole bytes held by each digit count: 2 digits give 1 byte, 4 give 2, 5 give 3, 7 give 4 and
    // 8 give 5. The other counts have been refused before this point.
    static constexpr size_t kBytes[] = {0, 0, 1, 0, 2, 3, 0, 4, 5};
    for (size_t k = 0; k < kBytes[got]; ++k) out += static_cast<char>(v >> (32 - 8 * k));
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "invalid byte: U+0067 'g'" (the quoted form only for printable characters).
std::string invalidByte(char c) {
  auto r = static_cast<char32_t>(static_cast<unsigned char>(c));
  // The value is at most 0xFF, so the text is six characters plus the terminator and fits.
  char code[8];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(r));
  std::string s = "invalid byte: " + std::string(code);
  if (base::IsPrint(r)) s += " " + base::QuoteRune(r);
  return s;
}

std::expected<std::string, std::string> hexDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 2);
  // `j` is the index of the second digit of a pair, so the loop stops by itself before a lone last
  // digit.
  size_t j = 1;
  for (; j < s.size(); j += 2) {
    int hi = hexValue(s[j - 1]);
    int lo = hexValue(s[j]);
    // The high digit is tested first so that the error names the earlier of two bad characters.
    if (hi < 0) return std::unexpected(invalidByte(s[j - 1]));
    if (lo < 0) return std::unexpected(invalidByte(s[j]));
    out += static_cast<char>(hi << 4 | lo);
  }
  if (s.size() % 2 == 1) {
    // A bad last character is reported ahead of the odd length: "4z6" and "46z" both name the "z",
    // while "466" gets the length message.
    if (hexValue(s[j - 1]) < 0) return std::unexpected(invalidByte(s[j - 1]));
    return std::unexpected("odd length hex string");
  }
  return out;
}

// Leading zero bytes add nothing to the number's value, so they are counted apart and written as
// one "1" each: 00 00 01 becomes "112".
std::string base58Encode(std::string_view in) {
  size_t zeros = 0;
  while (zeros < in.size() && in[zeros] == 0) ++zeros;
  std::string number(in.substr(zeros));
  std::string out;
  // Repeated long division by 58; the quotient replaces the number in place.
  size_t start = 0;
  // Each round yields one digit, the least significant first, and `start` then moves past the
  // zeros the quotient begins with. Later rounds have less to divide, and the loop ends when the
  // quotient is zero.
  while (start < number.size()) {
    uint32_t remainder = 0;
    for (size_t i = start; i < number.size(); ++i) {
      // The remainder is at most 57, so acc is at most 57 * 256 + 255 = 14847 and its quotient by
      // 58 at most 255, which fits the byte written back.
      uint32_t acc = remainder * 256 + static_cast<unsigned char>(number[i]);
      number[i] = static_cast<char>(acc / 58);
      remainder = acc % 58;
    }
    while (start < number.size() && number[start] == 0) ++start;
    out += kBase58Alphabet[remainder];
  }
  // The string is still in reverse order, so what is appended here ends up in front.
  out.append(zeros, kBase58Alphabet[0]);
  return {out.rbegin(), out.rend()};
}

std::expected<std::string, std::string> base58Decode(std::string_view text) {
  size_t ones = 0;
  while (ones < text.size() && text[ones] == kBase58Alphabet[0]) ++ones;
  // The number's bytes, least significant first while it is built.
  std::string number;
  // Leading "1" characters pass through this loop too, but with digit 0 and an empty number they
  // add no byte; only the count in `ones` records them.
  for (char c : text) {
    uint8_t digit = kBase58Map[static_cast<unsigned char>(c)];
    if (digit == 0xFF) {
      return std::unexpected(
          "invalid base58 character: " +
          base::Quote(base::RuneToString(static_cast<char32_t>(static_cast<unsigned char>(c)))));
    }
    // Multiplies the number by 58 and adds the digit, carrying from byte to byte. For "21" the
    // number is first 1, then 1 * 58 + 0, the byte 3A.
    uint32_t carry = digit;
    for (char& b : number) {
      carry += static_cast<unsigned char>(b) * 58u;
      b = static_cast<char>(carry & 0xFF);
      carry >>= 8;
    }
    // What is left of the carry becomes a new most significant byte.
    for (; carry > 0; carry >>= 8) number += static_cast<char>(carry & 0xFF);
  }
  std::string out(ones, '\0');
  out.append(number.rbegin(), number.rend());
  return out;
}

using Encoder = std::string (*)(std::string_view);

// Encoder is a plain function pointer, so a lambda passed here cannot capture; the Base64 callers
// name their alphabet inside the lambda.
Value encodeWith(Args args, std::string_view name, std::string_view typeMessage, Encoder encode) {
  auto in = OneString(args, std::string(name) + " requires 1 argument", typeMessage);
  if (!in) return in.error();
  return Ok(value::MakeString(encode(*in)));
}

Value decodeResult(std::expected<std::string, std::string> decoded, std::string_view prefix) {
  if (!decoded) return Fail(std::string(prefix) + decoded.error());
  return Ok(value::MakeString(*decoded));
}

}  // namespace

Value Base64Encode(Args args) {
  return encodeWith(args, "Base64Encode", "Base64Encode argument must be string",
                    [](std::string_view s) { return base64Encode(s, kStdAlphabet); });
}

Value Base64Decode(Args args) {
  auto in =
      OneString(args, "Base64Decode requires 1 argument", "Base64Decode argument must be string");
  if (!in) return in.error();
  return decodeResult(base64Decode(*in, kStdMap), "base64 decode failed: ");
}

Value Base64URLEncode(Args args) {
  return encodeWith(args, "Base64URLEncode", "Base64URLEncode argument must be string",
                    [](std::string_view s) { return base64Encode(s, kURLAlphabet); });
}

Value Base64URLDecode(Args args) {
  auto in = OneString(args, "Base64URLDecode requires 1 argument",
                      "Base64URLDecode argument must be string");
  if (!in) return in.error();
  return decodeResult(base64Decode(*in, kURLMap), "base64 url decode failed: ");
}

Value Base32Encode(Args args) {
  return encodeWith(args, "Base32Encode", "Base32Encode argument must be string", base32Encode);
}

Value Base32Decode(Args args) {
  auto in =
      OneString(args, "Base32Decode requires 1 argument", "Base32Decode argument must be string");
  if (!in) return in.error();
  return decodeResult(base32Decode(*in), "base32 decode failed: ");
}

Value HexEncode(Args args) {
  return encodeWith(args, "HexEncode", "HexEncode argument must be string", [](std::string_view s) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    // The bytes are read as unsigned because a negative value shifted right would index before the
    // start of the digit table.
    for (unsigned char c : s) {
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    }
    return out;
  });
}

Value HexDecode(Args args) {
  auto in = OneString(args, "HexDecode requires 1 argument", "HexDecode argument must be string");
  if (!in) return in.error();
  // Whitespace around the text is accepted, but hexDecode rejects it between digits, line breaks
  // included.
  return decodeResult(hexDecode(base::TrimSpace(*in)), "hex decode failed: ");
}

Value Base58Encode(Args args) {
  auto in = OneString(args, "Base58Encode requires 1 argument", kMustBeString);
  if (!in) return in.error();
  // The length is checked before the conversion starts, since the conversion is the slow part.
  if (in->size() > kBase58MaxBytes) {
    return Fail("base58 input too long: " + std::to_string(in->size()) + " bytes (at most " +
                std::to_string(kBase58MaxBytes) + ")");
  }
  return Ok(value::MakeString(base58Encode(*in)));
}

Value Base58Decode(Args args) {
  auto in = OneString(args, "Base58Decode requires 1 argument", kMustBeString);
  if (!in) return in.error();
  // Trimming comes before the length check, so surrounding whitespace does not count towards the
  // limit.
  std::string_view text = base::TrimSpace(*in);
  if (text.size() > kBase58MaxChars) {
    return Fail("base58 input too long: " + std::to_string(text.size()) + " characters (at most " +
                std::to_string(kBase58MaxChars) + ")");
  }
  return decodeResult(base58Decode(text), "");
}

}  // namespace morvith::stdlib::modules::encoding
