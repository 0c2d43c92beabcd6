// The shell's history file and recall list, and the rules for complete blocks and for lines
// dropped because of control characters.
#include "console/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console/block_input.h"

namespace morvith::console {
namespace {

using V = std::vector<std::string>;

// Each entry must survive the trip through its stored form unchanged. The stored form may hold no
// line feed, because the history file keeps one entry per line.
TEST(HistoryTest, EntriesComeBackExactlyAsTyped) {
  const std::string entries[] = {
      "plain",
      "func f() {\n    return 1\n}",
      R"(print("a\nb"))",  // a typed backslash-n is not a line break
      R"(var path = "C:\\new")",
      "ends with a backslash \\",
      "\\n\n\\",
  };
  for (const std::string& e : entries) {
    std::string stored = EscapeHistoryEntry(e);
    EXPECT_EQ(stored.find('\n'), std::string::npos) << e;
    EXPECT_EQ(UnescapeHistoryEntry(stored), e);
  }
  // The typed backslash is doubled and the real line feed becomes backslash-n, which is how the
  // reader tells the two apart.
  EXPECT_EQ(EscapeHistoryEntry("a\\nb\nc"), "a\\\\nb\\nc");
}

TEST(HistoryTest, OlderFilesReadTheSameWay) {
  // Files written before backslashes were doubled: backslash-n was a line break and any other
  // backslash stood for itself.
  EXPECT_EQ(UnescapeHistoryEntry("if x {\\n  y\\n}"), "if x {\n  y\n}");
  // Backslash-t and backslash-x are not escapes, so both characters stay. A final backslash has
  // nothing after it to combine with and also stays.
  EXPECT_EQ(UnescapeHistoryEntry("C:\\temp\\x"), "C:\\temp\\x");
  EXPECT_EQ(UnescapeHistoryEntry("trailing\\"), "trailing\\");
}

class HistoryFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array, and dir_ is
    // copied from it only after the call.
    char pattern[] = "/tmp/morvith-history-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/.morvith_history";
  }
  // rmdir removes only an empty directory, so the file has to go first.
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string contents() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_, path_;
};

TEST_F(HistoryFileTest, AppendsOwnerOnlyAndLoadsStoredForms) {
  AppendHistory(path_, "one\ntwo");
  AppendHistory(path_, R"(s = "x\n")");
  // Both kinds of backslash-n side by side: a single backslash for the line feed of the first
  // entry, a doubled one for the characters typed in the second.
  EXPECT_EQ(contents(), "one\\ntwo\ns = \"x\\\\n\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Loading leaves the escapes in place; turning an entry back into its typed form is a separate
  // step.
  EXPECT_EQ(LoadHistory(path_), (V{"one\\ntwo", R"(s = "x\\n")"}));
}

TEST_F(HistoryFileTest, LoadSkipsBlankLinesAndReadsWindowsLineEnds) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // it is loaded. The last line has no line feed and still counts.
  std::ofstream(path_, std::ios::binary) << "a\r\n\r\n   \n  b  \nc";
  EXPECT_EQ(LoadHistory(path_), (V{"a", "  b  ", "c"}));
  EXPECT_EQ(LoadHistory(dir_ + "/missing"), V{});
  EXPECT_EQ(LoadHistory(""), V{});
  AppendHistory(dir_ + "/no/such/dir/file", "x");  // silently nothing
}

TEST(RecallListTest, WalksAndSearches) {
  RecallList empty;
  // With nothing to recall, the text being typed comes back instead of being lost.
  EXPECT_EQ(empty.Recall(-1, "typed"), "typed");
  EXPECT_EQ(empty.Recall(1, "typed"), "typed");

  RecallList list;
  for (const char* e : {"alpha", "Beta", "gamma beta"}) list.Add(e);
  EXPECT_EQ(list.Recall(1, "x"), "");  // down from past the newest stays there
  EXPECT_EQ(list.Recall(-1, ""), "gamma beta");
  EXPECT_EQ(list.Recall(-1, ""), "Beta");
  EXPECT_EQ(list.Recall(-1, ""), "alpha");
  // Going up from the oldest entry stays on it, so the next step down lands on the second entry.
  EXPECT_EQ(list.Recall(-1, ""), "alpha");
  EXPECT_EQ(list.Recall(1, ""), "Beta");

  // The search ignores case and starts from the newest entry, not from the current position 1. It
  // moves the position to its match at 2, so the next step up gives entry 1.
  EXPECT_EQ(list.Search("BETA"), "gamma beta");  // the newer of two matches
  EXPECT_EQ(list.Recall(-1, ""), "Beta");
  EXPECT_EQ(list.Search("nothing"), "");
  // The failed search left the position where it was.
  EXPECT_EQ(list.Position(), 1u);
  EXPECT_EQ(list.Search(""), "");
  // Adding an entry puts the position past the newest one again, here 4 for four entries.
  list.Add("delta");
  EXPECT_EQ(list.Position(), 4u);
}

TEST(BlockInputTest, NeedsMore) {
  struct Case {
    const char* text;
    bool more;
  };
  // Brackets inside quotes do not count, an escaped quote does not close a string, and a final
  // backslash asks for more even with blanks or a line feed after it.
  const Case cases[] = {
      {"1 + 2", false},
      {"func f() {", true},
      {"f(1,", true},
      {"[1, [2]", true},
      {"f(1)\n}", false},
      {R"(print("(("))", false},
      {R"(var c = '{')", false},
      {R"(var s = "open)", true},
      {R"(var s = "say \"hi)", true},
      {R"(var s = "say \"hi\"")", false},
      {"x = 1 + \\  \t", true},
      {"x = 1 + \\\n", true},
      {") (", true},  // a stray closer is ignored, so the opener stays open
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NeedsMore(c.text), c.more) << c.text;
}

TEST(BlockInputTest, ControlCharacters) {
  struct Case {
    const char* text;
    bool control;
  };
  // The third text contains bytes from 0x80 to 0x9F inside longer characters, so a check byte by
  // byte would wrongly report it. Only the decoded character decides.
  const Case cases[] = {
      {"plain text", false},        {"tab\tand\nline feed", false},
      {"€ — ü 日本", false},        {"esc \x1b[A", true},
      {"bell \x07", true},          {"del \x7f", true},
      {"next line \xc2\x85", true},  // U+0085
      {"bad byte \xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasControlCharacter(c.text), c.control) << c.text;
}

}  // namespace
}  // namespace morvith::console
