/*
 * Checks how the engine reacts when a file cannot be linted normally. Bracket and white space
 * failures replace the rule findings of that file with a single issue. Recoverable read failures
 * skip the file with a warning until a hundredth one ends the run, while an unrecoverable failure
 * ends it at once. LintTarget returns the issues gathered so far together with an optional
 * failure, so both parts are checked.
 */
#include "lint/engine.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "lint/validation.h"
#include "lint_support.h"

namespace morvith::lint {
namespace {

using testing_support::ScratchDir;
using testing_support::WriteFile;

const std::string kClean =
    "package main\n\nimport \"fmt\"\n\nfunction main() {\n    fmt.Println(1)\n}\n";

TEST(LintEngine, BracketAndWhiteSpaceFailuresBecomeOneIssue) {
  ScratchDir dir;
  // The name bad_name and the line of 120 characters would give further findings if the rules ran;
  // one issue in total shows that they did not. The issue itself sits at 1:1, and the real
  // position is in its message.
  WriteFile("brace.mrv", "package main\nvar bad_name = 1\n}\n" + std::string(120, 'x') + "\n");
  WriteFile("space.mrv", "package main\n\nvar bad_name = 1 \n");
  LintEngine engine(getFallbackConfig());
  auto brace = engine.LintFile("brace.mrv");
  ASSERT_TRUE(brace.has_value());
  ASSERT_EQ(brace->size(), 1u);
  EXPECT_EQ((*brace)[0], (Issue{IssueType::kError, "brace.mrv", 1, 1,
                                "unmatched closing bracket '}' at line 3, column 1", "syntax-error",
                                "add matching opening bracket"}));
  auto space = engine.LintFile("space.mrv");
  ASSERT_TRUE(space.has_value());
  ASSERT_EQ(space->size(), 1u);
  EXPECT_EQ((*space)[0].Message, "trailing whitespace on line 3");
}

TEST(LintEngine, RecoverableFailuresSkipFilesWithAWarning) {
  ScratchDir dir;
  WriteFile("a.mrv", kClean);
  WriteFile("b.mrv", "");
  LintEngine engine(getFallbackConfig());
  ::testing::internal::CaptureStderr();
  LintRun run = engine.LintTarget(".", "", false, false, "");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(run.failure.has_value());
  EXPECT_TRUE(run.issues.empty());
  EXPECT_EQ(err,
            "Warning: skipping file: [EMPTY_FILE] b.mrv: file is empty (suggestion: add content "
            "to the file or remove it from linting)\n");
}

TEST(LintEngine, TheHundredthFailureEndsTheRun) {
  // The three-digit names keep the files in numeric order, so with 150 files the hundredth failure
  // is f099.mrv. That one is returned as the failure and not printed, which is why both runs show
  // 99 warnings.
  for (int count : {99, 150}) {
    ScratchDir dir;
    for (int i = 0; i < count; ++i) WriteFile(fmt::format("f{:03}.mrv", i), "bad \xff\n");
    LintEngine engine(getFallbackConfig());
    ::testing::internal::CaptureStderr();
    LintRun run = engine.LintTarget(".", "", false, false, "");
    std::string err = ::testing::internal::GetCapturedStderr();
    size_t warnings = 0;
    // The increment moves past the match just found; without it, find would return the same place
    // forever.
    for (size_t at = 0; (at = err.find("Warning: skipping", at)) != std::string::npos; ++at) {
      ++warnings;
    }
    if (count == 99) {
      EXPECT_FALSE(run.failure.has_value());
      EXPECT_EQ(warnings, 99u);
    } else {
      ASSERT_TRUE(run.failure.has_value());
      EXPECT_EQ(run.failure->File, "f099.mrv");
      EXPECT_EQ(run.failure->Code, "INVALID_UTF8_CONTENT");
      EXPECT_EQ(warnings, 99u);
    }
  }
}

TEST(LintEngine, AnUnrecoverableFailureEndsTheRunAtOnce) {
  ScratchDir dir;
  WriteFile("a.mrv", "package main\nvar bad_name = 1\n");
  WriteFile("b.mrv", "");
  ::truncate("b.mrv", kMaxFileSize + 1);
  WriteFile("c.mrv", "package main\nvar other_name = 1\n");
  LintEngine engine(getFallbackConfig());
  LintRun run = engine.LintTarget(".", "", false, false, "");
  ASSERT_TRUE(run.failure.has_value());
  EXPECT_EQ(run.failure->Code, "FILE_TOO_LARGE");
  // Files are taken in name order: the findings of a.mrv survive the failure at b.mrv, and c.mrv
  // is not reached.
  for (const Issue& i : run.issues) EXPECT_EQ(i.File, "a.mrv");
  EXPECT_FALSE(run.issues.empty());
}

}  // namespace
}  // namespace morvith::lint
