// Locating user modules relative to the importing file.
#include "check/module_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "check_support.h"

namespace morvith::check {
namespace {

namespace fs = std::filesystem;

class ModuleFilesTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* file : {"app/main.mrv", "app/util.mrv", "app/lib/b.mrv", "app/lib/a.mrv",
                             "app/lib/notes.txt", "app/lib/sub/c.mrv",
                             "app/lib.mrv",  // a directory of the same name wins
                             "shared/x.mrv"})
      write(file, "package p\n");
  }
};

TEST_F(ModuleFilesTest, ResolvesAgainstImportingFileDirectory) {
  const std::string importer = path("app/main.mrv");
  struct Case {
    std::string module;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"./util", {path("app/util.mrv")}},
      {"./util.mrv", {path("app/util.mrv")}},
      {"./lib", {path("app/lib/a.mrv"), path("app/lib/b.mrv")}},
      {".//lib/./", {path("app/lib/a.mrv"), path("app/lib/b.mrv")}},
      {"../shared/x", {path("shared/x.mrv")}},
      {"../shared", {path("shared/x.mrv")}},
      {"./lib/notes.txt", {}},
      {"./missing", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveModuleFiles(c.module, importer), c.files) << c.module;
  }
  // A directory as the importing path is the base itself.
  EXPECT_EQ(resolveModuleFiles("./util", path("app")),
            std::vector<std::string>{path("app/util.mrv")});
}

TEST_F(ModuleFilesTest, FallsBackToCheckImportsUnderWorkingDirectory) {
  write("check_imports/imports/lib/util.mrv", "package p\n");
  const fs::path saved = fs::current_path();
  fs::current_path(root_);
  // Without an importing file the working directory is the base.
  EXPECT_EQ(resolveModuleFiles("./app/util", ""), std::vector<std::string>{"app/util.mrv"});
  EXPECT_EQ(resolveModuleFiles("./lib/util", path("app/main.mrv")),
            std::vector<std::string>{"check_imports/imports/lib/util.mrv"});
  // A name that is not relative is taken from the working directory with ".mrv" added.
  EXPECT_EQ(resolveModuleFiles("app/util", path("shared/x.mrv")),
            std::vector<std::string>{"app/util.mrv"});
  fs::current_path(saved);
}

TEST(ModulePathTest, RelativeNames) {
  EXPECT_TRUE(isRelativeModulePath("./x"));
  EXPECT_TRUE(isRelativeModulePath("../x"));
  EXPECT_TRUE(isRelativeModulePath(".."));
  EXPECT_FALSE(isRelativeModulePath("."));
  EXPECT_FALSE(isRelativeModulePath("lib/x"));
  EXPECT_FALSE(isRelativeModulePath("/abs/x"));
}

}  // namespace
}  // namespace morvith::check
