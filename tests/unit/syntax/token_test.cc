/*
 * Pins down the token layer that the lexer and parser build on: kind names, printed tokens and
 * positions, keyword lookup and interned file names. The numeric kinds are checked as well as
 * their names, since the keyword table relies on their order. Interned names live in tables shared
 * by the whole process, so these tests compare text and identity and do not assume which slot a
 * name gets.
 */
#include "syntax/token.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace morvith::syntax {
namespace {

TEST(TokenTypeName, NamesAndUnknown) {
  // The kind is a plain int so that values outside the enum, such as -1, can be cast and must give
  // "UNKNOWN". The fixed numbers also catch a kind inserted in the middle, which would shift the
  // ones after it.
  struct Case {
    int type;
    std::string_view name;
  } cases[] = {
      {0, "NUMBER"},        {3, "BLANK_IDENTIFIER"},
      {22, "STRING_TYPE"},  {23, "ERROR_TYPE"},
      {33, "NOT"},          {36, "NONE"},
      {65, "PIPE_FORWARD"}, {83, "FLOOR_DIVIDE_ASSIGN"},
      {87, "FLOOR_DIVIDE"}, {98, "LINE_COMMENT"},
      {100, "NEWLINE"},     {101, "EOF"},
      {102, "ILLEGAL"},     {104, "DOUBLE_OR"},
      {105, "UNKNOWN"},     {-1, "UNKNOWN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TokenTypeName(static_cast<TokenType>(c.type)), c.name) << c.type;
  }
  // Every kind has its own name.
  std::set<std::string_view> names;
  for (int i = 0; i < kTokenTypeCount; ++i) names.insert(TokenTypeName(static_cast<TokenType>(i)));
  EXPECT_EQ(names.size(), static_cast<size_t>(kTokenTypeCount));
  // The size check alone would miss a single kind without a name, as one "UNKNOWN" is still
  // unique.
  EXPECT_FALSE(names.contains("UNKNOWN"));
}

TEST(TokenString, WithAndWithoutFilename) {
  Token t{TokenType::kIdentifier, "x", 3, 7, {}};
  EXPECT_EQ(t.String(), "{Type: IDENTIFIER, Value: x, Line: 3, Column: 7}");
  t.Filename = InternFilename("main.mrv");
  EXPECT_EQ(t.String(), "{Type: IDENTIFIER, Value: x, main.mrv:3:7}");
  // The value is printed raw: quotes and line breaks are not escaped.
  Token s{TokenType::kString, "a \"b\"\n", 1, 1, {}};
  EXPECT_EQ(s.String(), "{Type: STRING, Value: a \"b\"\n, Line: 1, Column: 1}");
}

TEST(Position, Printed) {
  EXPECT_EQ((Position{2, 5, {}}).String(), "2:5");
  EXPECT_EQ((Position{2, 5, InternFilename("dir/a.mrv")}).String(), "dir/a.mrv:2:5");
}

TEST(InternFilename, SameTextSameStorage) {
  std::string a = "x.mrv";
  auto v1 = InternFilename(a);
  // Changing the caller's string afterwards shows that the interned text is a copy of its own.
  a[0] = 'y';
  auto v2 = InternFilename("x.mrv");
  EXPECT_EQ(v1, "x.mrv");
  EXPECT_EQ(v1, v2);
  // Compares addresses, not text: equal names must share one buffer.
  EXPECT_EQ(v1.view().data(), v2.view().data());
  EXPECT_TRUE(InternFilename("").empty());
}

TEST(Keywords, EveryEntryAndNearMisses) {
  ASSERT_EQ(kKeywords[0].Word, "var");
  ASSERT_EQ(kKeywords[kKeywordCount - 1].Word, "any");
  for (int i = 0; i < kKeywordCount; ++i) {
    // Keywords stand in the same order as their kinds, starting at 5, so a new keyword has to go
    // in at the same place in both the table and the enum.
    EXPECT_EQ(static_cast<int>(kKeywords[i].Type), 5 + i) << kKeywords[i].Word;
    EXPECT_EQ(LookupIdent(kKeywords[i].Word), kKeywords[i].Type) << kKeywords[i].Word;
  }
  // Near misses differ from a keyword in case, length or one character. The literal with byte C3
  // is split because a hex escape would otherwise take the following `f` as another digit.
  struct Case {
    std::string_view word;
    TokenType type;
  } cases[] = {
      {"func", TokenType::kFunc},
      {"function", TokenType::kFunction},
      {"string", TokenType::kStringType},
      {"None", TokenType::kNone},
      {"none", TokenType::kIdentifier},
      {"NONE", TokenType::kIdentifier},
      {"True", TokenType::kIdentifier},
      {"Var", TokenType::kIdentifier},
      {"int128", TokenType::kIdentifier},
      {"uint6", TokenType::kIdentifier},
      {"functions", TokenType::kIdentifier},
      {"i", TokenType::kIdentifier},
      {"_", TokenType::kBlankIdentifier},
      {"__", TokenType::kIdentifier},
      {"\xC3"
       "f",
       TokenType::kIdentifier},
  };
  for (const auto& c : cases) EXPECT_EQ(LookupIdent(c.word), c.type) << c.word;
}

// Names fill a first table of 4096 slots, then tables made as needed: names on both sides of the
// boundary read back, and a name seen again gets its first number.
TEST(FileName, InternsAcrossTables) {
  std::vector<FileName> names;
  // 5000 is more than the first table's 4096 slots, so the loop must reach a later table whatever
  // was interned before. Each name comes from a temporary string, so reading it back needs the
  // stored copy.
  for (int i = 0; i < 5000; ++i) names.emplace_back("interned-" + std::to_string(i) + ".mrv");
  for (int i : {0, 4094, 4095, 4096, 4999}) {
    EXPECT_EQ(names[i].view(), "interned-" + std::to_string(i) + ".mrv");
    EXPECT_EQ(FileName("interned-" + std::to_string(i) + ".mrv"), names[i]);
  }
  EXPECT_NE(names[4095], names[4096]);
  // A default FileName and one made from "" both read as empty, which is what a token without a
  // file carries.
  EXPECT_TRUE(FileName().empty());
  EXPECT_EQ(FileName("").view(), "");
}

}  // namespace
}  // namespace morvith::syntax
