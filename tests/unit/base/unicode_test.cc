/*
 * Compares the rune classes, the case mappings and the string functions built on runes with
 * reference results. The first test walks the rune ranges of a data file and folds the class
 * predicates into one bit mask, so that one comparison covers them together. The others run tables
 * of UTF-8 strings, written as octal escapes, which end after three digits and so cannot swallow a
 * letter that follows, as a hex escape would. Invalid bytes are part of the tables, since case
 * mapping, folding and splitting each treat them in a definite way.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"

using namespace std::string_literals;

namespace morvith::base {
namespace {

// The position in the array is the bit number, so the order is tied to the masks in the data file:
// IsSpace is bit 0 and IsPrint bit 12. For 'A' the letter, upper, graphic and print bits give 0x2
// + 0x10 + 0x800 + 0x1000 = 0x1812. A new class has to go at the end, with the loop bound raised
// and the data extended.
int classMask(char32_t r) {
  bool (*const classes[])(char32_t) = {IsSpace,   IsLetter,  IsDigit, IsNumber, IsUpper,
                                       IsLower,   IsTitle,   IsPunct, IsSymbol, IsMark,
                                       IsControl, IsGraphic, IsPrint};
  int m = 0;
  for (int i = 0; i < 13; ++i) {
    if (classes[i](r)) m |= 1 << i;
  }
  return m;
}

// data/unicode_classes.txt holds reference ranges of assigned runes: first and last rune (hex),
// class bit mask (hex, bits in classMask order), then the upper, lower, title and fold deltas.
TEST(Unicode, ClassesAndMappingsMatchReference) {
  std::ifstream in(MORVITH_TEST_DATA "/unicode_classes.txt");
  ASSERT_TRUE(in) << "missing unicode_classes.txt";
  std::string line;
  int mismatches = 0;
  while (std::getline(in, line)) {
    unsigned first, last, mask;
    int du, dl, dt, df;
    ASSERT_EQ(
        std::sscanf(line.c_str(), "%x %x %x %d %d %d %d", &first, &last, &mask, &du, &dl, &dt, &df),
        7)
        << line;
    // One set of deltas holds for the whole range. Adding a negative delta to a char32_t wraps
    // modulo 2^32 and still lands right: 0x61 with -32 gives 0x41.
    for (char32_t r = first; r <= last; ++r) {
      bool ok = classMask(r) == static_cast<int>(mask) &&
                ToUpper(r) == static_cast<char32_t>(r + du) &&
                ToLower(r) == static_cast<char32_t>(r + dl) &&
                ToTitle(r) == static_cast<char32_t>(r + dt) &&
                SimpleFold(r) == static_cast<char32_t>(r + df);
      // Only failing runes reach the increment, because && stops at a good one. The first 40 are
      // printed in full and the rest just counted, so a broken table does not flood the log; the
      // final check reports the total.
      if (!ok && ++mismatches <= 40) {
        ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(r) << " mask " << classMask(r)
                      << " want " << mask << std::dec << " upper " << ToUpper(r) - r << "/" << du
                      << " lower " << ToLower(r) - r << "/" << dl << " title " << ToTitle(r) - r
                      << "/" << dt << " fold " << SimpleFold(r) - r << "/" << df;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Unicode, StringCaseMapping) {
  struct Row {
    std::string in, upper, lower, title;
  };
  // Mapping goes rune by rune, so sharp s and the fi ligature stay as they are instead of growing
  // into two letters, and a capital sigma at a word's end becomes the ordinary small one. Title
  // case applies to each rune, not just to the start of a word; it differs from upper case for
  // digraphs such as U+01C6, which gives U+01C5 instead of U+01C4. The byte length may shrink:
  // U+212A takes three bytes and its lower case "k" one. Each invalid byte becomes U+FFFD, so a
  // cut-off two-byte sequence yields two of them.
  const Row rows[] = {
      {""s, ""s, ""s, ""s},
      {"hello World"s, "HELLO WORLD"s, "hello world"s, "HELLO WORLD"s},
      {"\307\206emal"s, "\307\204EMAL"s, "\307\206emal"s, "\307\205EMAL"s},
      {"\303\237 stra\303\237e"s, "\303\237 STRA\303\237E"s, "\303\237 stra\303\237e"s,
       "\303\237 STRA\303\237E"s},
      {"\357\254\201 ligature"s, "\357\254\201 LIGATURE"s, "\357\254\201 ligature"s,
       "\357\254\201 LIGATURE"s},
      {"\304\260stanbul \304\261i"s, "\304\260STANBUL II"s, "istanbul \304\261i"s,
       "\304\260STANBUL II"s},
      {"\316\243\316\221\316\243 \317\203\316\261\317\202 \317\202"s,
       "\316\243\316\221\316\243 \316\243\316\221\316\243 \316\243"s,
       "\317\203\316\261\317\203 \317\203\316\261\317\202 \317\202"s,
       "\316\243\316\221\316\243 \316\243\316\221\316\243 \316\243"s},
      {"Kelvin \342\204\252"s, "KELVIN \342\204\252"s, "kelvin k"s, "KELVIN \342\204\252"s},
      {"a\200b\377c"s, "A\357\277\275B\357\277\275C"s, "a\357\277\275b\357\277\275c"s,
       "A\357\277\275B\357\277\275C"s},
      {"\342\202"s, "\357\277\275\357\277\275"s, "\357\277\275\357\277\275"s,
       "\357\277\275\357\277\275"s},
      {"\307\205 \307\210 \307\213"s, "\307\204 \307\207 \307\212"s, "\307\206 \307\211 \307\214"s,
       "\307\205 \307\210 \307\213"s},
      {"\342\223\220\342\223\221 \342\222\270"s, "\342\222\266\342\222\267 \342\222\270"s,
       "\342\223\220\342\223\221 \342\223\222"s, "\342\222\266\342\222\267 \342\222\270"s},
      {"\341\262\200 \352\231\213"s, "\320\222 \352\231\212"s, "\341\262\200 \352\231\213"s,
       "\320\222 \352\231\212"s},
      {"\312\274n \307\260"s, "\312\274N \307\260"s, "\312\274n \307\260"s, "\312\274N \307\260"s},
      {"\315\205 \315\205"s, "\316\231 \316\231"s, "\315\205 \315\205"s, "\316\231 \316\231"s},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ToUpper(r.in), r.upper) << r.in;
    EXPECT_EQ(ToLower(r.in), r.lower) << r.in;
    EXPECT_EQ(ToTitle(r.in), r.title) << r.in;
  }
}

TEST(Unicode, EqualFold) {
  struct Row {
    std::string a, b;
    bool want;
  };
  // Folding also pairs one rune with one rune: sharp s equals its capital U+1E9E but not "SS". It
  // is not the same as comparing lower-case forms, since U+0130 lowers to "i" and yet does not
  // equal it here. Invalid bytes count as U+FFFD, so two different ones are equal. The s suffix
  // keeps the NUL in "A\000"; a plain literal would end there and lose the length difference.
  const Row rows[] = {
      {"Go"s, "GO"s, true},
      {"go"s, "gO"s, true},
      {"k"s, "\342\204\252"s, true},
      {"K"s, "\342\204\252"s, true},
      {"s"s, "\305\277"s, true},
      {"\303\237"s, "\341\272\236"s, true},
      {"\317\203"s, "\317\202"s, true},
      {"\316\243"s, "\317\202"s, true},
      {"abc"s, "abd"s, false},
      {"abc"s, "ab"s, false},
      {""s, ""s, true},
      {"\200"s, "\377"s, true},
      {"\200"s, "\357\277\275"s, true},
      {"\304\260"s, "i"s, false},
      {"\304\261"s, "I"s, false},
      {"\307\206"s, "\307\205"s, true},
      {"\307\204"s, "\307\206"s, true},
      {"\302\265"s, "\316\234"s, true},
      {"\302\265"s, "\316\274"s, true},
      {"\316\270"s, "\317\221"s, true},
      {"\316\220"s, "\316\220"s, true},
      {"a"s, "A\000"s, false},
      {"stra\303\237e"s, "STRASSE"s, false},
      {"\342\205\253"s, "\342\205\273"s, true},
      {"\341\217\270"s, "\341\217\260"s, true},
  };
  for (const Row& r : rows) {
    // Run both ways round, because the result must not depend on which side holds the longer
    // string or the rarer rune.
    EXPECT_EQ(EqualFold(r.a, r.b), r.want) << r.a << " vs " << r.b;
    EXPECT_EQ(EqualFold(r.b, r.a), r.want) << r.b << " vs " << r.a;
  }
}

TEST(Unicode, FieldsAndTrimSpace) {
  struct Row {
    std::string in;
    std::vector<std::string> fields;
    std::string trimmed;
  };
  // Splitting follows Unicode white space: U+00A0, U+2003 and U+3000 separate, while U+200B and
  // U+180E do not. U+0085 counts only in its encoded form \302\205; a bare \205 is an invalid byte
  // and stays in its field. Blank input gives no fields at all, not one empty field, and trimming
  // leaves the spacing inside alone.
  const Row rows[] = {
      {""s, {}, ""s},
      {"   "s, {}, ""s},
      {" a  b\011c\012"s, {"a"s, "b"s, "c"s}, "a  b\011c"s},
      {"x"s, {"x"s}, "x"s},
      {"a\302\240b\342\200\203c\343\200\200d"s,
       {"a"s, "b"s, "c"s, "d"s},
       "a\302\240b\342\200\203c\343\200\200d"s},
      {"a\342\200\213b"s, {"a\342\200\213b"s}, "a\342\200\213b"s},
      {"\302\205a\205b"s, {"a\205b"s}, "a\205b"s},
      {"\303\251 \303\250\015\012"s, {"\303\251"s, "\303\250"s}, "\303\251 \303\250"s},
      {"a\200 b"s, {"a\200"s, "b"s}, "a\200 b"s},
      {"\342\200\250x\342\200\251y\341\240\216z"s,
       {"x"s, "y\341\240\216z"s},
       "x\342\200\251y\341\240\216z"s},
      {"\013\014q"s, {"q"s}, "q"s},
      {"\302\240\303\251\302\240\302\240x"s, {"\303\251"s, "x"s}, "\303\251\302\240\302\240x"s},
  };
  for (const Row& r : rows) {
    std::vector<std::string> got;
    for (std::string_view f : Fields(r.in)) got.emplace_back(f);
    EXPECT_EQ(got, r.fields) << r.in;
    // CountFields has to agree with the number of pieces Fields returns, including zero for blank
    // input.
    EXPECT_EQ(CountFields(r.in), r.fields.size()) << r.in;
    EXPECT_EQ(TrimSpace(r.in), r.trimmed) << r.in;
  }
}

}  // namespace
}  // namespace morvith::base
