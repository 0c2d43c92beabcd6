/*
 * Checks the script-facing uuid functions by calling them by name, and the C++ generators, clock
 * sequence and node manager beneath them directly. Table rows give a function name, its arguments
 * and the printed form of the whole result tuple, so the value and the error are compared
 * together. Inputs with one right answer are compared with exact text. Results that depend on the
 * clock or on random bits are instead checked by reading fields back or by comparing generated
 * values with each other. Clock and node tests build their own objects, with an injected interface
 * list, so they do not depend on the machine's network cards.
 */
#include "stdlib/modules/uuid/uuid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

#include "module_test_support.h"
#include "stdlib/modules/uuid/generate.h"
#include "stdlib/modules/uuid/node.h"
#include "stdlib/modules/uuid/uuid_value.h"
#include "value/value.h"

namespace morvith::stdlib::modules::uuid {
namespace {

using namespace test_support;

Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Takes the value slot and ignores the error slot, so a failed call shows up as None in the check
// that uses the result. The argument must be a tuple.
Value First(const Value& tuple) { return (*tuple.as<value::Tuple>())[0]; }

// The parse result is dereferenced unchecked, so the text must be well formed. Version and variant
// are not restricted, which lets tests build values such as all ones or a version 4 layout with a
// foreign variant.
Value U(std::string_view text) { return Value(Uuid::Make(*Parse(text))); }

std::string Text(const Bytes& u) { return ToStringCase(u, false); }

// The first byte, 0x9F, is odd, so this node has the multicast bit set.
const Node kRfcNode = {0x9F, 0x6B, 0xDE, 0xCE, 0xD8, 0x46};
// Counts 100-nanosecond ticks from 1582-10-15. Its hex digits split into 1EC, 9414 and C232AB00,
// the three pieces that the version 1 layout puts in reverse order.
constexpr uint64_t kRfcTimestamp = 0x1EC9414C232AB00;  // 2022-02-22 19:22:22 UTC

TEST(UuidTest, StandardVectors) {
  // Version 1 stores the low 32 bits first: c232ab00, then 9414, then 1ec behind the version digit
  // as 11ec. Clock sequence 0x33C8 gets the variant bits on top, 0x33 | 0x80 = 0xB3, giving b3c8.
  EXPECT_EQ(Text(generateV1UUID(kRfcTimestamp, 0x33C8, kRfcNode)),
            "c232ab00-9414-11ec-b3c8-9f6bdeced846");
  // Version 6 stores the same ticks from the high end: 1ec9414c, 232a, then the last twelve bits
  // b00 behind the version digit 6.
  EXPECT_EQ(Text(generateV6UUID(kRfcTimestamp, 0x33C8, kRfcNode)),
            "1ec9414c-232a-6b00-b3c8-9f6bdeced846");
  // The 48-bit millisecond count fills the first six bytes. Version and variant overwrite the top
  // bits of two of the ten supplied bytes: 0x0C becomes 0x7C and 0x18 becomes 0x98, while the rest
  // appear unchanged.
  EXPECT_EQ(Text(generateV7UUID(0x017F22E279B0,
                                {0x0C, 0xC3, 0x18, 0xC4, 0xDC, 0x0C, 0x0C, 0x07, 0x39, 0x8F})),
            "017f22e2-79b0-7cc3-98c4-dc0c0c07398f");
  Value dns = First(Call("namespaceDNS", {}));
  // The UUID arguments are given in upper case to show that parsing ignores case. Both timestamps
  // are the same instant, but getV1Timestamp answers in seconds and getV7Timestamp in
  // milliseconds. Node bytes print as themselves where they are printable, so 0x6B shows as k and
  // 0x46 as F.
  std::vector<Row> rows = {
      {"v3", {dns, S("www.example.com")}, "(5df41881-3aed-3515-88a7-2f4a814cf09e, None)"},
      {"v5", {dns, S("www.example.com")}, "(2ed6657d-e927-568b-95e1-2665a8aea6a2, None)"},
      {"getV1Timestamp", {U("C232AB00-9414-11EC-B3C8-9F6BDECED846")}, "(1645557742, None)"},
      {"getV1Node", {U("C232AB00-9414-11EC-B3C8-9F6BDECED846")}, R"(("\x9fk\xde\xce\xd8F", None))"},
      {"getV7Timestamp", {U("017F22E2-79B0-7CC3-98C4-DC0C0C07398F")}, "(1645557742000, None)"},
      {"getV7Time",
       {U("017F22E2-79B0-7CC3-98C4-DC0C0C07398F")},
       R"(("2022-02-22T19:22:22Z", None))"},
      {"toString",
       {First(Call("namespaceURL", {}))},
       R"(("6ba7b811-9dad-11d1-80b4-00c04fd430c8", None))"},
      {"toString",
       {First(Call("namespaceOID", {}))},
       R"(("6ba7b812-9dad-11d1-80b4-00c04fd430c8", None))"},
      {"toStringUpper",
       {First(Call("namespaceX500", {}))},
       R"(("6BA7B814-9DAD-11D1-80B4-00C04FD430C8", None))"},
  };
  ExpectRows(rows, Call, Show);
  // Namespaces are one shared value each.
  EXPECT_TRUE(First(Call("namespaceDNS", {})).identical(dns));
}

// Covers the order of the parse checks: surrounding whitespace is dropped, then length, then
// hyphens, then the hex of each section. The first failing check decides the error text.
TEST(UuidTest, ParsingAndForms) {
  Value nil = First(Call("nil", {}));
  // With each bit set, the version digit is 15, the variant is 3 and both signed 64-bit halves are
  // -1.
  Value ones = U("ffffffff-ffff-ffff-ffff-ffffffffffff");
  Value dns = First(Call("namespaceDNS", {}));
  // Length is counted in bytes: the row with é has 35 characters but 36 bytes, so it passes the
  // length check and fails on hex. A reported position is the start of the two-digit pair in the
  // whole string, so a bad digit at index 35 is reported as 34. validate turns malformed text into
  // false, yet still gives an error for a non-string. toInt128 returns the high half first, and a
  // half whose top bit is set, such as 80b4..., comes out negative.
  std::vector<Row> rows = {
      {"parse",
       {S(" \t6BA7B810-9DAD-11D1-80B4-00C04FD430C8\n")},
       "(6ba7b810-9dad-11d1-80b4-00c04fd430c8, None)"},
      {"parse",
       {S("6ba7b8109dad11d180b400c04fd430c8")},
       "(None, !invalid UUID length: expected 36 characters, got 32)"},
      {"parse",
       {S("urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8")},
       "(None, !invalid UUID length: expected 36 characters, got 45)"},
      {"parse",
       {S("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}")},
       "(None, !invalid UUID length: expected 36 characters, got 38)"},
      {"parse",
       {S("6ba7b810x9dad-11d1-80b4-00c04fd430c8")},
       "(None, !invalid UUID format: missing hyphens at expected positions)"},
      {"parse",
       {S("6ba7b810-9dad-11d1-80b4-00c04fd430cg")},
       "(None, !invalid hex in node section: invalid hex characters at position 34)"},
      {"parse",
       {S("6ba7b810-9dad-11d1-8Zb4-00c04fd430c8")},
       "(None, !invalid hex in clock_seq section: invalid hex characters at position 19)"},
      {"parse",
       {S("6ba7b810-9dad-11d1-80b4-00c04fd4éc8")},
       "(None, !invalid hex in node section: invalid hex characters at position 32)"},
      {"parse",
       {S("6ba7g810-9dad-11d1-80b4-00c04fd430c8")},
       "(None, !invalid hex in time_low section: invalid hex characters at position 4)"},
      {"validate", {S("nope")}, "(false, None)"},
      {"validate", {S("00000000-0000-0000-0000-000000000000")}, "(true, None)"},
      {"validate", {I(5)}, "(None, !argument to uuid.validate must be a string)"},
      {"nil", {I(1)}, "(None, !uuid.nil requires no arguments)"},
      {"isNil", {nil}, "(true, None)"},
      {"version", {nil}, "(0, None)"},
      {"variant", {nil}, "(0, None)"},
      {"version", {ones}, "(15, None)"},
      {"variant", {ones}, "(3, None)"},
      {"toInt128", {ones}, "(-1, -1, None)"},
      {"toInt128", {S("x")}, "(None, None, !argument to uuid.toInt128 must be a UUID)"},
      {"toInt128", {dns}, "(7757371264673321425, -9172705715073830712, None)"},
      {"fromInt128", {I(0), I(1)}, "(00000000-0000-0000-0000-000000000001, None)"},
      {"fromInt128",
       {I(7757371264673321425), I(-9172705715073830712)},
       "(6ba7b810-9dad-11d1-80b4-00c04fd430c8, None)"},
      {"fromInt128",
       {I(0), F(1)},
       "(None, !second argument to uuid.fromInt128 must be an integer)"},
      {"toStringCase", {dns, B(true)}, R"(("6BA7B810-9DAD-11D1-80B4-00C04FD430C8", None))"},
      {"toStringCase", {dns}, "(None, !uuid.toStringCase requires exactly two arguments)"},
      {"toStringCase",
       {dns, I(1)},
       "(None, !second argument to uuid.toStringCase must be a boolean)"},
      {"fromBytes", {S(std::string(15, 'a'))}, "(None, !byte array must be exactly 16 bytes)"},
      {"fromBytes", {S(std::string(17, 'a'))}, "(None, !byte array must be exactly 16 bytes)"},
      {"fromBytes",
       {A({})},
       "(None, !argument to uuid.fromBytes must be string (byte array representation))"},
      {"fromBytes", {S("0123456789abcdef")}, "(30313233-3435-3637-3839-616263646566, None)"},
      {"toBytes", {U("30313233-3435-3637-3839-616263646566")}, R"(("0123456789abcdef", None))"},
      {"toString", {S("x")}, "(None, !argument to uuid.toString must be a UUID)"},
      {"toString", {}, "(None, !uuid.toString requires exactly one argument)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(UuidTest, VersionChecksAndReadOuts) {
  Value v4 = U("9f7a4bd2-3a6e-4c1d-8f00-aabbccddeeff");
  // Byte 8 is 0xCF, whose top bits 110 mean variant 2. The version digit is still 4, so only the
  // variant check can refuse it.
  Value v4Variant2 = U("9f7a4bd2-3a6e-4c1d-cf00-aabbccddeeff");
  // Byte 8 is 0xD8, again variant 2, under a correct version digit 7.
  Value v7Variant2 = U("017f22e2-79b0-7cc3-d8c4-dc0c0c07398f");
  // The reverse case: the variant is right and only the version digit, 8, is wrong.
  Value v8 = U("017f22e2-79b0-8cc3-98c4-dc0c0c07398f");
  Value nil = First(Call("nil", {}));
  // The isValid functions answer false for a mismatch, while the read-out functions give an error,
  // because fields of another layout would yield meaningless numbers. The parseV functions parse
  // first, so bad text gets the ordinary parse error and only well-formed text reaches the error
  // that names the version and variant found.
  std::vector<Row> rows = {
      {"isValidV4", {v4}, "(true, None)"},
      {"isValidV4", {v4Variant2}, "(false, None)"},
      {"isValidV7", {v8}, "(false, None)"},
      {"isValidV7", {v7Variant2}, "(false, None)"},
      {"isValidV1", {nil}, "(false, None)"},
      {"isValidV6", {nil}, "(false, None)"},
      {"getV7Timestamp", {v7Variant2}, "(None, !UUID is not a valid version 7)"},
      {"getV7Time", {v4}, "(None, !UUID is not a valid version 7)"},
      {"getV1Timestamp", {v4}, "(None, !UUID is not a valid v1)"},
      {"getV1Node", {v4}, "(None, !UUID is not a valid v1)"},
      {"isV1NodeMulticast", {v4}, "(None, !UUID is not a valid v1)"},
      {"getV2Domain", {v4}, "(None, !UUID is not a valid v2)"},
      {"getV2Node", {v4}, "(None, !UUID is not a valid v2)"},
      {"parseV4",
       {S("c232ab00-9414-11ec-b3c8-9f6bdeced846")},
       "(None, !UUID is not a valid v4: version=1, variant=1)"},
      {"parseV7", {S("short")}, "(None, !invalid UUID length: expected 36 characters, got 5)"},
      {"parseV1",
       {S("C232AB00-9414-11EC-B3C8-9F6BDECED846")},
       "(c232ab00-9414-11ec-b3c8-9f6bdeced846, None)"},
      {"parseV2",
       {S("00000000-0000-0000-0000-000000000000")},
       "(None, !UUID is not a valid v2: version=0, variant=0)"},
  };
  ExpectRows(rows, Call, Show);

  // Before 1970 the seconds are negative rather than a wrapped unsigned count.
  Bytes early = generateV1UUID(kGregorianOffset - 864000000000, 1, kRfcNode);
  // A day is 86400 seconds of 10,000,000 ticks, or 864000000000 ticks, so this value lies exactly
  // one day before the Unix epoch.
  EXPECT_EQ(GetV1Timestamp(early).value(), -86400);
  // Tick 0 is the start of the Gregorian count, 12219292800 seconds before 1970, and so the lowest
  // result a timestamp can give.
  EXPECT_EQ(GetV1Timestamp(generateV1UUID(0, 1, kRfcNode)).value(), -12219292800);
}

TEST(UuidTest, NameBased) {
  Value dns = First(Call("namespaceDNS", {}));
  Value nil = First(Call("nil", {}));
  // The empty name is refused before the namespace is looked at: nil with an empty name reports
  // the name, and nil with "x" reports the namespace. Within the namespace check the version comes
  // before the variant, so the variant row needs a valid version digit, here 1.
  std::vector<Row> rows = {
      {"v3", {dns, S("")}, "(None, !name cannot be empty string)"},
      {"v5", {nil, S("")}, "(None, !name cannot be empty string)"},
      {"v3",
       {nil, S("x")},
       "(None, !invalid namespace UUID: invalid UUID version: 0 (expected 1-7))"},
      {"v5",
       {U("6ba7b810-9dad-11d1-c0b4-00c04fd430c8"), S("x")},
       "(None, !invalid namespace UUID: invalid UUID variant: 2 (expected RFC 4122 variant))"},
      {"v3", {S("x"), S("x")}, "(None, !first argument to uuid.v3 must be a UUID)"},
      {"v5", {dns, I(1)}, "(None, !second argument to uuid.v5 must be a string)"},
      {"v3", {dns}, "(None, !uuid.v3 requires exactly two arguments)"},
      {"isValidV3", {First(Call("v3", {dns, S("a")}))}, "(true, None)"},
      {"isValidV5", {First(Call("v5", {dns, S("a")}))}, "(true, None)"},
  };
  ExpectRows(rows, Call, Show);
  // Name-based values have no clock or random part, so the same namespace and name must give the
  // same text each time.
  EXPECT_EQ(Show(Call("v5", {dns, S("a")})), Show(Call("v5", {dns, S("a")})));
}

TEST(UuidTest, TimeBasedForms) {
  // Argument types are checked before ranges: the v2WithNode row has domain 300 and a non-string
  // node, and the node is what gets reported. Dots are not stripped from MAC text, hence 14
  // characters for 0011.2233.4455, and the hex position counts digits after the separators are
  // gone. The upper limits are the first values that no longer fit: 2^32 for the identifier and
  // 2^48 for milliseconds. For v7WithTime, 281474976711 seconds is 281474976711000 milliseconds,
  // 345 past the maximum.
  std::vector<Row> rows = {
      {"v1WithNode",
       {S(std::string(6, '\0'))},
       "(None, !invalid node identifier: node identifier cannot be all zeros)"},
      {"v6WithNode",
       {S(std::string(6, '\xff'))},
       "(None, !invalid node identifier: node identifier cannot be broadcast address (all "
       "ones))"},
      {"v1WithNode", {S("abcdeé")}, "(None, !node identifier must be exactly 6 bytes)"},
      {"v1WithMACString",
       {S("00:11:22:33:44")},
       "(None, !invalid MAC address format: MAC address must be 12 hex characters, got 10)"},
      {"v1WithMACString",
       {S("0011.2233.4455")},
       "(None, !invalid MAC address format: MAC address must be 12 hex characters, got 14)"},
      {"v6WithMACString",
       {S("00:11:2x:33:44:55")},
       "(None, !invalid MAC address format: invalid hex at position 4: invalid hex characters "
       "at position 4)"},
      {"v1WithMACString",
       {S("00:00:00:00:00:00")},
       "(None, !invalid node identifier: node identifier cannot be all zeros)"},
      {"v2", {I(256), I(0)}, "(None, !domain must be between 0 and 255)"},
      {"v2", {I(-1), I(0)}, "(None, !domain must be between 0 and 255)"},
      {"v2", {I(0), I(4294967296)}, "(None, !identifier must be between 0 and 4294967295)"},
      {"v2", {I(0), I(-1)}, "(None, !identifier must be between 0 and 4294967295)"},
      {"v2", {F(1.5), I(0)}, "(None, !first argument to uuid.v2 must be an integer (domain))"},
      {"v2WithNode",
       {I(300), I(0), I(7)},
       "(None, !third argument to uuid.v2WithNode must be a string)"},
      {"v2WithNode", {I(1), I(0), S("abcdefg")}, "(None, !node must be exactly 6 bytes)"},
      {"v2WithNode", {I(1), I(0)}, "(None, !uuid.v2WithNode requires exactly three arguments)"},
      {"v7WithTimestamp", {I(-1)}, "(None, !timestamp must be non-negative)"},
      {"v7WithTimestamp",
       {I(281474976710656)},
       "(None, !timestamp 281474976710656 exceeds maximum value 281474976710655 (year 10889))"},
      {"v7WithTime",
       {I(281474976711)},
       "(None, !timestamp 281474976711000 exceeds maximum value 281474976710655 (year 10889))"},
      // Seconds whose millisecond count passes 64 bits are refused before multiplying.
      {"v7WithTime",
       {I(INT64_MAX)},
       "(None, !timestamp of 9223372036854775807 seconds exceeds maximum value "
       "281474976710655 milliseconds (year 10889))"},
      {"v7WithTime", {S("0")}, "(None, !argument to uuid.v7WithTime must be an integer)"},
      {"v1", {I(1)}, "(None, !uuid.v1 requires no arguments)"},
  };
  ExpectRows(rows, Call, Show);

  // The node forms accept any mix of separators.
  for (const char* mac : {"00:11:22:33:44:55", "00-11-22-33-44-55", "00 11 22 33 44 55",
                          "0011-22:33 4455", "001122334455"}) {
    Value u = First(Call("v1WithMACString", {S(mac)}));
    // The bytes 0x22, 0x33, 0x44 and 0x55 are printable, so they show as an escaped quote, 3, D
    // and U.
    EXPECT_EQ(Show(Call("getV1Node", {u})), R"(("\x00\x11\"3DU", None))") << mac;
  }
  // The first byte is 0x01, and its lowest bit is the multicast flag. A node given by the caller
  // keeps that bit as it is.
  Value multicast = First(Call("v1WithNode", {S("\x01\x02\x03\x04\x05\x06")}));
  EXPECT_EQ(Show(Call("isV1NodeMulticast", {multicast})), "(true, None)");

  // 4000000000 is above the signed 32-bit maximum, so it reads back correctly only if the
  // identifier is treated as unsigned. Likewise domain 200 would turn negative in a signed byte.
  Value v2 = First(Call("v2", {I(200), I(4000000000)}));
  EXPECT_EQ(Show(Call("getV2Domain", {v2})), "(200, None)");
  EXPECT_EQ(Show(Call("getV2Identifier", {v2})), "(4000000000, None)");
  EXPECT_EQ(Show(Call("isValidV2", {v2})), "(true, None)");
  Value v2a = First(Call("v2WithNode", {I(0), I(1000), S("abcdef")}));
  // Version 2 puts the identifier where the low time bits would be, so 1000 appears as 000003e8 in
  // the first eight digits. The substring starts at 2 to skip the parenthesis and quote of the
  // printed tuple.
  EXPECT_EQ(Show(Call("toString", {v2a})).substr(2, 8), "000003e8");
  EXPECT_EQ(Show(Call("getV2Node", {v2a})), R"(("abcdef", None))");

  // Both ends of the 48-bit range must survive the round trip.
  for (int64_t ms : {int64_t{0}, int64_t{281474976710655}}) {
    Value v7 = First(Call("v7WithTimestamp", {I(ms)}));
    EXPECT_EQ(Show(Call("getV7Timestamp", {v7})), "(" + std::to_string(ms) + ", None)");
  }
  Value epoch = First(Call("v7WithTime", {I(0)}));
  // getV7Time prints local time, so the Z here requires the process to run in a zone whose offset
  // was zero at that instant.
  EXPECT_EQ(Show(Call("getV7Time", {epoch})), R"(("1970-01-01T00:00:00Z", None))");
  // In a zone east of UTC the local wall-clock time and its offset are shown.
  std::string savedTz = std::getenv("TZ") ? std::getenv("TZ") : "";
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  // tzset makes the C library take up the changed TZ, which is why it follows each setenv. The
  // environment belongs to the whole process, so this must not run beside threads that read it.
  EXPECT_EQ(Show(Call("getV7Time", {epoch})), R"(("1970-01-01T05:30:00+05:30", None))");
  ::setenv("TZ", savedTz.c_str(), 1);
  ::tzset();
}

TEST(UuidTest, TimeBasedValuesShareOneClockSequence) {
  // The steps below depend on each other, since each call is compared with the tick of the call
  // before it. The starting value 0xFFFE loses its top two bits and becomes 0x3FFE, two increments
  // away from wrapping.
  ClockSequence clock(0x3FFE | 0xC000);            // only the low 14 bits are kept
  EXPECT_EQ(clock.GetClockSequence(100), 0x3FFE);  // the first call never increments
  EXPECT_EQ(clock.GetClockSequence(100), 0x3FFF);  // same tick
  EXPECT_EQ(clock.GetClockSequence(99), 0);        // backwards, wrapping at 16384
  EXPECT_EQ(clock.GetClockSequence(500), 0);       // later: unchanged

  // An empty interface list forces the random node, so the result does not depend on the host's
  // hardware.
  NodeManager nodes([] { return std::vector<Interface>{}; });
  // The struct holds pointers, so the clock and the node manager must outlive the calls that use
  // it.
  TimeSources sources{&clock, &nodes};
  Bytes a = V1(sources).value();
  Bytes b = V6(sources).value();
  Bytes c = V2(1, 2, sources).value();
  for (const Bytes* u : {&a, &b, &c}) EXPECT_EQ(Variant(*u), 1);
  EXPECT_EQ(Version(a), 1);
  EXPECT_EQ(Version(b), 6);
  EXPECT_EQ(Version(c), 2);
  // v1 and v6 carry the clock sequence in bytes 8-9; v2 keeps only its high bits.
  int seqA = (a[8] & 0x3F) << 8 | a[9];
  // The mask removes the variant bits and leaves 6 + 8 = 14 bits: bytes 0xB3 and 0xC8 give 0x33C8.
  int seqB = (b[8] & 0x3F) << 8 | b[9];
  // The sequence stays put if the tick moved on between the two calls and goes up by one if it did
  // not. The modulo covers a random start at 16383, whose successor is 0.
  EXPECT_TRUE(seqB == seqA || seqB == (seqA + 1) % 16384);
}

TEST(UuidTest, NodeSelection) {
  auto iface = [](bool up, bool loopback, std::vector<uint8_t> address) {
    return Interface{up, loopback, std::move(address)};
  };
  // The two lowest bits of the first byte are clear, so this is neither a multicast nor a locally
  // administered address.
  std::vector<uint8_t> good = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  struct Case {
    std::vector<Interface> interfaces;
    std::string want;  // node bytes in hex, or the error
  };
  // Each refused row differs from the accepted one in a single respect: interface down, loopback,
  // wrong address length, or a different address prefix. The last row puts the good address in the
  // middle, so a refused entry must not end the search and a later one must not replace the
  // choice.
  std::vector<Case> cases = {
      {{iface(true, false, good)}, "001a2b3c4d5e"},
      {{iface(false, false, good)}, "no suitable MAC address found"},
      {{iface(true, true, good)}, "no suitable MAC address found"},
      {{iface(true, false, {1, 2, 3, 4, 5, 6, 7, 8})}, "no suitable MAC address found"},
      {{iface(true, false, {0x08, 0x00, 0x27, 1, 2, 3})}, "no suitable MAC address found"},
      {{iface(true, false, {0x00, 0x50, 0x56, 1, 2, 3})}, "no suitable MAC address found"},
      {{iface(true, false, {0x02, 0x00, 0x00, 1, 2, 3})}, "no suitable MAC address found"},
      {{iface(true, false, {0x06, 0x11, 0x22, 1, 2, 3})}, "no suitable MAC address found"},
      {{iface(true, false, {0x00, 0x0C, 0x29, 1, 2, 3}), iface(true, false, good),
        iface(true, false, {0x00, 0x11, 0x22, 1, 2, 3})},
       "001a2b3c4d5e"},
  };
  for (const Case& c : cases) {
    auto node = SelectMACAddress(c.interfaces);
    std::string got;
    // Value and error are folded into one string so that a single expected column serves both
    // outcomes. Each byte gives two digits, high half first, so 0x1A becomes 1a.
    if (node) {
      static const char* digits = "0123456789abcdef";
      for (uint8_t b : *node) got += {digits[b >> 4], digits[b & 15]};
    } else {
      got = node.error();
    }
    EXPECT_EQ(got, c.want);
  }

  // Without a usable interface the node is random, marked multicast, and kept.
  NodeManager none([] { return std::vector<Interface>{}; });
  Node first = none.GetNodeID().value();
  EXPECT_EQ(first[0] & 1, 1);
  // A second random draw of 48 bits would almost surely differ, so equality shows that the first
  // node was stored.
  EXPECT_EQ(none.GetNodeID().value(), first);
  NodeManager failing(
      []() -> std::expected<std::vector<Interface>, Error> { return std::unexpected("boom"); });
  // Asking for the system address passes the lister's error on with a prefix, whereas GetNodeID
  // below falls back to a random node and still succeeds.
  EXPECT_EQ(failing.GetSystemMACAddress().error(), "failed to get network interfaces: boom");
  EXPECT_EQ(failing.GetNodeID().value()[0] & 1, 1);
}

TEST(UuidTest, ConcurrentGenerationGivesNoDuplicates) {
  value::BeginConcurrentUse();  // the threads below make and drop script values
  // Racing first users of a fresh node cache all get the node stored first.
  NodeManager racing([] { return std::vector<Interface>{}; });
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never reallocates under them. The index is captured by value because the loop goes on changing
  // it.
  std::vector<Node> nodes(8);
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < nodes.size(); ++i)
      threads.emplace_back([&, i] { nodes[i] = racing.GetNodeID().value(); });
    for (auto& t : threads) t.join();
  }
  for (const Node& n : nodes) EXPECT_EQ(n, nodes[0]);

  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  // One list per thread, so appending needs no lock. The lists are read only after the joins.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      const char* fns[] = {"v1", "v6", "v7"};
      for (int i = 0; i < kEach; ++i) {
        // The three kinds rotate, so each thread makes 667 v1, 667 v6 and 666 v7 values, and
        // time-based calls from different threads compete for the same ticks.
        Value u = First(Call(fns[i % 3], {}));
        made[static_cast<size_t>(t)].push_back(u.Inspect());
      }
    });
  }
  for (auto& t : threads) t.join();
  // The set drops repeated texts, so its size reaches 8 * 2000 = 16000 only when no two values are
  // equal.
  std::set<std::string> seen;
  for (const auto& list : made) seen.insert(list.begin(), list.end());
  EXPECT_EQ(seen.size(), size_t{kThreads} * kEach);
  // Every time-based value carries the one process node.
  Value v1 = First(Call("v1", {}));
  Value v6 = First(Call("v6", {}));
  // The last 12 of the 36 characters are the node, hence the start at 24.
  EXPECT_EQ(v1.Inspect().substr(24), v6.Inspect().substr(24));
}

TEST(UuidTest, V7SortsByCreationTime) {
  std::vector<std::string> texts;
  for (int64_t ms :
       {int64_t{1}, int64_t{2}, int64_t{1000}, int64_t{1700000000000}, int64_t{281474976710655}}) {
    texts.push_back(First(Call("v7WithTimestamp", {I(ms)})).Inspect());
  }
  // The milliseconds sit in the leading digits at a fixed width, highest first, and lower-case hex
  // sorts in numeric order. Text order therefore follows time whatever the random tail holds.
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
}

TEST(UuidTest, Record) {
  const value::Module& m = ModuleOf<Module>();
  EXPECT_EQ(m.Name(), "uuid");
  // Adding or removing a script function means changing this count.
  EXPECT_EQ(m.Functions().size(), 50u);
  for (const auto& [name, fn] : m.Functions().entries()) {
    // Help text must open with the function's own name and a space, and must not end in a newline.
    EXPECT_TRUE(fn->Doc().starts_with(name + " ")) << name;
    EXPECT_FALSE(fn->Doc().ends_with("\n")) << name;
  }
  // Pins the layout of generated help: summary, then Syntax, then Returns. A function without
  // arguments has no Parameters section; parseV7 below shows one that does.
  EXPECT_EQ(m.Functions().Find("nil")->Doc(),
            "nil returns the nil UUID (all zeros).\n\nSyntax:\n  uuid.nil() -> UUID\n\nReturns:\n "
            " UUID - The nil UUID (00000000-0000-0000-0000-000000000000)");
  EXPECT_EQ(m.Functions().Find("parseV7")->Doc(),
            "parseV7 parses a UUID string and validates it as a version 7 UUID.\n\nSyntax:\n  "
            "uuid.parseV7(s string) (UUID, error)\n\nParameters:\n  s string - The UUID "
            "text\n\nReturns:\n  UUID - The parsed version 7 UUID\n  error - None on success, "
            "error if invalid format or not v7");
}

}  // namespace
}  // namespace morvith::stdlib::modules::uuid
