// The compact position table gives back exactly the positions it was made from.
#include "bytecode/position_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace morvith::bytecode {
namespace {

using syntax::FileName;

// Every entry, read one at a time and as a whole, and a copy of the table.
void ExpectSame(const SourceMap& positions, const std::string& what) {
  const PositionTable table(positions);
  // Stops this helper on a wrong size, since the loop below takes its indexes from the original
  // list. It returns only from the helper, so the calling test goes on to its next case.
  ASSERT_EQ(table.size(), positions.size()) << what;
  EXPECT_EQ(table.ToSourceMap(), positions) << what;
  for (size_t i = 0; i < positions.size(); ++i) {
    ASSERT_EQ(table[i], positions[i]) << what << ", index " << i;
  }
  // Reading one past the end is allowed and gives a default position.
  EXPECT_EQ(table[positions.size()], Position{}) << what << ": past the end";
  const PositionTable copy = table;
  EXPECT_EQ(copy, table) << what;
  EXPECT_EQ(copy.ToSourceMap(), positions) << what;
}

TEST(PositionTable, GivesBackEveryPosition) {
  const FileName a("pt_a.mrv"), b("pt_b.mrv");
  auto repeat = [](size_t n, Position p) { return SourceMap(n, p); };
  auto join = [](std::initializer_list<SourceMap> parts) {
    SourceMap out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    std::string what;
    SourceMap positions;
  };
  // Steps from INT_MAX to INT_MIN do not fit in an int, so the extreme case needs wider arithmetic
  // for differences. In the last case 1024 entries fill indexes 0 to 1023, so the run of 3000
  // begins at 1024 and ends at 4023.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one without a file", {{3, 7, FileName()}}},
      {"columns back and forth on a line",
       {{1, 1, a}, {1, 64, a}, {1, 0, a}, {1, 65, a}, {1, 1, a}, {1, 200, a}}},
      {"lines back and forth", {{5, 1, a}, {4, 1, a}, {400000, 3, a}, {1, 1, a}}},
      {"file changes and back", {{1, 1, a}, {1, 1, b}, {1, 1, a}, {2, 2, FileName()}}},
      {"extreme values",
       {{INT_MAX, INT_MAX, a}, {INT_MIN, INT_MIN, b}, {INT_MAX, INT_MIN, a}, {0, 0, a}}},
      {"runs of 1, 63, 64 and 70,000",
       join({repeat(1, {1, 1, a}), repeat(63, {2, 1, a}), repeat(64, {2, 2, a}),
             repeat(70000, {3, 1, b}), repeat(1, {3, 2, b})})},
      {"a run across checkpoints starting on one",
       join({repeat(1024, {1, 1, a}), repeat(3000, {1, 2, a}), repeat(5, {9, 9, b})})},
  };
  for (const Case& c : cases) ExpectSame(c.positions, c.what);

  // Long mixed lists: every look-up goes through a checkpoint.
  std::mt19937 rng(7);
  // The generator has a fixed seed and is not reset between rounds, so the rounds differ from one
  // another but come out the same on each test run.
  for (int round = 0; round < 3; ++round) {
    SourceMap positions;
    // Lives outside the inner loop, so each step changes the previous position rather than
    // starting from a new one.
    Position p{1, 1, a};
    for (int i = 0; i < 20000; ++i) {
      // Values 4 and 5 change nothing, so about a third of the steps lengthen a run of equal
      // positions.
      switch (rng() % 6) {
        case 0:
          p.Line += 1;
          p.Column = 1 + static_cast<int>(rng() % 40);
          break;
        case 1:
          // Moves the column by -100 to 99, so it can become negative; the table has to return
          // such values unchanged too.
          p.Column += static_cast<int>(rng() % 200) - 100;
          break;
        case 2:
          p.Filename = (p.Filename == a) ? b : a;
          break;
        case 3:
          p.Line -= static_cast<int>(rng() % 3);
          break;
        default:
          break;  // the same position again
      }
      positions.push_back(p);
    }
    ExpectSame(positions, "random round " + std::to_string(round));
  }
}

TEST(PositionTable, IsSmallForOrdinaryCode) {
  // Forty instructions over ten lines, a few at each statement's position.
  const FileName a("pt_small.mrv");
  SourceMap positions;
  for (int line = 1; line <= 10; ++line)
    for (int col : {5, 9, 9, 14}) positions.push_back({line, col, a});
  const PositionTable table(positions);
  // Ten lines with four entries each make 40 positions, so the limit is 80 bytes, or two bytes per
  // instruction on average.
  EXPECT_LE(table.ByteSize(), positions.size() * 2);
}

TEST(PositionTable, BuilderStartsAfreshAfterFinish) {
  const FileName a("pt_builder.mrv");
  PositionTableBuilder builder;
  builder.push_back({1, 1, a});
  builder.push_back({1, 1, a});
  const PositionTable first = builder.Finish();
  // Finish hands over the table and leaves the builder empty, ready for the next list.
  EXPECT_TRUE(builder.empty());
  builder.push_back({2, 3, a});
  const PositionTable second = builder.Finish();
  // Compared only after the second table is finished, so this also shows that reusing the builder
  // does not change a table already handed out.
  EXPECT_EQ(first.ToSourceMap(), (SourceMap{{1, 1, a}, {1, 1, a}}));
  EXPECT_EQ(second.ToSourceMap(), (SourceMap{{2, 3, a}}));
}

}  // namespace
}  // namespace morvith::bytecode
