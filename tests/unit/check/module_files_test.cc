// Locating user modules relative to the importing file.
#include "check/module_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace morvith::check {
namespace {

namespace fs = std::filesystem;

class ModuleFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "morvith-check-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    write("app/main.mrv");
    write("app/util.mrv");
    write("app/lib/b.mrv");
    write("app/lib/a.mrv");
    write("app/lib/notes.txt");
    write("app/lib/sub/c.mrv");
    write("app/lib.mrv");  // a directory of the same name wins
    write("shared/x.mrv");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& relative) {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "package p\n";
  }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  fs::path root_;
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
  write("check_imports/imports/lib/util.mrv");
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
