/*
 * Checks which files a lint target expands to and which files may be read. Discovery walks a
 * directory in a fixed order, drops entries hidden by configuration patterns or by the .gitignore
 * of the working directory, and reports each failure with a code. Reading applies its own checks
 * for size, emptiness, UTF-8 and file kind. The tests use relative paths, so a ScratchDir has to
 * exist before the files and the engine.
 */
#include <gtest/gtest.h>

#include "lint/file_discovery.h"
#include "lint/validation.h"
#include "lint_support.h"

namespace morvith::lint {
namespace {

using testing_support::ScratchDir;
using testing_support::WriteFile;

// An empty result can mean failure, so callers look at the code as well. It is written only on
// failure and keeps its old value after a successful call.
std::vector<std::string> Discover(const std::string& target, std::shared_ptr<Config> config,
                                  std::string* code = nullptr) {
  FileDiscoveryEngine engine(config);
  auto found = engine.DiscoverFiles(target);
  if (!found) {
    if (code) *code = found.error().Code;
    return {};
  }
  return *found;
}

TEST(FileDiscovery, WalkOrderIgnoresAndTargets) {
  ScratchDir dir;
  WriteFile("src/b.mrv", "x");
  WriteFile("src/a.mrv", "x");
  WriteFile("src/a/z.mrv", "x");
  WriteFile("src/X.MRV", "x");
  WriteFile("src/notes.txt", "x");
  WriteFile("src/util_test.mrv", "x");
  WriteFile("src/vendor/v.mrv", "x");
  // A directory with the script extension must not be listed as a file.
  std::filesystem::create_directories("src/d.mrv");
  ::symlink("a.mrv", "src/link.mrv");
  auto builtin = getFallbackConfig();

  // Names sort by byte within each directory, so X comes before a, and directory a before a.mrv.
  // Sorting whole paths would swap the latter two, since a dot is lower than a slash.
  EXPECT_EQ(Discover("src", builtin),
            (std::vector<std::string>{"src/X.MRV", "src/a/z.mrv", "src/a.mrv", "src/b.mrv",
                                      "src/link.mrv"}));
  // The patterns see paths relative to the target: from the parent, src/vendor is not vendor.
  EXPECT_EQ(Discover(".", builtin),
            (std::vector<std::string>{"src/X.MRV", "src/a/z.mrv", "src/a.mrv", "src/b.mrv",
                                      "src/link.mrv", "src/vendor/v.mrv"}));
  std::string code;
  EXPECT_TRUE(Discover("src/util_test.mrv", builtin, &code).empty());
  EXPECT_EQ(code, "FILE_IGNORED");
  EXPECT_EQ(Discover("./src//b.mrv", builtin), std::vector<std::string>{"src/b.mrv"});
  EXPECT_TRUE(Discover("src/notes.txt", builtin, &code).empty());
  EXPECT_EQ(code, "INVALID_FILE_EXTENSION");
  EXPECT_TRUE(Discover("missing", builtin, &code).empty());
  EXPECT_EQ(code, "TARGET_NOT_FOUND");
  EXPECT_TRUE(Discover("", builtin, &code).empty());
  EXPECT_EQ(code, "EMPTY_TARGET");

  // The starting directory itself is never tested, so "*" and ".*" hide only its entries.
  auto hidden = std::make_shared<Config>();
  hidden->Ignore.Patterns = {".*"};
  // The six files found from the parent above, plus util_test.mrv, which this configuration does
  // not ignore.
  EXPECT_EQ(Discover(".", hidden).size(), 7u);
  hidden->Ignore.Patterns = {"*"};
  EXPECT_TRUE(Discover(".", hidden, &code).empty());
  EXPECT_EQ(code, "NO_FILES_FOUND");
}

TEST(FileDiscovery, GitignoreOfTheWorkingDirectory) {
  ScratchDir dir;
  WriteFile(".gitignore", "#comment\n!keep.mrv\n\n  build/  \r\ngen*\n");
  WriteFile("build/a.mrv", "x");
  WriteFile("gen1/b.mrv", "x");
  WriteFile("c.mrv", "x");
  FileDiscoveryEngine engine(std::make_shared<Config>());
  // Comments, negated lines and blank lines are dropped, and the rest lose outer spaces and the
  // carriage return.
  EXPECT_EQ(engine.gitignorePatterns(), (std::vector<std::string>{"build/", "gen*"}));
  auto found = engine.DiscoverFiles(".");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, std::vector<std::string>{"c.mrv"});
  // A line longer than the reader's buffer ends the reading.
  WriteFile(".gitignore", "a/\n" + std::string(70000, 'x') + "\nb/\n");
  EXPECT_EQ(FileDiscoveryEngine(nullptr).gitignorePatterns(), std::vector<std::string>{"a/"});
}

TEST(FileDiscovery, ReadFileContentChecks) {
  ScratchDir dir;
  WriteFile("ok.mrv", "package main\n");
  WriteFile("empty.mrv", "");
  // The byte 0xff never occurs in valid UTF-8.
  WriteFile("bad.mrv", "a\xff");
  WriteFile("huge.mrv", "");
  ::truncate("huge.mrv", kMaxFileSize + 1);
  std::filesystem::create_directories("dir.mrv");
  FileDiscoveryEngine engine(nullptr);
  EXPECT_EQ(*engine.ReadFileContent("./ok.mrv"), "package main\n");
  const std::pair<const char*, const char*> rows[] = {
      {"empty.mrv", "EMPTY_FILE"},    {"bad.mrv", "INVALID_UTF8_CONTENT"},
      {"huge.mrv", "FILE_TOO_LARGE"}, {"dir.mrv", "NOT_REGULAR_FILE"},
      {"none.mrv", "PATH_NOT_FOUND"},
  };
  for (auto [path, code] : rows) {
    auto r = engine.ReadFileContent(path);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().Code, code) << path;
  }
}

}  // namespace
}  // namespace morvith::lint
