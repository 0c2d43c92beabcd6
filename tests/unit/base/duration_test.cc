/*
 * Checks the conversion between a signed 64-bit count of nanoseconds and its text form, in both
 * directions. Two tables pin each direction separately, with exact strings and exact error
 * messages, and a last test feeds formatted text back into the parser. The tables are needed
 * beside the round trip because the parser accepts many spellings the formatter does not produce,
 * and because a matching mistake in both directions would cancel out there.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace morvith::base {
namespace {

// Below one second a single unit carries the value, and from one second up it is split into hours,
// minutes and seconds. So 63250000000 is 63.25 s and becomes "1m3.25s". Zeros ending a fraction
// are dropped, but once a larger unit appears the smaller ones stay even at zero, as in "1h0m0s".
TEST(Duration, Format) {
  struct Row {
    int64_t ns;
    const char* want;
  };
  // Neighbouring values such as 999, 1000 and 1001 pin the points where the unit changes. The
  // smallest value uses INT64_MIN because its digits without the minus sign do not fit a signed
  // 64-bit literal.
  const Row rows[] = {
      {0LL, "0s"},
      {1LL, "1ns"},
      {850LL, "850ns"},
      {999LL, "999ns"},
      {1000LL, "1µs"},
      {1001LL, "1.001µs"},
      {12500LL, "12.5µs"},
      {999999LL, "999.999µs"},
      {1000000LL, "1ms"},
      {1204000LL, "1.204ms"},
      {999999999LL, "999.999999ms"},
      {1000000000LL, "1s"},
      {1500000000LL, "1.5s"},
      {63250000000LL, "1m3.25s"},
      {3600000000000LL, "1h0m0s"},
      {3661000000001LL, "1h1m1.000000001s"},
      {-1LL, "-1ns"},
      {-12500LL, "-12.5µs"},
      {-63250000000LL, "-1m3.25s"},
      {9223372036854775807LL, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
      {360000000000000LL, "100h0m0s"},
      {59999999999LL, "59.999999999s"},
      {60000000000LL, "1m0s"},
      {3600001000000LL, "1h0m0.001s"},
  };
  for (const Row& r : rows) EXPECT_EQ(FormatDuration(r.ns), r.want) << r.ns;
}

// Terms add up in whatever order they come: "10.5s4m" is 10.5 s plus 240 s, or 250500000000. The
// range is lopsided, so 9223372036854775808ns parses only with a minus sign in front.
TEST(Duration, Parse) {
  struct Row {
    const char* in;
    // Compared only for rows that parse; failing rows put 0 here as filler.
    int64_t want;
    const char* error;  // empty when the text parses
  };
  // Both mu characters are accepted before the s. Digits finer than a nanosecond are cut, so
  // "1.9999999999s" gives 1999999999. Messages show quotes and non-ASCII bytes escaped, hence the
  // doubled backslashes in the expected text.
  const Row rows[] = {
      {"0", 0LL, ""},
      {"+0", 0LL, ""},
      {"-0", 0LL, ""},
      {"5s", 5000000000LL, ""},
      {"30s", 30000000000LL, ""},
      {"1478s", 1478000000000LL, ""},
      {"-5s", -5000000000LL, ""},
      {"+5s", 5000000000LL, ""},
      {"-0s", 0LL, ""},
      {"5.0s", 5000000000LL, ""},
      {"5.6s", 5600000000LL, ""},
      {"5.s", 5000000000LL, ""},
      {".5s", 500000000LL, ""},
      {"1.004s", 1004000000LL, ""},
      {"1.0040s", 1004000000LL, ""},
      {"100.00100s", 100001000000LL, ""},
      {"10ns", 10LL, ""},
      {"11us", 11000LL, ""},
      {"12µs", 12000LL, ""},
      {"12μs", 12000LL, ""},
      {"13ms", 13000000LL, ""},
      {"14s", 14000000000LL, ""},
      {"15m", 900000000000LL, ""},
      {"16h", 57600000000000LL, ""},
      {"3h30m", 12600000000000LL, ""},
      {"10.5s4m", 250500000000LL, ""},
      {"-2m3.4s", -123400000000LL, ""},
      {"1h2m3s4ms5us6ns", 3723004005006LL, ""},
      {"39h9m14.425s", 140954425000000LL, ""},
      {"52763797000ns", 52763797000LL, ""},
      {"0.3333333333333333333h", 1200000000000LL, ""},
      {"9007199254740993ns", 9007199254740993LL, ""},
      {"9223372036854775807ns", 9223372036854775807LL, ""},
      {"9223372036854775.807us", 9223372036854775807LL, ""},
      {"9223372036854s775ms807us", 0, "time: invalid duration \"9223372036854s775ms807us\""},
      {"-9223372036854775808ns", INT64_MIN, ""},
      {"-9223372036854775.808us", INT64_MIN, ""},
      {"0.100000000000000000000h", 360000000000LL, ""},
      {"0.830103483285477580700h", 2988372539827LL, ""},
      {"", 0, "time: invalid duration \"\""},
      {"3", 0, "time: missing unit in duration \"3\""},
      {"-", 0, "time: invalid duration \"-\""},
      {"s", 0, "time: invalid duration \"s\""},
      {".", 0, "time: invalid duration \".\""},
      {"-.", 0, "time: invalid duration \"-.\""},
      {".s", 0, "time: invalid duration \".s\""},
      {"+.s", 0, "time: invalid duration \"+.s\""},
      {"1d", 0, "time: unknown unit \"d\" in duration \"1d\""},
      {"1.5x", 0, "time: unknown unit \"x\" in duration \"1.5x\""},
      {"3000000h", 0, "time: invalid duration \"3000000h\""},
      {"9223372036854775808ns", 0, "time: invalid duration \"9223372036854775808ns\""},
      {"9223372036854775.808us", 0, "time: invalid duration \"9223372036854775.808us\""},
      {"9223372036854ms775us808ns", 0, "time: invalid duration \"9223372036854ms775us808ns\""},
      {"-9223372036854775809ns", 0, "time: invalid duration \"-9223372036854775809ns\""},
      {"1µ", 0, "time: unknown unit \"\\xc2\\xb5\" in duration \"1\\xc2\\xb5\""},
      {"x1s", 0, "time: invalid duration \"x1s\""},
      {"1s ", 0, "time: unknown unit \"s \" in duration \"1s \""},
      {"1e3s", 0, "time: unknown unit \"e\" in duration \"1e3s\""},
      {"1s2", 0, "time: missing unit in duration \"1s2\""},
      {"1h 2m", 0, "time: unknown unit \"h \" in duration \"1h 2m\""},
      {"\xffs", 0, "time: invalid duration \"\\xffs\""},
      {"2\xff", 0, "time: unknown unit \"\\xff\" in duration \"2\\xff\""},
      {"3\"q", 0, "time: unknown unit \"\\\"q\" in duration \"3\\\"q\""},
      {"0.0000000000000000000000000001s", 0LL, ""},
      {"1.9999999999s", 1999999999LL, ""},
      // Terms that add up past the range are an error, not a wrapped-around zero.
      {"9223372036854775808ns9223372036854775808ns", 0,
       "time: invalid duration \"9223372036854775808ns9223372036854775808ns\""},
  };
  for (const Row& r : rows) {
    auto got = ParseDuration(r.in);
    // Tests the first character, since comparing the pointer with "" would not compare contents.
    if (*r.error == 0) {
      // ASSERT leaves the test at the first failure, which keeps the next line from dereferencing
      // an empty result. The streamed error is evaluated only when the check fails.
      ASSERT_TRUE(got.has_value()) << r.in << ": " << got.error();
      EXPECT_EQ(*got, r.want) << r.in;
    } else {
      ASSERT_FALSE(got.has_value()) << r.in;
      EXPECT_EQ(got.error(), r.error) << r.in;
    }
  }
}

TEST(Duration, FormatParseRoundTrip) {
  // The int64_t braces give the list one element type, which the loop needs to deduce it. Both
  // ends of the range are included because INT64_MIN has no positive counterpart.
  for (int64_t ns : {int64_t{1}, int64_t{999'999}, int64_t{1'500'000'000},
                     int64_t{-3'723'004'005'006}, INT64_MAX, INT64_MIN}) {
    auto back = ParseDuration(FormatDuration(ns));
    ASSERT_TRUE(back.has_value()) << ns;
    EXPECT_EQ(*back, ns);
  }
}

}  // namespace
}  // namespace morvith::base
