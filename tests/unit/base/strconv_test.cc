#include "base/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvith::base {
namespace {

TEST(Strconv, FormatFloatBasics) {
  struct Row {
    double f;
    char fmt;
    int prec;
    int bits;
    const char* want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Row& r : {Row{1e6, 'g', -1, 64, "1e+06"}, Row{2.5e-5, 'g', -1, 64, "2.5e-05"},
                       Row{123456, 'g', -1, 64, "123456"}, Row{inf, 'g', -1, 64, "+Inf"},
                       Row{-inf, 'f', 2, 64, "-Inf"}, Row{std::nan(""), 'e', -1, 64, "NaN"},
                       Row{-0.0, 'g', -1, 64, "-0"}, Row{0.1, 'g', -1, 32, "0.1"},
                       Row{1.0 / 3, 'f', 3, 64, "0.333"}, Row{1.5, 'e', -1, 64, "1.5e+00"}}) {
    EXPECT_EQ(FormatFloat(r.f, r.fmt, r.prec, r.bits), r.want) << r.want;
  }
}

TEST(Strconv, QuoteAndInt) {
  EXPECT_EQ(Quote("a\"b\\\n\x01\xff\u00e9"), "\"a\\\"b\\\\\\n\\x01\\xff\u00e9\"");
  EXPECT_EQ(QuoteToASCII("\u00e9\U0001F600"), "\"\\u00e9\\U0001f600\"");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
  EXPECT_EQ(FormatInt(-255, 16), "-ff");
  EXPECT_EQ(FormatInt(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(ParseInt("abc", 10).error().Error(), "strconv.ParseInt: parsing \"abc\": invalid syntax");
  EXPECT_EQ(*ParseInt("-0x1_0", 0), -16);
  EXPECT_EQ(*ParseFloat("0x1.8p1"), 3.0);
}

}  // namespace
}  // namespace morvith::base
