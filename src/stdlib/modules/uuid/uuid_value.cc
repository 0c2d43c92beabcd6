/*
 * Converts 16-byte UUIDs to and from text and 64-bit halves, and reads the fields stored in them.
 * Parse trims the text, checks its length and hyphens, then reads sixteen digit pairs at the
 * places listed in kPairAt; ToStringCase writes to the same places, so both follow one layout.
 * Parse accepts any version and variant, which ValidateUUID checks separately. The field read-outs
 * test the version and variant through IsValid and hand back an error text instead of a value when
 * they do not fit. No function here changes shared state.
 */
#include "stdlib/modules/uuid/uuid_value.h"

#include <ctime>

#include "base/timefmt.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace morvith::stdlib::modules::uuid {
namespace {

// The characters where each byte's two digits start.
constexpr int kPairAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

// Takes a byte index from 0 to 15, not a text position; Parse uses the result only to word its
// errors.
std::string_view sectionOf(int byte) {
  if (byte < 4) return "time_low";
  if (byte < 6) return "time_mid";
  if (byte < 8) return "time_hi_and_version";
  if (byte < 10) return "clock_seq";
  return "node";
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shifts the earlier bytes up by eight bits per step, so count must not exceed 8: bytes 01 02 give
// 0x0102.
uint64_t readBigEndian(const Bytes& u, size_t from, size_t count) {
  uint64_t v = 0;
  for (size_t i = 0; i < count; ++i) v = v << 8 | u[from + i];
  return v;
}

Node nodeOf(const Bytes& u) {
  Node n;
  for (size_t i = 0; i < 6; ++i) n[i] = u[10 + i];
  return n;
}

// Leading and trailing runes that Unicode calls white space.
std::string_view trimSpace(std::string_view s) {
  // Both loops only narrow the view, so the result still points into the caller's text and is
  // empty when everything was white space.
  while (!s.empty()) {
    base::DecodedRune d = base::DecodeRune(s);
    if (!base::IsSpace(d.rune)) break;
    s.remove_prefix(static_cast<size_t>(d.size));
  }
  while (!s.empty()) {
    base::DecodedRune d = base::DecodeLastRune(s);
    if (!base::IsSpace(d.rune)) break;
    s.remove_suffix(static_cast<size_t>(d.size));
  }
  return s;
}

}  // namespace

void Uuid::InspectTo(std::string& out) const { out += ToStringCase(bytes_, false); }

std::string ToStringCase(const Bytes& u, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Starts as 36 hyphens; the digit pairs overwrite all but places 8, 13, 18 and 23.
  std::string s(36, '-');
  for (int i = 0; i < 16; ++i) {
    s[static_cast<size_t>(kPairAt[i])] = digits[u[static_cast<size_t>(i)] >> 4];
    s[static_cast<size_t>(kPairAt[i]) + 1] = digits[u[static_cast<size_t>(i)] & 15];
  }
  return s;
}

int Version(const Bytes& u) { return u[6] >> 4; }

int Variant(const Bytes& u) {
  // Each test widens the mask by one bit and relies on the earlier ones having failed: 0xA3 is
  // 10100011 and stops at the second.
  if ((u[8] & 0x80) == 0) return 0;
  if ((u[8] & 0xC0) == 0x80) return 1;
  if ((u[8] & 0xE0) == 0xC0) return 2;
  return 3;
}

bool IsNil(const Bytes& u) {
  for (uint8_t b : u) {
    if (b != 0) return false;
  }
  return true;
}

bool IsValid(const Bytes& u, int version) { return Version(u) == version && Variant(u) == 1; }

Int128 ToInt128(const Bytes& u) { return {readBigEndian(u, 0, 8), readBigEndian(u, 8, 8)}; }

Bytes FromInt128(uint64_t high, uint64_t low) {
  Bytes u;
  for (size_t i = 0; i < 8; ++i) {
    // The shift falls from 56 to 0, so the highest byte comes first and ToInt128 reads the same
    // halves back.
    u[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
    u[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
  }
  return u;
}

int ParseHexPair(char hi, char lo) {
  int h = hexDigit(hi);
  int l = hexDigit(lo);
  // A valid pair gives 0 to 255, which leaves -1 free as the failure mark.
  if (h < 0 || l < 0) return -1;
  return h << 4 | l;
}

std::expected<Bytes, Error> Parse(std::string_view text) {
  std::string_view s = trimSpace(text);
  // Must precede the hyphen and digit reads, which index up to 35 without further checks. The size
  // counts bytes, so a multi-byte character counts more than once.
  if (s.size() != 36) {
    return std::unexpected("invalid UUID length: expected 36 characters, got " +
                           std::to_string(s.size()));
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') {
    return std::unexpected("invalid UUID format: missing hyphens at expected positions");
  }
  Bytes u;
  for (int i = 0; i < 16; ++i) {
    auto at = static_cast<size_t>(kPairAt[i]);
    int b = ParseHexPair(s[at], s[at + 1]);
    // A bad digit in byte 4 reports time_mid and position 9: where the pair starts in the trimmed
    // text, even if the second digit is the bad one.
    if (b < 0) {
      return std::unexpected("invalid hex in " + std::string(sectionOf(i)) +
                             " section: invalid hex characters at position " + std::to_string(at));
    }
    u[static_cast<size_t>(i)] = static_cast<uint8_t>(b);
  }
  return u;
}

std::expected<void, Error> ValidateUUID(const Bytes& u) {
  int version = Version(u);
  // Tested before the variant, so the nil UUID is reported as version 0.
  if (version < 1 || version > 7) {
    return std::unexpected("invalid UUID version: " + std::to_string(version) + " (expected 1-7)");
  }
  if (Variant(u) != 1) {
    return std::unexpected("invalid UUID variant: " + std::to_string(Variant(u)) +
                           " (expected RFC 4122 variant)");
  }
  return {};
}

std::expected<int64_t, Error> GetV1Timestamp(const Bytes& u) {
  if (!IsValid(u, 1)) return std::unexpected("UUID is not a valid v1");
  // The lowest bits come first in the UUID, so the parts are reordered: 13814000-1dd2-11b2 yields
  // 0x1b21dd213814000, which equals kGregorianOffset and so gives 0 seconds.
  uint64_t ts = static_cast<uint64_t>(u[6] & 0x0F) << 56 | static_cast<uint64_t>(u[7]) << 48 |
                readBigEndian(u, 4, 2) << 32 | readBigEndian(u, 0, 4);
  // 60 bits fit a signed count; a time before 1970 gives negative seconds.
  return (static_cast<int64_t>(ts) - static_cast<int64_t>(kGregorianOffset)) / 10000000;
}

std::expected<Node, Error> GetV1Node(const Bytes& u) {
  if (!IsValid(u, 1)) return std::unexpected("UUID is not a valid v1");
  return nodeOf(u);
}

std::expected<bool, Error> IsV1NodeMulticast(const Bytes& u) {
  auto node = GetV1Node(u);
  if (!node) return std::unexpected(node.error());
  // The lowest bit of a node's first byte marks a multicast address.
  return ((*node)[0] & 1) != 0;
}

std::expected<uint8_t, Error> GetV2Domain(const Bytes& u) {
  if (!IsValid(u, 2)) return std::unexpected("UUID is not a valid v2");
  return u[9];
}

std::expected<uint32_t, Error> GetV2Identifier(const Bytes& u) {
  if (!IsValid(u, 2)) return std::unexpected("UUID is not a valid v2");
  return static_cast<uint32_t>(readBigEndian(u, 0, 4));
}

std::expected<Node, Error> GetV2Node(const Bytes& u) {
  if (!IsValid(u, 2)) return std::unexpected("UUID is not a valid v2");
  return nodeOf(u);
}

std::expected<uint64_t, Error> GetV7Timestamp(const Bytes& u) {
  if (!IsValid(u, 7)) return std::unexpected("UUID is not a valid version 7");
  return readBigEndian(u, 0, 6);
}

std::expected<std::string, Error> GetV7Time(const Bytes& u) {
  auto ms = GetV7Timestamp(u);
  if (!ms) return std::unexpected(ms.error());
  // Drops the milliseconds: 1714557600999 becomes 1714557600.
  auto seconds = static_cast<int64_t>(*ms / 1000);
  base::CivilTime civil = base::LocalCivil(seconds, 0);
  return base::FormatTime("2006-01-02T15:04:05Z07:00", civil);
}

}  // namespace morvith::stdlib::modules::uuid
