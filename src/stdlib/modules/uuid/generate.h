// Making UUIDs of versions 1 to 7: the byte layouts, the process-wide clock sequence shared by
// versions 1, 2 and 6, and the generators the uuid module calls.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string_view>

#include "stdlib/modules/uuid/node.h"
#include "stdlib/modules/uuid/uuid_value.h"

namespace morvith::stdlib::modules::uuid {

// 2^48 - 1: the largest millisecond count a version-7 value holds.
inline constexpr uint64_t kMaxV7Millis = 281474976710655;

// The clock sequence and the last timestamp handed out, under one lock.
class ClockSequence {
 public:
  // Keeps the low 14 bits of the seed.
  explicit ClockSequence(uint16_t seed) : sequence_(seed & 0x3FFF) {}
  // The sequence for a value with Gregorian timestamp ts: the next one when ts is not later
  // than the last timestamp handed out.
  uint16_t GetClockSequence(uint64_t ts);

 private:
  std::mutex lock_;
  uint16_t sequence_;
  uint64_t lastTimestamp_ = 0;
};

// The process-wide sequence, seeded with 14 random bits (or the clock's) on first use; the
// module's constructor makes that first use happen at start-up.
ClockSequence& ProcessClockSequence();

// 100-nanosecond intervals since 1582-10-15, now.
uint64_t GetGregorianTimestamp();
// Milliseconds since 1970, now.
int64_t GetUnixTimestampMillis();

// The layouts, with version and variant bits set.
Bytes generateV1UUID(uint64_t ts, uint16_t clockSeq, const Node& node);
Bytes generateV6UUID(uint64_t ts, uint16_t clockSeq, const Node& node);
Bytes generateV2UUID(uint64_t ts, uint16_t clockSeq, uint8_t domain, uint32_t identifier,
                     const Node& node);
Bytes generateV7UUID(uint64_t millis, const std::array<uint8_t, 10>& random);
// Version 3 or 5 from 16 digest bytes.
Bytes CreateNameBasedUUID(int version, const Bytes& digest);

// The generators. Those of versions 1, 2 and 6 take the clock sequence (and, without a node
// of the caller's, the process node) from the process-wide state unless given their own.
struct TimeSources {
  ClockSequence* clock = nullptr;  // null: the process-wide one
  NodeManager* nodes = nullptr;    // null: the process-wide one
};
std::expected<Bytes, Error> V1(TimeSources s = {});
std::expected<Bytes, Error> V1WithNode(const Node& node, TimeSources s = {});
std::expected<Bytes, Error> V1WithMACString(std::string_view mac, TimeSources s = {});
std::expected<Bytes, Error> V2(uint8_t domain, uint32_t identifier, TimeSources s = {});
std::expected<Bytes, Error> V2WithNode(uint8_t domain, uint32_t identifier, const Node& node,
                                       TimeSources s = {});
std::expected<Bytes, Error> V6(TimeSources s = {});
std::expected<Bytes, Error> V6WithNode(const Node& node, TimeSources s = {});
std::expected<Bytes, Error> V6WithMACString(std::string_view mac, TimeSources s = {});
std::expected<Bytes, Error> V4();
std::expected<Bytes, Error> V7();
std::expected<Bytes, Error> V7WithTimestamp(uint64_t millis);
// The instant `seconds` after 1970; the millisecond count is checked before it is formed.
std::expected<Bytes, Error> V7WithUnixSeconds(uint64_t seconds);
// Name-based: the namespace must be a valid UUID and the name not empty.
std::expected<Bytes, Error> GenerateV3UUID(const Bytes& ns, std::string_view name);
std::expected<Bytes, Error> GenerateV5UUID(const Bytes& ns, std::string_view name);

}  // namespace morvith::stdlib::modules::uuid
