// Runs the current test again, alone, in a new process of a test binary: for a test that needs
// a fresh process (no state left by the tests before it) or another user.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace morvith::test_support {

// The variable that marks the child run.
inline constexpr const char* kRerunMark = "MORVITH_TEST_RERUN";

inline bool InRerun() { return std::getenv(kRerunMark) != nullptr; }

// Runs `binary` (this test binary by default) with a filter naming only the current test, from
// the root directory, after `prefix` (variable settings, then a wrapper command such as
// setpriv); reports a failure when the child does not pass.
inline void RerunThisTest(const std::string& prefix = "", std::string binary = "") {
  if (binary.empty()) binary = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string cmd = std::string("cd / && ") + kRerunMark + "=1 " + prefix + " '" + binary +
                    "' --gtest_filter=" + info->test_suite_name() + "." + info->name();
  int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
}

}  // namespace morvith::test_support
