/*
 * Builds UUID bytes in two stages: layout functions place timestamp, clock sequence, node, random
 * or digest bytes, and outer functions gather those inputs and report failures as error text.
 * Time-based versions settle the node first, then go through timeBased, which reads the clock and
 * asks a ClockSequence for a number that keeps equal or backward timestamps apart. Versions 3 and
 * 5 share nameBased, while 4 and 7 draw on FillRandom. The clock sequence carries state from one
 * call to the next and is guarded by its own lock. Version and variant bits are stamped last, over
 * whatever the inputs left there.
 */
#include "stdlib/modules/uuid/generate.h"

#include <openssl/evp.h>

#include <chrono>
#include <string>

#include "stdlib/modules/uuid/random.h"

namespace morvith::stdlib::modules::uuid {
namespace {

int64_t unixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Overwrites the high nibble of byte 6 and the top two bits of byte 8 and keeps the rest: with
// version 7, 0xAB in byte 6 becomes 0x7B, and 0xFF in byte 8 becomes 0xBF. It has to run after
// whatever else writes those bytes.
void setVersionAndVariant(Bytes& u, int version) {
  u[6] = static_cast<uint8_t>(version << 4 | (u[6] & 0x0F));
  u[8] = static_cast<uint8_t>(0x80 | (u[8] & 0x3F));
}

// Bytes 4-7 of the version-1 column: ts bits 32-59.
void setHighTimeV1(Bytes& u, uint64_t ts) {
  u[4] = static_cast<uint8_t>(ts >> 40);
  u[5] = static_cast<uint8_t>(ts >> 32);
  u[6] = static_cast<uint8_t>((ts >> 56) & 0x0F);
  u[7] = static_cast<uint8_t>(ts >> 48);
}

// Byte 8 takes the sequence's high bits. A 14-bit sequence leaves the top two bits of that byte
// clear, so the variant set later costs nothing.
void setClockAndNode(Bytes& u, uint16_t clockSeq, const Node& node) {
  u[8] = static_cast<uint8_t>(clockSeq >> 8);
  u[9] = static_cast<uint8_t>(clockSeq);
  std::copy(node.begin(), node.end(), u.begin() + 10);
}

ClockSequence& clockOf(TimeSources s) { return s.clock ? *s.clock : ProcessClockSequence(); }

std::expected<Node, Error> processNode(TimeSources s) {
  auto node = (s.nodes ? *s.nodes : ProcessNodeManager()).GetNodeID();
  if (!node) return std::unexpected("failed to get node identifier: " + node.error());
  return node;
}

std::expected<Node, Error> checkedNode(const Node& node) {
  if (auto ok = ValidateNodeID(node); !ok) {
    return std::unexpected("invalid node identifier: " + ok.error());
  }
  return node;
}

std::expected<Node, Error> nodeFromMAC(std::string_view mac) {
  auto node = parseMACString(mac);
  if (!node) return std::unexpected("invalid MAC address format: " + node.error());
  return node;
}

// Time-based versions: the timestamp is read first, the clock sequence last.
template <class Layout>
std::expected<Bytes, Error> timeBased(std::expected<Node, Error> node, TimeSources s,
                                      Layout layout) {
  // The caller has already resolved the node, so a bad one ends here without advancing the clock
  // sequence.
  if (!node) return std::unexpected(node.error());
  uint64_t ts = GetGregorianTimestamp();
  return layout(ts, clockOf(s).GetClockSequence(ts), *node);
}

// Hashes the namespace bytes followed by the name, with MD5 for version 3 and SHA-1 otherwise.
// SHA-1 yields 20 bytes, of which the first 16 are kept.
std::expected<Bytes, Error> nameBased(int version, const Bytes& ns, std::string_view name) {
  if (name.empty()) return std::unexpected("name cannot be empty string");
  if (auto ok = ValidateUUID(ns); !ok) {
    return std::unexpected("invalid namespace UUID: " + ok.error());
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The chain stops at the first failing step, and the context is freed on either outcome; freeing
  // null does nothing.
  bool ok = ctx != nullptr &&
            EVP_DigestInit_ex(ctx, version == 3 ? EVP_md5() : EVP_sha1(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, ns.data(), ns.size()) == 1 &&
            EVP_DigestUpdate(ctx, name.data(), name.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &size) == 1 && size >= 16;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::unexpected(std::string("failed to compute the name digest"));
  Bytes d;
  std::copy(digest, digest + 16, d.begin());
  return CreateNameBasedUUID(version, d);
}

}  // namespace

uint16_t ClockSequence::GetClockSequence(uint64_t ts) {
  std::lock_guard hold(lock_);
  // A timestamp equal to or before the last one moves the sequence on, wrapping from 16383 to 0.
  // After 500 with sequence 7, a step back to 400 gives 8, and 401 keeps 8 because 400 is by then
  // the last timestamp.
  if (lastTimestamp_ >= ts) sequence_ = static_cast<uint16_t>((sequence_ + 1) % 16384);
  lastTimestamp_ = ts;
  return sequence_;
}

ClockSequence& ProcessClockSequence() {
  // The initialiser of a function-local static runs once, even when threads race for the first
  // call.
  static ClockSequence* clock = [] {
    std::array<uint8_t, 2> seed{};
    uint16_t bits;
    if (FillRandom(seed)) {
      bits = static_cast<uint16_t>(seed[0] << 8 | seed[1]);
    } else {
      // Without random bytes the low 16 bits of the clock serve instead, so seeding reports no
      // error.
      bits = static_cast<uint16_t>(unixNanos());
    }
    return new ClockSequence(bits);  // never destroyed: tasks may outlive exit
  }();
  return *clock;
}

uint64_t GetGregorianTimestamp() {
  return static_cast<uint64_t>(unixNanos() / 100 + static_cast<int64_t>(kGregorianOffset));
}

int64_t GetUnixTimestampMillis() { return unixNanos() / 1000000; }

Bytes generateV1UUID(uint64_t ts, uint16_t clockSeq, const Node& node) {
  Bytes u{};
  u[0] = static_cast<uint8_t>(ts >> 24);
  u[1] = static_cast<uint8_t>(ts >> 16);
  u[2] = static_cast<uint8_t>(ts >> 8);
  u[3] = static_cast<uint8_t>(ts);
  setHighTimeV1(u, ts);
  setClockAndNode(u, clockSeq, node);
  setVersionAndVariant(u, 1);
  return u;
}

Bytes generateV6UUID(uint64_t ts, uint16_t clockSeq, const Node& node) {
  Bytes u{};
  // The timestamp most significant part first: bits 59-12, then the version nibble, 11-0.
  for (size_t i = 0; i < 6; ++i) u[i] = static_cast<uint8_t>(ts >> (52 - 8 * i));
  // The shift above runs from 52 (i = 0) down to 12 (i = 5), which leaves bits 11-8 for this
  // nibble. With the most significant part in front, the first eight bytes sort by timestamp,
  // unlike version 1, which starts with the low 32 bits.
  u[6] = static_cast<uint8_t>((ts >> 8) & 0x0F);
  u[7] = static_cast<uint8_t>(ts);
  setClockAndNode(u, clockSeq, node);
  setVersionAndVariant(u, 6);
  return u;
}

Bytes generateV2UUID(uint64_t ts, uint16_t clockSeq, uint8_t domain, uint32_t identifier,
                     const Node& node) {
  Bytes u{};
  // The identifier takes the place of ts bits 0-31, which are dropped.
  for (size_t i = 0; i < 4; ++i) u[i] = static_cast<uint8_t>(identifier >> (24 - 8 * i));
  setHighTimeV1(u, ts);
  setClockAndNode(u, clockSeq, node);
  // Must follow setClockAndNode, which puts the sequence's low byte here; the sequence's upper six
  // bits stay in byte 8.
  u[9] = domain;
  setVersionAndVariant(u, 2);
  return u;
}

Bytes generateV7UUID(uint64_t millis, const std::array<uint8_t, 10>& random) {
  Bytes u{};
  for (size_t i = 0; i < 6; ++i) u[i] = static_cast<uint8_t>(millis >> (40 - 8 * i));
  // Ten random bytes fill positions 6 to 15; version and variant then replace six bits, leaving 74
  // random ones.
  std::copy(random.begin(), random.end(), u.begin() + 6);
  setVersionAndVariant(u, 7);
  return u;
}

Bytes CreateNameBasedUUID(int version, const Bytes& digest) {
  Bytes u = digest;
  setVersionAndVariant(u, version);
  return u;
}

std::expected<Bytes, Error> V1(TimeSources s) {
  return timeBased(processNode(s), s, generateV1UUID);
}

std::expected<Bytes, Error> V1WithNode(const Node& node, TimeSources s) {
  return timeBased(checkedNode(node), s, generateV1UUID);
}

std::expected<Bytes, Error> V1WithMACString(std::string_view mac, TimeSources s) {
  auto node = nodeFromMAC(mac);
  if (!node) return std::unexpected(node.error());
  // Going through V1WithNode also refuses a well-formed address that is all zeros or all ones.
  return V1WithNode(*node, s);
}

std::expected<Bytes, Error> V2(uint8_t domain, uint32_t identifier, TimeSources s) {
  return timeBased(processNode(s), s, [&](uint64_t ts, uint16_t cs, const Node& n) {
    return generateV2UUID(ts, cs, domain, identifier, n);
  });
}

std::expected<Bytes, Error> V2WithNode(uint8_t domain, uint32_t identifier, const Node& node,
                                       TimeSources s) {
  return timeBased(checkedNode(node), s, [&](uint64_t ts, uint16_t cs, const Node& n) {
    return generateV2UUID(ts, cs, domain, identifier, n);
  });
}

std::expected<Bytes, Error> V6(TimeSources s) {
  return timeBased(processNode(s), s, generateV6UUID);
}

std::expected<Bytes, Error> V6WithNode(const Node& node, TimeSources s) {
  return timeBased(checkedNode(node), s, generateV6UUID);
}

std::expected<Bytes, Error> V6WithMACString(std::string_view mac, TimeSources s) {
  auto node = nodeFromMAC(mac);
  if (!node) return std::unexpected(node.error());
  return V6WithNode(*node, s);
}

std::expected<Bytes, Error> V4() {
  Bytes u;
  if (auto filled = FillRandom(u); !filled) {
    return std::unexpected("failed to generate random bytes: " + filled.error());
  }
  setVersionAndVariant(u, 4);
  return u;
}

std::expected<Bytes, Error> V7WithTimestamp(uint64_t millis) {
  // The layout has room for 48 bits, so without this test 2^48 would be encoded as 0.
  if (millis > kMaxV7Millis) {
    return std::unexpected("timestamp " + std::to_string(millis) + " exceeds maximum value " +
                           std::to_string(kMaxV7Millis) + " (year 10889)");
  }
  std::array<uint8_t, 10> random;
  if (auto filled = FillRandom(random); !filled) {
    return std::unexpected("failed to generate random bytes: " + filled.error());
  }
  return generateV7UUID(millis, random);
}

std::expected<Bytes, Error> V7() {
  std::array<uint8_t, 10> random;
  if (auto filled = FillRandom(random); !filled) {
    return std::unexpected("failed to generate random bytes: " + filled.error());
  }
  // The layout keeps the low 48 bits of the count.
  return generateV7UUID(static_cast<uint64_t>(GetUnixTimestampMillis()), random);
}

std::expected<Bytes, Error> V7WithUnixSeconds(uint64_t seconds) {
  // seconds × 1000 must not wrap: beyond 64 bits the count cannot even be named.
  if (seconds > UINT64_MAX / 1000) {
    return std::unexpected("timestamp of " + std::to_string(seconds) +
                           " seconds exceeds maximum value " + std::to_string(kMaxV7Millis) +
                           " milliseconds (year 10889)");
  }
  // The product cannot wrap here but may still be too large: 281474976711 seconds gives
  // 281474976711000, which V7WithTimestamp refuses.
  return V7WithTimestamp(seconds * 1000);
}

std::expected<Bytes, Error> GenerateV3UUID(const Bytes& ns, std::string_view name) {
  return nameBased(3, ns, name);
}

std::expected<Bytes, Error> GenerateV5UUID(const Bytes& ns, std::string_view name) {
  return nameBased(5, ns, name);
}

}  // namespace morvith::stdlib::modules::uuid
