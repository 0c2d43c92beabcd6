// Imports of the interpreter: local packages and a remote module fetched through a stand-in
// for the `go` tool (the test never reaches the network).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "unit/interp/interp_support.h"

namespace morvith::interp::testing {
namespace {

namespace fs = std::filesystem;

// Fills the module cache the way `go mod download` does.
constexpr const char* kFakeGo = R"(#!/bin/sh
echo "go $*" >> "$FAKE_LOG"
for last; do :; done
mod=${last%@*}; ver=${last##*@}
dir="$GOPATH/pkg/mod/$mod@$ver"
mkdir -p "$dir/util"
printf 'package util\n\nfunc Hi(name string) string {\n    return "hi " + name\n}\n' > "$dir/util/util.mrv"
)";

// Gives each test its own temporary directory, in which it writes scripts and runs them.
// Environment variables changed through setEnv are put back in TearDown, because they belong to
// the whole process and would leak into later tests.
class ImportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and afterwards the
    // pattern holds the real path.
    std::string pattern = (fs::temp_directory_path() / "morvith-interp-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      // An empty optional means the variable was not set before, so it is removed again; setting
      // it to "" would not be the same.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void write(const std::string& relative, const std::string& text) {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a run reads it.
    std::ofstream(p) << text;
  }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }
  void setEnv(const std::string& name, const std::string& value) {
    // Only the first change of a name records the old value. A second call would otherwise save
    // the test's own value as the one to restore.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Evaluates the file at `relative` as the entry script does.
  Value run(const std::string& relative) {
    std::ifstream in(path(relative));
    std::string source((std::istreambuf_iterator<char>(in)), {});
    syntax::Lexer lexer(source, syntax::InternFilename(path(relative)));
    syntax::Parser parser(lexer);
    // Keep takes over the tree, which must outlast this function because the result may be a
    // function or module that still points into it.
    const syntax::Program* program = Keep(parser.ParseProgram());
    EXPECT_TRUE(parser.Errors().empty());
    // Each run gets a new root scope, so a second run of the same script finds no names bound by
    // the first.
    Ref<Environment> env = Environment::NewRoot();
    env->SetProgramFilename(path(relative));
    return EvalProgram(*program, env.get());
  }

  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ImportsTest, RemoteModuleIsFetchedOnceAndLoaded) {
  write("bin/go", kFakeGo);
  // A file written through ofstream is not executable, and the shell script can only be started as
  // `go` with that permission.
  fs::permissions(path("bin/go"), fs::perms::owner_all);
  setEnv("PATH", path("bin") + ":/usr/bin:/bin");
  setEnv("GOPATH", path("gopath"));
  setEnv("HOME", path("home"));
  setEnv("TMPDIR", fs::temp_directory_path().string());
  setEnv("FAKE_LOG", path("tools.log"));
  // The import path example.com/lib/util starts with the required module example.com/lib, which
  // gives the version v1.0.0, and the remaining "util" is the directory inside it.
  write("app/go.mod", "module example.com/app\n\nrequire example.com/lib v1.0.0\n");
  write("app/main.mrv",
        "package main\nimport \"example.com/lib/util\" as util\nutil.Hi(\"there\")\n");
  EXPECT_EQ(Inspect(run("app/main.mrv")), "hi there");
  EXPECT_TRUE(fs::exists(path("app/imports/example.com/lib@v1.0.0/util/util.mrv")));
  // The stored copy is used from now on.
  EXPECT_EQ(Inspect(run("app/main.mrv")), "hi there");
  std::ifstream log(path("tools.log"));
  std::string calls((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
}

TEST_F(ImportsTest, PackagesAndTheirFailures) {
  // Twice in a.mrv calls helper in b.mrv, which works only if both files share one package scope:
  // 4 becomes 8.
  write("p/main.mrv", "package main\nimport \"./lib\" as lib\nlib.Twice(4)\n");
  write("p/lib/a.mrv", "package lib\nfunc Twice(n) { return helper(n) }\n");
  write("p/lib/b.mrv", "package lib\nfunc helper(n) { return n * 2 }\n");
  EXPECT_EQ(Inspect(run("p/main.mrv")), "8");

  // The first file, a.mrv, sets the expected package name, and the error names the later file that
  // differs.
  write("q/main.mrv", "package main\nimport \"./lib\" as lib\n");
  write("q/lib/a.mrv", "package lib\n");
  write("q/lib/b.mrv", "package other\n");
  EXPECT_EQ(ErrorMessage(run("q/main.mrv")),
            "mismatched package names in '" + path("q/lib/b.mrv") + "' (have 'other', expected 'lib')");

  // The chain is main, a, b, then a again. The cycle is found while b runs, and each file on the
  // way out wraps the message, so it reads from the outermost file inwards.
  write("r/main.mrv", "package main\nimport \"./a\" as a\n");
  write("r/a/a.mrv", "package a\nimport \"../b\" as b\n");
  write("r/b/b.mrv", "package b\nimport \"../a\" as a\n");
  EXPECT_EQ(ErrorMessage(run("r/main.mrv")),
            "failed to execute '" + path("r/a/a.mrv") + "': failed to execute '" +
                path("r/b/b.mrv") + "': import cycle detected while importing '../a' at " +
                path("r/a"));

  // The file exists, but an import names a directory, so a path to a single file is not found.
  write("s/main.mrv", "package main\nimport \"./file.mrv\" as f\n");
  write("s/file.mrv", "package main\n");
  EXPECT_EQ(ErrorMessage(run("s/main.mrv")), "module or package './file.mrv' not found");

  // A directory without scripts still loads, as an empty module that prints under its alias.
  write("t/main.mrv", "package main\nimport \"./empty\" as e\ne\n");
  fs::create_directories(path("t/empty"));
  EXPECT_EQ(Inspect(run("t/main.mrv")), "module<e>");
}

// Eight tasks may import the same package while one of them is still loading it. That must not
// count as a cycle, which needs a load that leads back to itself, as in the r case above.
TEST_F(ImportsTest, TwoTasksLoadingOnePackageSeeNoCycle) {
  write("u/lib/lib.mrv", "package lib\nfunc One() { return 1 }\n");
  write("u/main.mrv",
        "package main\n"
        "func load() { import \"./lib\" as lib\n return lib.One() }\n"
        "g := newGroup()\n"
        "for i := 0; i < 8; i++ { g.add(do load()) }\n"
        "g.awaitAll()\n");
  EXPECT_EQ(Inspect(run("u/main.mrv")), "[1, 1, 1, 1, 1, 1, 1, 1]");
}

}  // namespace
}  // namespace morvith::interp::testing
