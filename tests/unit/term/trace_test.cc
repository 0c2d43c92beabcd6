/*
 * Writes through the trace log's public calls and reads the file back line by line, then checks
 * the formatter and the duration text directly. The TraceLog fixture gives each of its tests a new
 * log in a scratch directory, while the tests of disabled and failing starts set the enabled flag
 * themselves. That flag and the open log outlive a single call, so tests put them back when they
 * finish. Line counts are exact, which makes any extra or lost line a failure.
 */
#include "term/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace morvith::term::trace {
namespace {

// A fresh directory that is removed with everything in it when the test ends.
class ScratchDir {
 public:
  ScratchDir() : path_(::testing::TempDir() + "trace_test_XXXXXX") {
    // mkdtemp replaces the X's in path_'s own buffer, so path_ holds the real directory name from
    // here on.
    EXPECT_NE(::mkdtemp(path_.data()), nullptr);
  }
  ~ScratchDir() {
    // With an error_code a failed removal is not thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same directory a second time, possibly while the other object still
  // uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty list, because the first getline fails.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Message part of a line: between "] [CATEGORY] " and the trailing " (location)".
std::string message(const std::string& line) {
  // The line must hold all three marks. Searching from open + 3 finds the bracket that closes the
  // category, and rfind takes the last " (", so "← inner (took 5ms) (trace.cc:9)" keeps its "(took
  // 5ms)".
  auto open = line.find("] [");
  auto start = line.find("] ", open + 3) + 2;
  auto end = line.rfind(" (");
  return line.substr(start, end - start);
}

class TraceLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Neither logs nor sub exists yet, so Init has to create the parent directories too.
    path_ = dir_.path() + "/logs/sub/trace.log";
    // Must come before Init, which creates no file while tracing is off.
    SetEnabled(true);
    auto r = Init(path_);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  void TearDown() override {
    // The log is closed before dir_ is destroyed and its directory removed. A test may have called
    // Close already, so a second call has to be harmless.
    Close();
    SetEnabled(false);
  }
  // Lines written after the four start-up lines.
  std::vector<std::string> bodyLines() {
    // Tests call this with the log still open, so lines must reach the file as they are written,
    // and the closing line is not among them. At least four lines must exist.
    auto lines = readLines(path_);
    return std::vector<std::string>(lines.begin() + 4, lines.end());
  }
  ScratchDir dir_;
  std::string path_;
};

TEST_F(TraceLog, LineFormatAndStartupLines) {
  LogWithTimestamp("STEP", "value %d of %s", 5, "x");
  Close();
  auto lines = readLines(path_);
  // Four start-up lines, the STEP line at index 4 and the closing line at index 5.
  ASSERT_EQ(lines.size(), 6u);
  std::regex shape(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[STEP\] value 5 of x \(trace_test\.cc:\d+\)$)");
  EXPECT_TRUE(std::regex_match(lines[4], shape)) << lines[4];
  EXPECT_NE(lines[0].find("] [DEBUG_INIT] Debug logging initialized (trace.cc:"), std::string::npos)
      << lines[0];
  EXPECT_EQ(message(lines[1]), "Log file: " + path_);
  EXPECT_TRUE(message(lines[3]).starts_with("OS/Arch: linux/")) << lines[3];
  EXPECT_NE(lines[5].find("[DEBUG_CLEANUP] Closing debug log file"), std::string::npos);
  // Nothing reaches the file after Close.
  LogWithTimestamp("STEP", "late");
  EXPECT_EQ(readLines(path_).size(), 6u);
}

TEST_F(TraceLog, FormatIsAlwaysApplied) {
  // With no arguments the format is still processed, so a lone verb yields a MISSING marker
  // instead of passing through as text.
  LogWithTimestamp("STEP", "%d");
  LogWithTimestamp("STEP", "100%% %s", "done", 7);
  auto lines = bodyLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(message(lines[0]), "%!d(MISSING)");
  EXPECT_EQ(message(lines[1]), "100% done%!(EXTRA int=7)");
}

TEST_F(TraceLog, NestedFunctionsIndent) {
  {
    // The returned object writes the exit line when it is destroyed, so it needs a name: an
    // unnamed result would end the function at once.
    auto outer = LogFunction("outer", 1, "a");
    {
      auto inner = LogFunction("inner");
      EXPECT_EQ(NestingLevel(), 2);
      LogWithTimestamp("STEP", "deep");
    }
    auto once = LogFunction("once");
    // Calling the object writes the exit line early. Its destructor then adds nothing, as the
    // count of seven messages confirms.
    once();
    once();  // a second call writes nothing
  }
  EXPECT_EQ(NestingLevel(), 0);
  auto lines = bodyLines();
  std::vector<std::string> msgs;
  for (auto& l : lines) msgs.push_back(message(l));
  ASSERT_EQ(msgs.size(), 7u);
  EXPECT_EQ(msgs[0], "→ outer(1, a)");
  // Each function already open adds two spaces: outer has none, inner two, and the message inside
  // inner four. An exit line is indented like its entry line.
  EXPECT_EQ(msgs[1], "  → inner");
  EXPECT_EQ(msgs[2], "    deep");
  EXPECT_TRUE(std::regex_match(msgs[3], std::regex("  ← inner \\(took [0-9.]+(ns|µs|ms|s)\\)")))
      << msgs[3];
  EXPECT_EQ(msgs[4], "  → once");
  EXPECT_TRUE(msgs[5].starts_with("  ← once (took ")) << msgs[5];
  EXPECT_TRUE(msgs[6].starts_with("← outer (took ")) << msgs[6];
  EXPECT_NE(lines[1].find("[FUNCTION_ENTER]"), std::string::npos);
  EXPECT_NE(lines[3].find("[FUNCTION_EXIT]"), std::string::npos);
}

TEST_F(TraceLog, ConvenienceLines) {
  LogAST("STATEMENT_PARSED", "x := 1");
  LogAST("STATEMENT_PARSED", "y", 3, "z");
  LogError("PARSER", "bad thing");
  LogError("VM", "failed", "boom");
  LogImport("IMPORT_MODULE", "fmt", "");
  // An alias that is empty or equals the module name is left out of the line.
  LogImport("IMPORT_MODULE", "fmt", "fmt");
  LogImport("IMPORT_MODULE", "strings", "s");
  // The title is taken literally, so %d stays as it is, unlike in LogWithTimestamp.
  LogSeparator("Phase %d");
  LogSubsection("Lexing");
  auto lines = bodyLines();
  std::vector<std::string> want = {
      "AST] STATEMENT_PARSED: x := 1",
      "AST] STATEMENT_PARSED: y [3, z]",
      "ERROR] PARSER: bad thing",
      "ERROR] VM: failed - boom",
      "IMPORT] IMPORT_MODULE: fmt",
      "IMPORT] IMPORT_MODULE: fmt",
      "IMPORT] IMPORT_MODULE: strings as s",
      "SECTION] " + std::string(80, '='),
      "SECTION] Phase %d",
      "SECTION] " + std::string(80, '='),
      "SUBSECTION] " + std::string(40, '-') + " Lexing " + std::string(40, '-'),
  };
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // Matching from the category's end through the location pins the whole message. These helpers
    // report trace.cc as the location, not the calling file.
    EXPECT_NE(lines[i].find(want[i] + " (trace.cc:"), std::string::npos) << lines[i];
  }
}

TEST_F(TraceLog, ThreadsWriteWholeLines) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        auto scope = LogFunction("worker", t);
        // The long tail makes it more likely that writes which are not kept whole show up as
        // broken lines.
        LogWithTimestamp("STEP", "thread %d line %d %s", t, i, std::string(100, 'x'));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(NestingLevel(), 0);
  auto lines = bodyLines();
  // Each round writes an entry, a STEP and an exit line: 4 threads * 200 rounds * 3 = 2400.
  ASSERT_EQ(lines.size(), 4u * 200 * 3);
  std::regex whole(R"(^\[[^\]]+\] \[[A-Z_]+\] .* \((trace|trace_test)\.cc:\d+\)$)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, whole)) << l;
}

TEST(TraceOff, WritesAndCreatesNothing) {
  SetEnabled(false);
  ScratchDir scratch;
  std::string dir = scratch.path() + "/never";
  // Init reports success while tracing is off, so callers need no special case; the failing stat
  // shows that not even the directory was made.
  EXPECT_TRUE(Init(dir + "/x.log").has_value());
  struct stat st;
  EXPECT_NE(::stat(dir.c_str(), &st), 0);
  auto scope = LogFunction("f", 1);
  EXPECT_EQ(NestingLevel(), 0);
}

TEST(TraceInit, Failures) {
  SetEnabled(true);
  ScratchDir scratch;
  const std::string& dir = scratch.path();
  // The temporary stream closes at the end of this statement, leaving a regular file where Init
  // needs a directory. The error names that file, not the deeper sub.
  std::ofstream(dir + "/file") << "x";
  auto r = Init(dir + "/file/sub/x.log");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to create debug directory: mkdir " + dir + "/file: not a directory");
  ::mkdir((dir + "/d").c_str(), 0755);
  // Here the parent exists, so directory creation passes and opening the log is what fails.
  r = Init(dir + "/d");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to open debug log file: open " + dir + "/d: is a directory");
  SetEnabled(false);
}

// A byte given to %c is a code point, so 0xE9 prints as é in UTF-8 while %02X prints its number.
// The sign counts towards a zero-padded width: -42 in %05d is -0042. A verb that doesn't fit its
// argument prints a marker with the type and value.
TEST(TraceSprintf, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("'%c' (0x%02X)", std::vector<Arg>{Arg(static_cast<unsigned char>('a')),
                                                 Arg(static_cast<unsigned char>('a'))}),
       "'a' (0x61)"},
      {Sprintf("%c|%02X", std::vector<Arg>{Arg(static_cast<unsigned char>(0xE9)),
                                           Arg(static_cast<unsigned char>(0xE9))}),
       "é|E9"},
      {Sprintf("%5d|%-4s|%05d|%x", std::vector<Arg>{Arg(42), Arg("ab"), Arg(-42), Arg(255)}),
       "   42|ab  |-0042|ff"},
      {Sprintf("%v %v %t %q", std::vector<Arg>{Arg(1.5), Arg(true), Arg(false), Arg("a\"b")}),
       "1.5 true false \"a\\\"b\""},
      {Sprintf("%d %s", std::vector<Arg>{Arg("x"), Arg(3)}), "%!d(string=x) %!s(int=3)"},
      {Sprintf("%.2f|%s", std::vector<Arg>{Arg(3.14159), Arg(std::chrono::milliseconds(1500))}),
       "3.14|1.5s"},
      {Sprintf("trailing %", {}), "trailing %!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TraceDuration, GoStyleText) {
  struct Case {
    int64_t ns;
    std::string_view want;
  } cases[] = {
      {0, "0s"},         {850, "850ns"},       {12500, "12.5µs"},        {1204000, "1.204ms"},
      {1000000, "1ms"},  {2500000000, "2.5s"}, {63250000000, "1m3.25s"}, {3600000000000, "1h0m0s"},
      {-1500, "-1.5µs"},
  };
  // Below a second the largest fitting unit is used and trailing zeros are dropped: 12500 ns is
  // 12.5µs. From a minute up, smaller units stay even when zero, as in 1h0m0s.
  for (const auto& c : cases) EXPECT_EQ(Arg::FormatDuration(c.ns), c.want) << c.ns;
}

}  // namespace
}  // namespace morvith::term::trace
