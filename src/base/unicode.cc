// Rune classes and case mapping over ICU's character properties, with ASCII fast paths.
#include "base/unicode.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/utf8.h"

namespace morvith::base {
namespace {

// Only the upper bound is tested, so surrogates pass; ICU puts them in category Cs, which none of
// the masks in these functions include.
inline bool isValidScalar(char32_t r) { return r <= kMaxRune; }

// The result has a single bit set, the rune's category, so a class test is one AND with a mask.
// Out-of-range input gives 0 and therefore belongs to no class.
inline uint32_t categoryMask(char32_t r) {
  if (!isValidScalar(r)) return 0;
  return U_GET_GC_MASK(static_cast<UChar32>(r));
}

// Separators are left out: IsGraphic adds Zs itself and IsPrint does not, which makes U+00A0
// graphic but not printable.
constexpr uint32_t kGraphicMask =
    U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;

}  // namespace

namespace {
// White space below 0x80, decided without the character database.
constexpr bool IsAsciiSpace(char32_t r) { return r == ' ' || (r >= '\t' && r <= '\r'); }
}  // namespace

bool IsSpace(char32_t r) {
  if (r < 0x80) return IsAsciiSpace(r);
  // Both have the White_Space property, so this only saves the lookup.
  if (r == 0x85 || r == 0xA0) return true;
  if (!isValidScalar(r)) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_WHITE_SPACE);
}

bool IsLetter(char32_t r) {
  // Setting bit 0x20 moves capitals onto small letters ('A' 0x41 becomes 0x61), while the
  // neighbours stay outside: '@' becomes 0x60 and '[' becomes 0x7B.
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  return (categoryMask(r) & U_GC_L_MASK) != 0;
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return (categoryMask(r) & U_GC_ND_MASK) != 0;
}

bool IsNumber(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  // Wider than IsDigit: letter numbers and fractions such as U+00BD count here but are not Nd.
  return (categoryMask(r) & U_GC_N_MASK) != 0;
}

bool IsUpper(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z';
  return (categoryMask(r) & U_GC_LU_MASK) != 0;
}

bool IsLower(char32_t r) {
  if (r < 0x80) return r >= 'a' && r <= 'z';
  return (categoryMask(r) & U_GC_LL_MASK) != 0;
}

bool IsTitle(char32_t r) {
  if (r < 0x80) return false;
  return (categoryMask(r) & U_GC_LT_MASK) != 0;
}

// ASCII goes through the category lookup too, so '$' and '+' are symbols here, not punctuation.
bool IsPunct(char32_t r) { return (categoryMask(r) & U_GC_P_MASK) != 0; }
bool IsSymbol(char32_t r) { return (categoryMask(r) & U_GC_S_MASK) != 0; }
bool IsMark(char32_t r) { return (categoryMask(r) & U_GC_M_MASK) != 0; }

bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r < 0xA0); }

bool IsGraphic(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return (categoryMask(r) & (kGraphicMask | U_GC_ZS_MASK)) != 0;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return (categoryMask(r) & kGraphicMask) != 0;
}

char32_t ToUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 0x20 : r;
  if (!isValidScalar(r)) return r;
  // One rune in, one rune out: U+00DF, whose full upper case is two letters, comes back unchanged.
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(r)));
}

char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 0x20 : r;
  if (!isValidScalar(r)) return r;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
}

char32_t ToTitle(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 0x20 : r;
  if (!isValidScalar(r)) return r;
  // Differs from ToUpper for digraphs: U+01C6 becomes U+01C5 here but U+01C4 there.
  return static_cast<char32_t>(u_totitle(static_cast<UChar32>(r)));
}

namespace {

// Orbits of simple case folding: every rune that shares a fold target with another rune,
// mapped to its successor in ascending order (the largest wraps to the smallest).
const std::unordered_map<char32_t, char32_t>& foldOrbits() {
  // Built once, on the first call, under the language's guard for local statics. The map is never
  // freed, so it stays usable while other statics are being destroyed.
  static const std::unordered_map<char32_t, char32_t>* orbits = [] {
    std::unordered_map<char32_t, std::vector<char32_t>> classes;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
      UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      // Runes that fold to themselves are skipped, which keeps runes without case out of the
      // table; a fold target is put back into its class below.
      if (f != c) classes[static_cast<char32_t>(f)].push_back(static_cast<char32_t>(c));
    }
    auto* result = new std::unordered_map<char32_t, char32_t>();
    for (auto& [target, members] : classes) {
      // The target joins the runes that fold to it. For 'k' the sorted class is 0x4B, 0x6B,
      // 0x212A, giving the cycle 'K' to 'k' to U+212A and back to 'K'.
      members.push_back(target);
      std::sort(members.begin(), members.end());
      members.erase(std::unique(members.begin(), members.end()), members.end());
      for (size_t i = 0; i < members.size(); ++i) {
        (*result)[members[i]] = members[(i + 1) % members.size()];
      }
    }
    return result;
  }();
  return *orbits;
}

template <char32_t (*Map)(char32_t)>
std::string mapRunes(std::string_view s) {
  std::string out;
  // Only a first guess at the size: a mapped rune may take more bytes than its source, and an
  // invalid byte grows into an encoded U+FFFD.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(Map(b)));
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    AppendRune(out, Map(d.rune));
    i += d.size;
  }
  return out;
}

}  // namespace

char32_t SimpleFold(char32_t r) {
  if (!isValidScalar(r)) return r;
  if (r < 0x80) {
    if (r >= 'A' && r <= 'Z') return r + 0x20;
    // 'k' and 's' have a third, non-ASCII member in their orbits. These two tests must come before
    // the a to z range, which would return to the capital and leave that member unreachable.
    if (r == 'k') return 0x212A;  // KELVIN SIGN
    if (r == 's') return 0x17F;   // LATIN SMALL LETTER LONG S
    if (r >= 'a' && r <= 'z') return r - 0x20;
    return r;
  }
  // ASCII input has returned by now, so the cost of building the table falls on the first rune
  // from 0x80 on.
  const auto& orbits = foldOrbits();
  auto it = orbits.find(r);
  return it == orbits.end() ? r : it->second;
}

std::string ToUpper(std::string_view s) {
  // The cast picks the rune overload, as the name ToUpper also stands for this string function.
  return mapRunes<static_cast<char32_t (*)(char32_t)>(ToUpper)>(s);
}
std::string ToLower(std::string_view s) {
  return mapRunes<static_cast<char32_t (*)(char32_t)>(ToLower)>(s);
}
std::string ToTitle(std::string_view s) {
  return mapRunes<static_cast<char32_t (*)(char32_t)>(ToTitle)>(s);
}

// Byte lengths can't be used to reject early: "k" has one byte and equals the three-byte U+212A.
bool EqualFold(std::string_view s, std::string_view t) {
  size_t i = 0, j = 0;
  while (i < s.size() && j < t.size()) {
    char32_t sr, tr;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      sr = static_cast<unsigned char>(s[i++]);
    } else {
      DecodedRune d = DecodeRune(s.substr(i));
      sr = d.rune;
      i += d.size;
    }
    if (static_cast<unsigned char>(t[j]) < 0x80) {
      tr = static_cast<unsigned char>(t[j++]);
    } else {
      DecodedRune d = DecodeRune(t.substr(j));
      tr = d.rune;
      j += d.size;
    }
    if (sr == tr) continue;
    // With the smaller rune in sr, the tests below need to look in one direction only.
    if (tr < sr) std::swap(sr, tr);
    // The larger rune is ASCII, so both are, and only a capital with its small letter can match.
    // The range test matters: '@' and '`' also differ by 0x20.
    if (tr < 0x80) {
      if (sr >= 'A' && sr <= 'Z' && tr == sr + 0x20) continue;
      return false;
    }
    // Walk sr's orbit upwards looking for tr.
    char32_t r = SimpleFold(sr);
    while (r != sr && r < tr) r = SimpleFold(r);
    // The walk ends at tr, beyond it, or back at sr. From 'K' to U+212A it passes 'k' and matches;
    // from 'k' to U+017F it jumps to U+212A and fails.
    if (r == tr) continue;
    return false;
  }
  // Reached when either string runs out; runes left over in the other make them unequal.
  return i == s.size() && j == t.size();
}

namespace {
// Byte classes for splitting on white space: ASCII bytes are decided by the table, a byte from
// 0x80 on starts a rune that is decoded and looked up.
enum : uint8_t { kWordByte, kSpaceByte, kRuneStart };
constexpr auto kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[b] = b >= 0x80 ? kRuneStart : IsAsciiSpace(static_cast<char32_t>(b)) ? kSpaceByte : kWordByte;
  return t;
}();

// Where the field going on at i ends: the first white space at or after i, or the end.
inline size_t FieldEnd(std::string_view s, size_t i) {
  const size_t n = s.size();
  while (i < n) {
    uint8_t c = kByteClass[static_cast<unsigned char>(s[i])];
    if (c == kWordByte) {
      ++i;
      continue;
    }
    if (c == kSpaceByte) break;
    DecodedRune d = DecodeRune(s.substr(i));
    // Stops before advancing, so i stays on the first byte of the white rune and the field
    // excludes it.
    if (IsSpace(d.rune)) break;
    i += d.size;
  }
  return i;
}
}  // namespace

// The view returned points into s. pos must not exceed s.size(), or substr throws. For "  ab c"
// from 0 the field is "ab" and pos becomes 4; the next call skips the space, gives "c" and leaves
// pos at 6.
std::string_view NextField(std::string_view s, size_t& pos) {
  const size_t n = s.size();
  auto classAt = [&](size_t i) { return kByteClass[static_cast<unsigned char>(s[i])]; };
  size_t i = pos;
  while (i < n) {
    uint8_t c = classAt(i);
    if (c == kWordByte) break;
    if (c == kSpaceByte) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (!IsSpace(d.rune)) break;
    i += d.size;
  }
  size_t start = i;
  i = FieldEnd(s, i);
  pos = i;
  return s.substr(start, i - start);
}

size_t CountFields(std::string_view s) {
  // The fields NextField finds, counted in one pass without cutting them out: white space is
  // skipped, then a field runs to the next white space; ASCII bytes go by the table alone.
  const size_t n = s.size();
  auto classAt = [&](size_t i) { return kByteClass[static_cast<unsigned char>(s[i])]; };
  size_t count = 0;
  for (size_t i = 0; i < n;) {
    uint8_t c = classAt(i);
    if (c == kSpaceByte) {
      ++i;
      continue;
    }
    if (c == kRuneStart) {
      DecodedRune d = DecodeRune(s.substr(i));
      i += d.size;
      // The rune is already consumed, so white space just goes on to the next round, and anything
      // else counts as the field's first rune.
      if (IsSpace(d.rune)) continue;
    } else {
      ++i;
    }
    ++count;
    i = FieldEnd(s, i);
  }
  return count;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t pos = 0;;) {
    std::string_view field = NextField(s, pos);
    // A field has at least one byte, so an empty view can only mean the end, also after trailing
    // white space.
    if (field.empty()) break;
    out.push_back(field);
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    DecodedRune d = b < 0x80 ? DecodedRune{b, 1} : DecodeRune(s.substr(i));
    // An invalid byte decodes to U+FFFD, which is not white space, so trimming stops there and
    // keeps it.
    if (!IsSpace(d.rune)) break;
    i += d.size;
  }
  size_t end = s.size();
  while (end > i) {
    auto b = static_cast<unsigned char>(s[end - 1]);
    // The view starts at i, so decoding backwards can't reach into the part already trimmed. If
    // everything was white space, the loop doesn't run and the result is empty.
    DecodedRune d = b < 0x80 ? DecodedRune{b, 1} : DecodeLastRune(s.substr(i, end - i));
    if (!IsSpace(d.rune)) break;
    end -= d.size;
  }
  return s.substr(i, end - i);
}

}  // namespace morvith::base
