// The --check-circular-imports mode without a path checks the working directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/stdio.h"
#include "cli/app.h"

namespace morvith::cli {
namespace {

// Runs each test inside a fresh temporary directory. The working directory belongs to the whole
// process, so the old one is saved and put back.
class WorkingDirectoryCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvith-cci-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in the buffer it is given, so pattern holds the real directory
    // name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Step out of the directory before deleting it.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  int run(std::vector<std::string> argv) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = RunMain(argv);
    // Buffered output has to be flushed while the capture is still on, or it would be missing from
    // out_ and err_.
    base::FlushAll();
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = ::testing::internal::GetCapturedStderr();
    return status;
  }
  std::filesystem::path dir_, old_;
  std::string out_, err_;
};

TEST_F(WorkingDirectoryCheck, ACycleEndsThroughTheFatalLineWhateverTheExitCode) {
  // The two files import each other, which makes exactly one cycle.
  std::ofstream(dir_ / "a.mrv") << "package main\nimport \"./b\"\n";
  std::ofstream(dir_ / "b.mrv") << "package main\nimport \"./a\"\n";
  std::ofstream(dir_ / "cci.json") << R"({"exit_code": 7, "color_output": false})";
  // The configuration asks for exit code 7, but the run is expected to end with 1.
  EXPECT_EQ(run({"morvith", "-cci", "--circular-imports-config", "cci.json"}), 1);
  // Asked from the system instead of taken from dir_, since the two can differ when the temporary
  // path contains a symbolic link.
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(out_, " INFO  Analyzing circular imports in project: " + cwd + "\n");
  EXPECT_NE(err_.find("ERROR (1)\n"), std::string::npos) << err_;
  EXPECT_TRUE(err_.ends_with(" compilation halted due to 1 circular import(s)\n")) << err_;

  // The same cycle as a warning only: the status becomes 0.
  EXPECT_EQ(run({"morvith", "-cci", "--circular-imports-warnings-only"}), 0);
  EXPECT_EQ(out_, " INFO  Analyzing circular imports in project: " + cwd + "\n");
}

}  // namespace
}  // namespace morvith::cli
