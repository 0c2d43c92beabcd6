// The UUID value: 16 bytes in RFC 4122 order, its version and variant, text, byte and 128-bit
// integer forms, parsing, and the fields that versions 1, 2 and 7 carry. The value never
// changes once made; the engines carry it like any other library value (the tree-walking
// interpreter copies its 16 bytes across).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "value/value.h"

namespace morvith::stdlib::modules::uuid {

using Bytes = std::array<uint8_t, 16>;
using Node = std::array<uint8_t, 6>;

// 100-nanosecond intervals from 1582-10-15 to 1970-01-01.
inline constexpr uint64_t kGregorianOffset = 122192928000000000;

class Uuid final : public value::Object {
 public:
  static constexpr value::ObjectKind kKind = value::ObjectKind::kUuid;

  explicit Uuid(const Bytes& bytes) noexcept : Object(kKind), bytes_(bytes) {}
  static value::Ref<Uuid> Make(const Bytes& bytes) { return value::MakeRef<Uuid>(bytes); }

  const Bytes& bytes() const noexcept { return bytes_; }

  std::string_view Type() const override { return "UUID"; }
  void InspectTo(std::string& out) const override;

 private:
  Bytes bytes_;
};

using Error = std::string;

// 8-4-4-4-12 hexadecimal digits, lower or upper case.
std::string ToStringCase(const Bytes& u, bool upper);
// The high four bits of byte 6.
int Version(const Bytes& u);
// 0 for 0xxxxxxx in byte 8, 1 for 10xxxxxx (RFC 4122), 2 for 110xxxxx, 3 for 111xxxxx.
int Variant(const Bytes& u);
bool IsNil(const Bytes& u);
// True when the version is `version` and the variant is RFC 4122's.
bool IsValid(const Bytes& u, int version);

// Bytes 0-7 and 8-15, each read big-endian.
struct Int128 {
  uint64_t high;
  uint64_t low;
};
Int128 ToInt128(const Bytes& u);
Bytes FromInt128(uint64_t high, uint64_t low);

// Trims Unicode white space, then reads the 36-character text form.
std::expected<Bytes, Error> Parse(std::string_view text);
// Version 1 to 7 and the RFC 4122 variant.
std::expected<void, Error> ValidateUUID(const Bytes& u);

// Read-outs; each fails unless the value has the version (and the RFC 4122 variant) it needs.
// Seconds since 1970; negative for a timestamp before it.
std::expected<int64_t, Error> GetV1Timestamp(const Bytes& u);
std::expected<Node, Error> GetV1Node(const Bytes& u);
std::expected<bool, Error> IsV1NodeMulticast(const Bytes& u);
std::expected<uint8_t, Error> GetV2Domain(const Bytes& u);
std::expected<uint32_t, Error> GetV2Identifier(const Bytes& u);
std::expected<Node, Error> GetV2Node(const Bytes& u);
// Milliseconds since 1970.
std::expected<uint64_t, Error> GetV7Timestamp(const Bytes& u);
// The version-7 instant as RFC 3339 local time in whole seconds ("2024-05-01T12:00:00+02:00").
std::expected<std::string, Error> GetV7Time(const Bytes& u);

// The digits of one hexadecimal pair, or -1 when either is not a hexadecimal digit.
int ParseHexPair(char hi, char lo);

}  // namespace morvith::stdlib::modules::uuid
