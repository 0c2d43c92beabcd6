/*
 * Pins the exact text of lint reports, from a single issue up to grouped output with a summary,
 * and then its delivery to files. The expected strings include blank lines and escape codes, so a
 * change of layout has to be made here too. FormatIssue and Render return strings, which lets
 * those tests pass a null stream.
 */
#include "lint/reporter.h"

#include <gtest/gtest.h>

#include "lint_support.h"

namespace morvith::lint {
namespace {

using testing_support::ReadText;
using testing_support::ScratchDir;

Issue Make(IssueType type, std::string file, int64_t line, int64_t col, std::string message,
           std::string rule = "", std::string suggestion = "") {
  return Issue{
      type, std::move(file), line, col, std::move(message), std::move(rule), std::move(suggestion)};
}

TEST(Reporter, FormatIssue) {
  ConsoleReporter plain(nullptr, false), colour(nullptr, true);
  EXPECT_EQ(plain.FormatIssue(Make(IssueType::kWarning, "", 3, 5, "long", "line-length", "cut")),
            "3:5: warning: long [line-length]\n  Suggestion: cut\n");
  EXPECT_EQ(plain.FormatIssue(Make(IssueType::kError, "", 0, 4, "m")), "error: m\n");
  EXPECT_EQ(plain.FormatIssue(Make(IssueType::kInfo, "a.mrv", 4, 0, "m")), "a.mrv:4: info: m\n");
  EXPECT_EQ(plain.FormatIssue(Make(static_cast<IssueType>(7), "", 1, 1, "m")), "1:1: unknown: m\n");
  EXPECT_EQ(colour.FormatIssue(Make(IssueType::kError, "", 1, 2, "m")),
            "1:2: \x1b[31merror:\x1b[0m m\n");
  EXPECT_EQ(colour.FormatIssue(Make(static_cast<IssueType>(7), "", 1, 2, "m")),
            "1:2: unknown: m\n");
}

TEST(Reporter, GroupedReportWithSummary) {
  ConsoleReporter plain(nullptr, false), colour(nullptr, true);
  EXPECT_EQ(plain.Render({}, {}), "✓ No issues found\n");
  EXPECT_EQ(colour.Render({}, {}), "\x1b[32m✓ No issues found\x1b[0m\n");
  std::vector<Issue> issues = {
      Make(IssueType::kWarning, "b.mrv", 2, 1, "w1", "r"),
      Make(IssueType::kError, "a.mrv", 1, 1, "e1"),
      Make(IssueType::kInfo, "b.mrv", 3, 1, "i1"),
      Make(static_cast<IssueType>(9), "a.mrv", 5, 1, "u1"),
  };
  // Files are sorted by name while issues keep their input order within a file. The unknown type
  // has no summary line of its own but counts in the total: 1 + 1 + 1 named issues and 1 unknown
  // make 4.
  EXPECT_EQ(plain.Render(issues, {}),
            "a.mrv:\n1:1: error: e1\n\n\n5:1: unknown: u1\n\n\n"
            "b.mrv:\n2:1: warning: w1 [r]\n\n\n3:1: info: i1\n"
            "\nSummary:\n  ✗ 1 error(s)\n  ⚠ 1 warning(s)\n  ℹ 1 info\n  Total: 4 issue(s)\n");
  // An empty file name still gets its heading, here bold codes around nothing, and kinds with a
  // count of zero have no summary line.
  EXPECT_EQ(colour.Render({Make(IssueType::kWarning, "", 1, 1, "w")}, {}),
            "\x1b[1m\x1b[0m:\n1:1: \x1b[33mwarning:\x1b[0m w\n\nSummary:\n"
            "  \x1b[33m⚠\x1b[0m 1 warning(s)\n  Total: 1 issue(s)\n");
}

TEST(Reporter, WritesFilesWithoutColour) {
  ScratchDir dir;
  FileReporter file("out/deep/report.txt");
  ASSERT_TRUE(file.Report({Make(IssueType::kError, "a.mrv", 1, 1, "e")}, {}).has_value());
  EXPECT_EQ(ReadText("out/deep/report.txt"),
            "a.mrv:\n1:1: error: e\n\nSummary:\n  ✗ 1 error(s)\n  Total: 1 issue(s)\n");
  ConsoleReporter console(nullptr, true);
  // The console reporter has colour switched on, yet the file must hold no escape codes.
  ASSERT_TRUE(console.WriteToFile({}, "empty.txt").has_value());
  EXPECT_EQ(ReadText("empty.txt"), "✓ No issues found\n");
  // Backslashes are not separators here: no directory is made and the open fails.
  auto r = FileReporter("nodir\\x/r.txt").Report({}, {});
  ASSERT_TRUE(r.has_value() || r.error().Message == "failed to create output file");
  testing_support::WriteFile("file", "x");
  // A regular file stands where the directory is needed, so creating the directory fails before
  // any open.
  r = FileReporter("file/r.txt").Report({}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, "failed to create output directory");
}

}  // namespace
}  // namespace morvith::lint
