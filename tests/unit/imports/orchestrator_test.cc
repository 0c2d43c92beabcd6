/*
 * Checks the entry points that run circular import detection, by their result and by what they
 * print. The fixture writes two rings, a with b and s with itself, and one file that does not
 * parse, so a single directory yields both cycles and an analysis error. Each call runs inside
 * captured, which leaves its output in out_ and err_ for the checks that follow.
 */
#include "imports/orchestrator.h"

#include "base/stdio.h"
#include "imports_support.h"

namespace morvith::imports {
namespace {

using testing::TempDirTest;

class OrchestratorTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    write("a.mrv", "package main\nimport \"./b\"\n");
    write("b.mrv", "package main\nimport \"./a\"\n");
    write("s.mrv", "package main\nimport \"./s\"\n");
    write("bad.mrv", "package main\nvar = \n");
  }
  // Runs f with standard output and standard error captured.
  template <class F>
  auto captured(F f) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto r = f();
    // Flushing has to come before the capture ends, or text still held in buffers would be missing
    // from it.
    base::FlushAll();
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = ::testing::internal::GetCapturedStderr();
    return r;
  }
  // Overwritten by each captured call, so they must be checked before the next one.
  std::string out_, err_;
};

TEST_F(OrchestratorTest, SilentChecksPrintNothingAndSucceed) {
  // The directory holds two rings and a broken file, s.mrv imports itself and missing.mrv does not
  // exist, yet these calls succeed without a word.
  EXPECT_TRUE(captured([&] { return runCircularImportDetectionForDirectory(path()); }));
  EXPECT_EQ(out_ + err_, "");
  EXPECT_TRUE(captured([&] { return runCircularImportDetectionForFile(path("s.mrv")); }));
  EXPECT_EQ(out_ + err_, "");
  EXPECT_TRUE(captured([&] { return runCircularImportDetectionForFile(path("missing.mrv")); }));
  EXPECT_EQ(out_ + err_, "");
}

TEST_F(OrchestratorTest, HaltingCheckReturnsACompilationError) {
  // An exit code of 0 is passed on unchanged and does not turn the halt into a success.
  write("cci.json", R"({"exit_code": 0, "show_detailed_errors": false})");
  auto r = captured([&] {
    return runCircularImportDetection({true, path("cci.json"), false}, path());
  });
  ASSERT_FALSE(r);
  ASSERT_TRUE(IsCompilationError(r.error()));
  EXPECT_EQ(r.error().Compilation->ExitCode, 0);
  EXPECT_EQ(r.error().Compilation->CycleCount, 2);
  EXPECT_EQ(r.error().Message, "compilation halted due to 2 circular import(s)");
  EXPECT_EQ(err_, "");
  EXPECT_NE(out_.find("Found 2 circular import(s): 1 direct, 1 indirect\n"), std::string::npos)
      << out_;
  // The broken file is listed as an analysis error and is not counted among the two circular
  // imports.
  EXPECT_NE(
      out_.find("Encountered 1 error(s) while analyzing imports:\n  1. error processing file "),
      std::string::npos)
      << out_;

  // With the first option false the same directory gives success and no output.
  EXPECT_TRUE(captured([&] { return runCircularImportDetection({false, "", false}, path()); }));
  EXPECT_EQ(out_ + err_, "");
}

TEST_F(OrchestratorTest, ScopesFromTheConfigurationWithoutTargets) {
  // The configuration picks a scope, but the call supplies no target for it. The banner is printed
  // before the missing target is noticed, so it is the last output.
  struct Case {
    const char* scope;
    const char* banner;
    const char* error;
  } cases[] = {
      {"directory", "Analyzing circular imports in directory: \n",
       "target path required for directory analysis"},
      {"files", "Analyzing circular imports in 0 file(s)\n",
       "target files required for file analysis"},
  };
  for (const Case& c : cases) {
    write("cci.json",
          std::string(R"({"show_statistics": true, "analysis_scope": ")") + c.scope + "\"}");
    auto r = captured([&] {
      return runCircularImportDetection({true, path("cci.json"), false}, path());
    });
    ASSERT_FALSE(r);
    // A missing target is an ordinary error, so callers can tell it from a halt caused by cycles.
    EXPECT_FALSE(IsCompilationError(r.error()));
    EXPECT_EQ(r.error().Message, c.error);
    EXPECT_TRUE(out_.ends_with(c.banner)) << out_;  // and no statistics
  }
}

TEST_F(OrchestratorTest, FileScopeWarnsAboutFilesItCannotRead) {
  DetectionOrchestrator o = CreateFileOrchestrator(path(), {path("a.mrv"), path("gone.mrv")});
  // This is a copy, so the changes reach the orchestrator only through SetOptions.
  OrchestrationOptions options = o.options();
  options.HaltOnError = false;
  options.ShowDetailedErrors = false;
  o.SetOptions(options);
  // An unreadable file produces a warning and does not fail the run.
  EXPECT_TRUE(captured([&] { return o.RunDetection(); }));
  EXPECT_NE(out_.find("Analyzing circular imports in 2 file(s)\n"), std::string::npos);
  EXPECT_NE(out_.find("Warning: failed to process file " + path("gone.mrv") +
                      ": failed to read file: open " + path("gone.mrv") +
                      ": no such file or directory\n"),
            std::string::npos)
      << out_;
  // Imported files are not read in this scope: a alone closes no ring.
  EXPECT_EQ(out_.find("CIRCULAR IMPORT ERROR"), std::string::npos) << out_;
}

}  // namespace
}  // namespace morvith::imports
