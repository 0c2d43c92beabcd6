/*
 * Tests fetching and storing modules with shell scripts standing in for go and git, so no network
 * is needed. The fixture points PATH, HOME, GOPATH and TMPDIR into the test's temporary directory,
 * and the scripts append each call to a log. A test resolves an import and then compares the
 * returned path, the stored files, the log and what is left in the temporary folder. Resolution
 * goes through go.mod to a folder below project/imports; if that is not there yet, go is tried
 * first and git second. The environment belongs to the whole process, so TearDown puts it back.
 */
#include "imports/module_manager.h"

#include <cstdlib>
#include <filesystem>
#include <map>

#include "imports_support.h"

namespace morvith::imports {
namespace {

using testing::TempDirTest;

// Stand-ins for the `go` and `git` tools: they log their arguments and fill a module cache
// (read-only, as the real one is) or a clone. FAKE_* variables make them fail.
constexpr const char* kFakeGo = R"(#!/bin/sh
echo "go $* | cwd=$(pwd) | prompt=$GIT_TERMINAL_PROMPT" >> "$FAKE_LOG"
cat go.mod >> "$FAKE_LOG"
[ -n "$FAKE_GO_FAIL" ] && exit 1
for last; do :; done
mod=${last%@*}; ver=${last##*@}
esc=$(printf '%s' "$mod" | sed 's/[A-Z]/!&/g' | tr 'A-Z' 'a-z')
dir="$GOPATH/pkg/mod/$esc@$ver"
mkdir -p "$dir/util"
echo "package util" > "$dir/util/util.mrv"
echo "read me" > "$dir/README"
chmod 0444 "$dir/README" "$dir/util/util.mrv"
chmod 0555 "$dir/util" "$dir"
)";

// Exit 128 is tied to --depth, so FAKE_SHALLOW_FAIL breaks the shallow clone while a full clone
// still works. The last argument is taken as the target folder, and the .git folder made there
// lets a test see that history is dropped. Other commands, such as checkout, are logged and
// succeed.
constexpr const char* kFakeGit = R"(#!/bin/sh
echo "git $* | prompt=$GIT_TERMINAL_PROMPT" >> "$FAKE_LOG"
case " $* " in *" --depth "*) [ -n "$FAKE_SHALLOW_FAIL" ] && exit 128;; esac
[ -n "$FAKE_GIT_FAIL" ] && exit 1
if [ "$1" = clone ]; then
  for last; do :; done
  mkdir -p "$last/.git/objects" "$last/util"
  echo "package util" > "$last/util/util.mrv"
fi
exit 0
)";

class ModuleManagerTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    write("bin/go", kFakeGo);
    write("bin/git", kFakeGit);
    // write creates plain files, and the scripts can be started by name only with the execute
    // permission.
    std::filesystem::permissions(path("bin/go"), std::filesystem::perms::owner_all);
    std::filesystem::permissions(path("bin/git"), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(path("home"));
    std::filesystem::create_directories(path("gopath"));
    std::filesystem::create_directories(path("tmp"));
    // The fakes win because bin comes first; the system folders supply sed, tr, mkdir and the
    // other commands the scripts call.
    setEnv("PATH", path("bin") + ":/usr/bin:/bin");
    setEnv("HOME", path("home"));
    setEnv("GOPATH", path("gopath"));
    // Set only after the base SetUp has chosen the root. From here on, temporary folders land in
    // tmp, where tmpIsEmpty can find leftovers.
    setEnv("TMPDIR", path("tmp"));
    setEnv("FAKE_LOG", path("tools.log"));
    for (const char* name : {"FAKE_GO_FAIL", "FAKE_GIT_FAIL", "FAKE_SHALLOW_FAIL"}) {
      // The scripts test for a non-empty value, so this switches the failures off even if the
      // outer environment had set them.
      setEnv(name, "");
    }
    // The last two requirements have versions that must be refused; they are there for the refusal
    // test and do not hinder the use of Lib.
    write("project/go.mod",
          "module example.com/app\n\nrequire (\n\texample.com/Lib v1.2.0\n\tup.com/m ../x\n"
          "\tdash.com/m -x\n)\n");
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      // A variable that did not exist before is removed again, since an empty value is not the
      // same as an absent one.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    TempDirTest::TearDown();
  }
  void setEnv(const std::string& name, const std::string& value) {
    // Only the first change records the old value. GOPATH is set in SetUp and again in a test, and
    // saving the second time would restore the test's own path.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::string log() const { return read(path("tools.log")); }
  ModuleManager manager() {
    auto m = NewModuleManager(path("project"));
    EXPECT_TRUE(m) << m.error();
    return std::move(*m);
  }
  bool tmpIsEmpty() const { return std::filesystem::is_empty(path("tmp")); }
  // Names in the folder that holds the module's store directory (no staging left behind).
  std::vector<std::string> storeParentEntries() const {
    std::vector<std::string> out;
    // The iterator throws if the folder is missing, so callers also rely on the store's parent
    // folder existing, even after a failed fetch.
    for (const auto& e : std::filesystem::directory_iterator(path("project/imports/example.com"))) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ModuleManagerTest, FetchesThroughTheModuleCacheOnceAndStoresAWritableCopy) {
  ModuleManager m = manager();
  EXPECT_FALSE(exists("project/imports"));  // reading the manifest creates nothing

  auto dir = m.ResolveModule("example.com/Lib/util");
  ASSERT_TRUE(dir) << dir.error();
  // The store keeps the capital in Lib, while the fake go fills the cache under !lib, so success
  // also shows that the cache path was escaped.
  EXPECT_EQ(*dir, path("project/imports/example.com/Lib@v1.2.0/util"));
  EXPECT_EQ(read(*dir + "/util.mrv"), "package util\n");
  EXPECT_EQ(read(path("project/imports/example.com/Lib@v1.2.0/README")), "read me\n");
  // The fake cache folders have mode 0555; the stored copy must be writable by its owner again.
  EXPECT_EQ(mode(path("project/imports/example.com/Lib@v1.2.0")), 0755u);
  EXPECT_EQ(mode(*dir), 0755u);

  std::string first = log();
  EXPECT_NE(first.find("go mod download -json -- example.com/Lib@v1.2.0 | cwd=" + path("tmp") +
                       "/morvith-download-"),
            std::string::npos)
      << first;
  // GIT_TERMINAL_PROMPT=0 keeps git from waiting for credentials on a terminal.
  EXPECT_NE(first.find("prompt=0"), std::string::npos);
  // The fake go prints the go.mod of its working folder, which shows the throwaway manifest
  // written for the download.
  EXPECT_NE(first.find("module temp\ngo 1.21\n\nrequire example.com/Lib v1.2.0\n"),
            std::string::npos);
  EXPECT_EQ(first.find("git "), std::string::npos);
  EXPECT_TRUE(tmpIsEmpty());
  EXPECT_EQ(storeParentEntries(), std::vector<std::string>{"Lib@v1.2.0"});

  // Stored: no tool runs again, also for a part of the module that does not exist.
  ASSERT_TRUE(m.ResolveModule("example.com/Lib"));
  auto missing = m.ResolveModule("example.com/Lib/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, path("project/imports/example.com/Lib@v1.2.0/nothing"));
  EXPECT_EQ(log(), first);
}

TEST_F(ModuleManagerTest, FallsBackToGitAndDropsItsHistory) {
  setEnv("FAKE_GO_FAIL", "1");
  ModuleManager m = manager();
  auto dir = m.ResolveModule("example.com/Lib/util");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(read(*dir + "/util.mrv"), "package util\n");
  // The fake clone does create .git, so its absence means the manager removed it.
  EXPECT_FALSE(exists("project/imports/example.com/Lib@v1.2.0/.git"));
  std::string text = log();
  EXPECT_NE(text.find("git clone --depth 1 --branch v1.2.0 -- https://example.com/Lib.git "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("prompt=0"), std::string::npos);
  EXPECT_TRUE(tmpIsEmpty());
  EXPECT_EQ(storeParentEntries(), std::vector<std::string>{"Lib@v1.2.0"});
}

TEST_F(ModuleManagerTest, FullCloneAndCheckoutWhenTheVersionIsNoBranch) {
  setEnv("FAKE_GO_FAIL", "1");
  // The shallow clone with --branch now exits with 128, which leads to a full clone followed by a
  // checkout of the version.
  setEnv("FAKE_SHALLOW_FAIL", "1");
  ModuleManager m = manager();
  ASSERT_TRUE(m.ResolveModule("example.com/Lib/util"));
  std::string text = log();
  EXPECT_NE(text.find("git clone -- https://example.com/Lib.git "), std::string::npos) << text;
  // The trailing -- makes git read v1.2.0 as a revision and not as a file name.
  EXPECT_NE(text.find("git checkout v1.2.0 --"), std::string::npos) << text;
  EXPECT_TRUE(exists("project/imports/example.com/Lib@v1.2.0/util/util.mrv"));
}

TEST_F(ModuleManagerTest, AFailedFetchLeavesNothingThatLooksInstalled) {
  setEnv("FAKE_GO_FAIL", "1");
  setEnv("FAKE_GIT_FAIL", "1");
  ModuleManager m = manager();
  auto dir = m.ResolveModule("example.com/Lib/util");
  ASSERT_FALSE(dir);
  // The message carries the failure of git, the last tool tried, and the full import path as
  // requested.
  EXPECT_EQ(dir.error(),
            "failed to download module example.com/Lib/util: git clone failed: exit status 1");
  EXPECT_FALSE(exists("project/imports/example.com/Lib@v1.2.0"));
  EXPECT_TRUE(storeParentEntries().empty());
  EXPECT_TRUE(tmpIsEmpty());

  // The next call tries again.
  setEnv("FAKE_GIT_FAIL", "");
  // FAKE_GO_FAIL is still set, so this success comes through git, and the same manager has not
  // remembered the failure.
  EXPECT_TRUE(m.ResolveModule("example.com/Lib/util"));
}

TEST_F(ModuleManagerTest, RefusesBadVersionsAndImportsBeforeAnyToolRuns) {
  ModuleManager m = manager();
  struct Case {
    const char* import;
    const char* error;
  } cases[] = {
      {"up.com/m", "invalid version ../x for module up.com/m in go.mod"},
      {"dash.com/m", "invalid version -x for module dash.com/m in go.mod"},
      {"example.com/Lib/../../../etc",
       "invalid import path example.com/Lib/../../../etc: it must stay inside its module's "
       "directory"},
      {"other.com/x", "no matching module found in go.mod for import: other.com/x"},
  };
  for (const Case& c : cases) {
    auto r = m.ResolveModule(c.import);
    ASSERT_FALSE(r) << c.import;
    EXPECT_EQ(r.error(), c.error);
  }
  // Called directly to show that the download step refuses the bad version by itself, without
  // ResolveModule in front of it.
  EXPECT_FALSE(m.downloadModule("dash.com/m"));
  // Both scripts write to the log before anything else, so a missing log means neither was
  // started.
  EXPECT_FALSE(exists("tools.log"));
  EXPECT_FALSE(exists("project/imports"));
}

TEST_F(ModuleManagerTest, CacheRootAndEscaping) {
  EXPECT_EQ(*ModuleCacheRoot(), path("gopath") + "/pkg/mod");
  // With several GOPATH entries only the first one holds the cache.
  setEnv("GOPATH", path("first") + ":" + path("second"));
  EXPECT_EQ(*ModuleCacheRoot(), path("first") + "/pkg/mod");
  // An empty GOPATH counts as unset, and the cache falls back to go/pkg/mod below HOME.
  setEnv("GOPATH", "");
  EXPECT_EQ(*ModuleCacheRoot(), path("home") + "/go/pkg/mod");
  setEnv("HOME", "");
  EXPECT_EQ(ModuleCacheRoot().error(), "$HOME is not defined");
  // Each capital becomes an exclamation mark and the small letter, so SDK turns into !s!d!k. This
  // keeps names that differ only in case apart on file systems that ignore case.
  EXPECT_EQ(EscapeModulePath("github.com/Azure/SDK"), "github.com/!azure/!s!d!k");
}

TEST_F(ModuleManagerTest, MissingManifest) {
  auto m = NewModuleManager(path("nowhere"));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "failed to parse go.mod: open " + path("nowhere/go.mod") +
                           ": no such file or directory");
}

}  // namespace
}  // namespace morvith::imports
