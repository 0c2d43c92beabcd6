/*
 * Checks the number, bool and quoting conversions of base/strconv.h against reference answers. The
 * long case lists come from tab-separated tables read by readTable, and each such test asserts the
 * field count of a row first, because the indexing after it relies on it. Short lists of edge
 * cases sit in the tests themselves. Where a conversion can fail, the row's error column decides
 * which outcome is wanted: empty means a value, anything else is the exact error text. readTable
 * itself calls Unquote, so a change there can also show up in the other table tests.
 */
#include "base/strconv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "unit/base/strconv_table.h"

namespace morvith::base {
namespace {

using testing::readTable;

// The tables store doubles as their 64 bits in hex, so "3ff0000000000000" gives 1.0 and no decimal
// parser takes part in building the input or the wanted value.
double fromBits(const std::string& hex) {
  return std::bit_cast<double>(static_cast<uint64_t>(std::stoull(hex, nullptr, 16)));
}

TEST(Strconv, FormatFloatMatchesReference) {
  for (const auto& r : readTable("strconv_format_float.txt")) {
    ASSERT_EQ(r.size(), 5u);
    double f = fromBits(r[0]);
    EXPECT_EQ(FormatFloat(f, r[1][0], std::stoi(r[2]), std::stoi(r[3])), r[4])
        << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
  }
}

TEST(Strconv, FormatFloatUnknownVerb) { EXPECT_EQ(FormatFloat(1, 'z', -1), "%z"); }

TEST(Strconv, ParseFloatMatchesReference) {
  for (const auto& r : readTable("strconv_parse_float.txt")) {
    ASSERT_EQ(r.size(), 4u);
    auto got = ParseFloat(r[0], std::stoi(r[1]));
    if (r[3].empty()) {
      ASSERT_TRUE(got.has_value()) << r[0] << " " << got.error().Error();
      double want = fromBits(r[2]);
      // NaN compares unequal even to itself and has many bit patterns, so only its being NaN is
      // checked.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(*got)) << r[0];
      } else {
        // Comparing bits instead of values tells -0 from +0 and catches an error in the last
        // place.
        EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(want))
            << r[0] << " bits " << r[1] << " got " << *got;
      }
    } else {
      // The message reads *got, which is evaluated only when the assertion fails, and that is when
      // got holds a value.
      ASSERT_FALSE(got.has_value()) << r[0] << " bits " << r[1] << " got " << *got;
      EXPECT_EQ(got.error().Error(), r[3]);
    }
  }
}

TEST(Strconv, ParseIntMatchesReference) {
  for (const auto& r : readTable("strconv_parse_int.txt")) {
    ASSERT_EQ(r.size(), 6u);
    int base = std::stoi(r[2]), bits = std::stoi(r[3]);
    std::string got;
    // "I" picks the signed parser and any other tag the unsigned one. Both branches leave the
    // error text in got, empty on success, so the one comparison after them also catches a success
    // where a fault was wanted.
    if (r[0] == "I") {
      auto v = ParseInt(r[1], base, bits);
      got = v ? "" : v.error().Error();
      if (v) {
        EXPECT_EQ(std::to_string(*v), r[4]) << r[1] << " " << base << " " << bits;
      }
    } else {
      auto v = ParseUint(r[1], base, bits);
      got = v ? "" : v.error().Error();
      if (v) {
        EXPECT_EQ(std::to_string(*v), r[4]) << r[1] << " " << base << " " << bits;
      }
    }
    EXPECT_EQ(got, r[5]) << r[0] << " " << r[1] << " " << base << " " << bits;
  }
}

// Atoi reads decimal only, with an optional sign: a base prefix, underscores and leading space are
// faults. The magnitude of the lowest int64_t is one more than the highest value, so it cannot be
// parsed as a positive int64_t and then negated.
TEST(Strconv, Atoi) {
  EXPECT_EQ(Atoi("+42"), 42);
  EXPECT_EQ(Atoi("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  struct Row {
    const char* in;
    const char* err;
  };
  for (const Row& r : {Row{" 42", "strconv.Atoi: parsing \" 42\": invalid syntax"},
                       Row{"0x10", "strconv.Atoi: parsing \"0x10\": invalid syntax"},
                       Row{"1_000", "strconv.Atoi: parsing \"1_000\": invalid syntax"},
                       Row{"", "strconv.Atoi: parsing \"\": invalid syntax"},
                       Row{"99999999999999999999",
                           "strconv.Atoi: parsing \"99999999999999999999\": value out of range"}}) {
    auto got = Atoi(r.in);
    ASSERT_FALSE(got.has_value()) << r.in;
    EXPECT_EQ(got.error().Error(), r.err);
  }
}

TEST(Strconv, ParseBool) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"})
    EXPECT_EQ(ParseBool(f), false) << f;
  for (const char* bad : {"", "yes", "tRUE", "2"}) {
    auto got = ParseBool(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().Error(),
              "strconv.ParseBool: parsing \"" + std::string(bad) + "\": invalid syntax");
  }
}

TEST(Strconv, FormatIntBases) {
  struct Row {
    int64_t v;
    int base;
    const char* want;
  };
  // The minimum in base 2 is the longest result there is: a sign, a one and 63 zeros, 65
  // characters.
  for (const Row& r : {Row{0, 10, "0"}, Row{-255, 16, "-ff"}, Row{35, 36, "z"}, Row{5, 2, "101"},
                       Row{std::numeric_limits<int64_t>::min(), 10, "-9223372036854775808"},
                       Row{std::numeric_limits<int64_t>::min(), 2,
                           "-1000000000000000000000000000000000000000000000000000000000000000"}}) {
    EXPECT_EQ(FormatInt(r.v, r.base), r.want);
  }
  EXPECT_EQ(FormatUint(std::numeric_limits<uint64_t>::max(), 16), "ffffffffffffffff");
  EXPECT_EQ(FormatUint(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
}

TEST(Strconv, QuoteMatchesReference) {
  // readTable takes off one level of quoting, so the wanted texts, which carry quotes of their
  // own, have to be quoted a second time in the table.
  for (const auto& r : readTable("strconv_quote.txt")) {
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(Quote(r[0]), r[1]);
    EXPECT_EQ(QuoteToASCII(r[0]), r[2]);
    EXPECT_EQ(QuoteToGraphic(r[0]), r[3]);
    EXPECT_EQ(CanBackquote(r[0]), r[4] == "true") << r[1];
  }
  for (const auto& r : readTable("strconv_quote_rune.txt")) {
    ASSERT_EQ(r.size(), 3u);
    // Parsed as a signed 64-bit number, so a row can also hold values that are no runes: -1
    // becomes 0xFFFFFFFF.
    auto rune = static_cast<char32_t>(std::stoll(r[0]));
    EXPECT_EQ(QuoteRune(rune), r[1]) << r[0];
    EXPECT_EQ(QuoteRuneToASCII(rune), r[2]) << r[0];
  }
}

TEST(Strconv, UnquoteMatchesReference) {
  for (const auto& r : readTable("strconv_unquote.txt")) {
    ASSERT_EQ(r.size(), 3u);
    auto got = Unquote(r[0]);
    if (r[2].empty()) {
      ASSERT_TRUE(got.has_value()) << Quote(r[0]);
      EXPECT_EQ(*got, r[1]) << Quote(r[0]);
    } else {
      ASSERT_FALSE(got.has_value()) << Quote(r[0]) << " gave " << Quote(*got);
      EXPECT_EQ(got.error(), r[2]);
    }
  }
}

}  // namespace
}  // namespace morvith::base
