/*
 * Exercises UTF-8 decoding from both ends of a string, counting, validation, encoding and the
 * replacement of bad bytes. One table feeds the same input to the decoders, the counter and the
 * validator, so their views of what a rune is cannot drift apart. The common rule is that an
 * invalid sequence is consumed one byte at a time, each byte standing for one U+FFFD.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace morvith::base {
namespace {

// Rows produced by the reference decoder: input, its length, first rune and size, last rune and
// size, rune count, validity.
struct DecodeRow {
  const char* in;
  size_t len;
  char32_t first;
  // The size tells the cases of U+FFFD apart: 0 for empty input, 1 for an invalid byte, and 3 when
  // the text really contains that rune.
  int firstSize;
  char32_t last;
  int lastSize;
  size_t count;
  bool valid;
};

TEST(Utf8, DecodeTable) {
  // Many rows sit on either side of a limit: E0 9F BF would be an overlong U+07FF, ED A0 80 a
  // surrogate, and F4 90 80 80 the value 0x110000. A valid case worked out: E2 82 AC gives 0x2000
  // + 0x80 + 0x2C = 0x20AC. Without its last byte it counts as two runes of size 1.
  const DecodeRow rows[] = {
      {"", 0, 0xfffd, 0, 0xfffd, 0, 0, true},
      {"\x61", 1, 0x61, 1, 0x61, 1, 1, true},
      {"\x7f", 1, 0x7f, 1, 0x7f, 1, 1, true},
      {"\xc2\x80", 2, 0x80, 2, 0x80, 2, 1, true},
      {"\xc1\xbf", 2, 0xfffd, 1, 0xfffd, 1, 2, false},
      {"\xc0\x80", 2, 0xfffd, 1, 0xfffd, 1, 2, false},
      {"\xdf\xbf", 2, 0x7ff, 2, 0x7ff, 2, 1, true},
      {"\xe0\xa0\x80", 3, 0x800, 3, 0x800, 3, 1, true},
      {"\xe0\x9f\xbf", 3, 0xfffd, 1, 0xfffd, 1, 3, false},
      {"\xed\x9f\xbf", 3, 0xd7ff, 3, 0xd7ff, 3, 1, true},
      {"\xed\xa0\x80", 3, 0xfffd, 1, 0xfffd, 1, 3, false},
      {"\xef\xbf\xbf", 3, 0xffff, 3, 0xffff, 3, 1, true},
      {"\xf0\x90\x80\x80", 4, 0x10000, 4, 0x10000, 4, 1, true},
      {"\xf0\x8f\xbf\xbf", 4, 0xfffd, 1, 0xfffd, 1, 4, false},
      {"\xf4\x8f\xbf\xbf", 4, 0x10ffff, 4, 0x10ffff, 4, 1, true},
      {"\xf4\x90\x80\x80", 4, 0xfffd, 1, 0xfffd, 1, 4, false},
      {"\xf5\x80\x80\x80", 4, 0xfffd, 1, 0xfffd, 1, 4, false},
      {"\xff", 1, 0xfffd, 1, 0xfffd, 1, 1, false},
      {"\x80", 1, 0xfffd, 1, 0xfffd, 1, 1, false},
      {"\xe2\x82", 2, 0xfffd, 1, 0xfffd, 1, 2, false},
      {"\xe2\x82\xac", 3, 0x20ac, 3, 0x20ac, 3, 1, true},
      {"\xe2\x82\xac\x78", 4, 0x20ac, 3, 0x78, 1, 2, true},
      {"\x78\xe2\x82", 3, 0x78, 1, 0xfffd, 1, 3, false},
      {"\xf0\x9f\x98", 3, 0xfffd, 1, 0xfffd, 1, 3, false},
      {"\xf0\x9f\x98\x80", 4, 0x1f600, 4, 0x1f600, 4, 1, true},
      {"\x61\x80\x80\x62", 4, 0x61, 1, 0x62, 1, 4, false},
      {"\x68\xc3\xa9\x6c\x6c\x6f", 6, 0x68, 1, 0x6f, 1, 5, true},
      {"\xc3", 1, 0xfffd, 1, 0xfffd, 1, 1, false},
      {"\xc3\x28", 2, 0xfffd, 1, 0x28, 1, 2, false},
      {"\xe2\x28\xa1", 3, 0xfffd, 1, 0xfffd, 1, 3, false},
      {"\xbf\xbf\xbf\xbf\xbf", 5, 0xfffd, 1, 0xfffd, 1, 5, false},
  };
  for (const DecodeRow& r : rows) {
    std::string_view s(r.in, r.len);
    // Names the row in each failure below, with unprintable bytes escaped.
    SCOPED_TRACE(testing::PrintToString(std::string(s)));
    DecodedRune d = DecodeRune(s);
    EXPECT_EQ(d.rune, r.first);
    EXPECT_EQ(d.size, r.firstSize);
    DecodedRune l = DecodeLastRune(s);
    EXPECT_EQ(l.rune, r.last);
    EXPECT_EQ(l.size, r.lastSize);
    EXPECT_EQ(RuneCount(s), r.count);
    EXPECT_EQ(ValidString(s), r.valid);
  }
}

TEST(Utf8, EncodeRoundTripsAndReplacesInvalid) {
  // The first and last rune of each encoded length, and the neighbours of the surrogate range.
  for (char32_t r :
       {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s = RuneToString(r);
    EXPECT_EQ(static_cast<int>(s.size()), RuneLen(r));
    DecodedRune d = DecodeRune(s);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(d.size, static_cast<int>(s.size()));
  }
  // RuneLen reports -1 here although RuneToString still returns three bytes, so the two cannot be
  // compared as in the loop above.
  for (char32_t r : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(RuneLen(r), -1);
    EXPECT_EQ(RuneToString(r), "\xEF\xBF\xBD");
  }
}

TEST(Utf8, ReplaceInvalidBytesOnePerByte) {
  // Nine bytes become 17: each of the four bad ones grows to three bytes, and the complete E2 82
  // AC is copied unchanged.
  EXPECT_EQ(ReplaceInvalidBytes("a\x80\x80z\xE2\x82\xAC\xE2\x82"),
            "a\xEF\xBF\xBD\xEF\xBF\xBDz\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace morvith::base
