/*
 * Checks, partly at compile time, that PackNames and PackField turn constant arrays into tables
 * that keep each entry, empty ones included, at its original index.
 */
#include "base/name_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace morvith::base {
namespace {

// Empty names come first and in the middle, so a table that skipped them would shift the later
// names.
constexpr std::string_view kWords[] = {"", "alpha", "", "be", "gamma"};
constexpr auto kTable = PackNames<kWords>();

constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
    {"US", "America/New_York"}, {"UK", "Europe/London"}, {"X", ""}};
constexpr auto kKeys = PackField<kPairs, 0>();
constexpr auto kValues = PackField<kPairs, 1>();

TEST(NameTable, KeepsEveryNameInPlace) {
  static_assert(kTable.size() == 5);
  static_assert(kTable[1] == "alpha" && kTable[4] == "gamma");
  std::vector<std::string_view> seen(kTable.begin(), kTable.end());
  EXPECT_EQ(seen, std::vector<std::string_view>(std::begin(kWords), std::end(kWords)));
  EXPECT_TRUE(kTable[0].empty());
  EXPECT_TRUE(kTable[2].empty());
  EXPECT_NE(std::find(kTable.begin(), kTable.end(), "be"), kTable.end());
  // "bet" begins with the stored "be", so a comparison cut to the shorter length would wrongly
  // find it.
  EXPECT_EQ(std::find(kTable.begin(), kTable.end(), "bet"), kTable.end());
}

TEST(NameTable, FieldsOfPairsShareIndexes) {
  // The sizes are asserted first because the loop indexes both tables.
  ASSERT_EQ(kKeys.size(), 3u);
  ASSERT_EQ(kValues.size(), 3u);
  for (size_t i = 0; i < std::size(kPairs); ++i) {
    EXPECT_EQ(kKeys[i], kPairs[i].first);
    EXPECT_EQ(kValues[i], kPairs[i].second);
  }
}

}  // namespace
}  // namespace morvith::base
