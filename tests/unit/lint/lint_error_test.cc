/*
 * Checks how a LintError is rendered with optional parts left out, how it links to its cause, and
 * which types count as recoverable.
 */
#include "lint/lint_error.h"

#include <gtest/gtest.h>

namespace morvith::lint {
namespace {

TEST(LintError, TextRecoverabilityAndTroubleshooting) {
  struct Row {
    LintError e;
    std::string text;
  };
  LintError inner = MakeError(ErrorType::kSystem, "x", "deep");
  const Row rows[] = {
      {MakeError(ErrorType::kSystem, "", "only a message"), "only a message"},
      {MakeError(ErrorType::kSystem, "", "", "CODE"), "[CODE] "},
      {MakeError(ErrorType::kSystem, "a.mrv", "msg"), "a.mrv: msg"},
      {MakeError(ErrorType::kFileSize, "big.mrv", "too big", "FILE_TOO_LARGE", "split it",
                 CauseOf(inner)),
       "[FILE_TOO_LARGE] big.mrv: too big (suggestion: split it)"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.e.Error(), r.text);
  // The cause has to be present before the next line dereferences it.
  ASSERT_NE(rows[3].e.Unwrap(), nullptr);
  EXPECT_EQ(rows[3].e.Unwrap()->Text(), "x: deep");

  // Casting plain integers also tries values without relying on enumerator names; of -1 to 9, just
  // 3 and 4 are recoverable.
  for (int t = -1; t <= 9; ++t) {
    LintError e;
    e.Type = static_cast<ErrorType>(t);
    EXPECT_EQ(e.IsRecoverable(), t == 3 || t == 4) << t;
  }
  LintError network, odd;
  network.Type = ErrorType::kNetwork;
  // A value such as 42 gets the general advice, the same text as kNetwork.
  odd.Type = static_cast<ErrorType>(42);
  EXPECT_EQ(network.GetTroubleshootingInfo(), odd.GetTroubleshootingInfo());
  EXPECT_EQ(odd.GetTroubleshootingInfo(),
            "Check the error message for specific details. Consult the documentation for more "
            "information.");
}

}  // namespace
}  // namespace morvith::lint
