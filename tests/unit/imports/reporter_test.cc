/*
 * Builds circular import errors by hand, hands them to the import error reporter and compares the
 * text that comes out, in the grouped, coloured and compact layouts, along with the summary and a
 * failing output. A test sets its options through Captured, adds errors, calls Report and then
 * reads the string that the output callback filled.
 */
#include <gtest/gtest.h>

#include "imports/error_reporter.h"

namespace morvith::imports {
namespace {

// The path repeats its first module at the end, so {"a", "b", "a"} is a cycle of two modules. The
// details may stay empty; the compact layout then prints no position.
CircularImportError Cycle(std::vector<std::string> path, std::vector<CycleDetail> details = {}) {
  CircularImportError e;
  e.CyclePath = std::move(path);
  e.Details = std::move(details);
  return e;
}

CircularImportError DirectAB() {
  return Cycle({"a", "b", "a"},
               {{"a", "b", "/p/a.mrv", 3, 1, "./b"}, {"b", "a", "/p/b.mrv", 3, 1, "./a"}});
}

// The output callback holds `this`, so a Captured must stay where it was built: a copy or move
// would keep writing to the old object's text.
struct Captured {
  std::string text;
  ImportErrorReporter reporter;
  explicit Captured(ReporterOptions options, std::string root = "/p") : reporter(std::move(root)) {
    reporter.SetOptions(options);
    reporter.SetOutput([this](std::string_view s) {
      text += s;
      return true;
    });
  }
};

ReporterOptions Full() {
  ReporterOptions o;
  o.ShowFullPaths = true;
  return o;
}

TEST(ReporterTest, GroupedLayoutOfOneDirectCycle) {
  Captured c(Full());
  c.reporter.AddErrors({DirectAB()});
  ASSERT_TRUE(c.reporter.Report());
  EXPECT_EQ(c.text,
            "ERROR (1)\n"
            "=========\n"
            "\n"
            "1. Circular Import (direct cycle)\n"
            "   Cycle: a \u2192 b \u2192 a\n"
            "\n"
            "   Details:\n"
            "     a \u2192 b (at /p/a.mrv:3:1) [import \"./b\"]\n"
            "     b \u2192 a (at /p/b.mrv:3:1) [import \"./a\"]\n"
            "\n"
            "   Error Code: CIRCULAR_IMPORT_DIRECT\n"
            "   Severity: error\n"
            "\n");
}

TEST(ReporterTest, ColoursSortingPathsAndSuffixes) {
  ReporterOptions o;
  o.ColorOutput = true;  // relative paths, since ShowFullPaths is off
  Captured c(o);
  // The longer cycle is added first, so finding the direct one as number 1 shows that Report
  // sorts.
  CircularImportError ring = Cycle({"r", "s", "t", "r"}, {{"r", "s", "/p/lib/r.mrv", 0, 0, "s"}});
  c.reporter.AddErrors({ring, DirectAB()});
  ASSERT_TRUE(c.reporter.Report());
  const std::string& t = c.text;
  EXPECT_TRUE(t.starts_with("\x1b[31mERROR (2)\x1b[0m\n=========\n\n")) << t;
  // The shorter cycle first, numbered 1.
  size_t direct = t.find("\x1b[31m1. Circular Import (direct cycle)\x1b[0m");
  size_t indirect = t.find("\x1b[31m2. Circular Import (indirect cycle)\x1b[0m");
  EXPECT_NE(direct, std::string::npos);
  EXPECT_LT(direct, indirect);
  EXPECT_NE(t.find("     a \u2192 b (at a.mrv:3:1) [import \"./b\"]\n"), std::string::npos);
  // Line 0: no line and column; import text equal to the target: no suffix.
  EXPECT_NE(t.find("     r \u2192 s (at lib/r.mrv)\n"), std::string::npos) << t;
}

TEST(ReporterTest, CompactLayoutAndLimit) {
  ReporterOptions o = Full();
  o.CompactFormat = true;
  Captured c(o);
  // Only the first detail gives a position here: DirectAB has two, and a.mrv:3:1 alone is printed.
  c.reporter.AddErrors({Cycle({"s", "s"}, {{"s", "s", "/p/s.mrv", 2, 5, "./s"}}), DirectAB(),
                        Cycle({"x", "y", "x"})});
  ASSERT_TRUE(c.reporter.Report());
  EXPECT_EQ(c.text,
            "circular import: s \u2192 s (at /p/s.mrv:2:5)\n"
            "\n"
            "circular import: a \u2192 b \u2192 a (at /p/a.mrv:3:1)\n"
            "\n"
            "circular import: x \u2192 y \u2192 x\n");

  // The limit applies after sorting: DirectAB is added first, yet the shorter cycle is the one
  // shown.
  o.MaxErrorsShown = 1;
  Captured limited(o);
  limited.reporter.AddErrors({DirectAB(), Cycle({"s", "s"})});
  ASSERT_TRUE(limited.reporter.Report());
  EXPECT_EQ(limited.text, "circular import: s \u2192 s\n");
}

TEST(ReporterTest, SummaryAndWriteFailure) {
  Captured c(Full());
  EXPECT_EQ(c.reporter.GetSummary(), "No circular imports detected.");
  ASSERT_TRUE(c.reporter.Report());
  // With no errors, Report succeeds without writing anything.
  EXPECT_EQ(c.text, "");
  // The summary counts a self import as indirect, so both of these land there, and a count of zero
  // is left out.
  c.reporter.AddErrors({Cycle({"a", "a"}), Cycle({"a", "b", "c", "a"})});
  EXPECT_EQ(c.reporter.GetSummary(), "Found 2 circular import(s): 2 indirect");
  c.reporter.AddErrors({DirectAB()});
  EXPECT_EQ(c.reporter.GetSummary(), "Found 3 circular import(s): 1 direct, 2 indirect");

  // A callback that returns false makes Report return false.
  c.reporter.SetOutput([](std::string_view) { return false; });
  EXPECT_FALSE(c.reporter.Report());
}

}  // namespace
}  // namespace morvith::imports
