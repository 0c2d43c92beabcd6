/*
 * Tests the go.mod reader and the mapping from an import path to a folder below the project's
 * imports directory. The parser cases write a manifest into a temporary directory and compare the
 * module name and the requirement map. The resolver cases fill a GoMod by hand and compare the
 * resulting path as text, so they need no files on disk.
 */
#include "imports/go_mod.h"

#include "imports_support.h"

namespace morvith::imports {
namespace {

using testing::TempDirTest;

class GoModTest : public TempDirTest {};

TEST_F(GoModTest, ReadsModuleLineRequireBlocksAndSingleRequires) {
  write("go.mod",
        "// a comment\n"
        "module example.com/app\n"
        "\n"
        "go 1.21\n"
        "require (\n"
        "\texample.com/a v1.0.0\n"
        "\texample.com/b v0.2.0 // indirect\n"
        "\tmodule example.com/inner\n"
        "\tlonely\n"
        ")\n"
        "require example.com/c v3.1.4\n"
        "require example.com/a v1.1.0\n"
        "replace example.com/c => ../c\n");
  auto mod = ParseGoMod(path());
  ASSERT_TRUE(mod) << mod.error();
  EXPECT_EQ(mod->Module, "example.com/inner");  // a module line counts inside a block too
  // The later require of example.com/a replaces v1.0.0 with v1.1.0. The trailing comment is not
  // part of v0.2.0, lonely has no version and is dropped, and the replace line changes nothing.
  std::map<std::string, std::string> want = {
      {"example.com/a", "v1.1.0"}, {"example.com/b", "v0.2.0"}, {"example.com/c", "v3.1.4"}};
  EXPECT_EQ(mod->Requires, want);
}

TEST_F(GoModTest, RequireWithoutBlankOpensNoBlock) {
  write("go.mod", "module m\nrequire(\nexample.com/a v1\n)\n");
  auto mod = ParseGoMod(path());
  ASSERT_TRUE(mod);
  EXPECT_TRUE(mod->Requires.empty());
}

TEST_F(GoModTest, MissingFileAndOverlongLineFail) {
  auto missing = ParseGoMod(path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + path("go.mod") + ": no such file or directory");

  // The length limit holds for comment lines too, and one line of 70003 bytes fails the whole
  // parse.
  write("go.mod", "module m\n// " + std::string(70000, 'x') + "\n");
  EXPECT_FALSE(ParseGoMod(path()));
  write("go.mod", "module m\n//" + std::string(65532, 'x') + "\n");  // 65535 bytes with the end
  EXPECT_TRUE(ParseGoMod(path()));
}

TEST(ResolveImportTest, LongestModulePathWins) {
  GoMod mod;
  mod.Requires = {{"a/b", "v1"}, {"a/b/c", "v2"}};
  // a/b/c/d matches both modules, and the longer a/b/c wins, so the version goes after c and the
  // rest, d, follows it. a/bx matches neither, because a module path has to end at a slash or at
  // the end of the import.
  struct Case {
    const char* import;
    const char* want;  // empty: no match
  } cases[] = {
      {"a/b/c/d", "/p/imports/a/b/c@v2/d"},
      {"a/b/x", "/p/imports/a/b@v1/x"},
      {"a/b", "/p/imports/a/b@v1"},
      {"a/bx", ""},
  };
  for (const Case& c : cases) {
    auto r = ResolveImport("/p", c.import, &mod);
    if (*c.want == '\0') {
      ASSERT_FALSE(r) << c.import;
      EXPECT_EQ(r.error(),
                std::string("no matching module found in go.mod for import: ") + c.import);
    } else {
      ASSERT_TRUE(r) << c.import << ": " << r.error();
      EXPECT_EQ(*r, c.want);
    }
  }
  EXPECT_EQ(ResolveImport("/p", "a/b", nullptr).error(), "nil go.mod metadata");
}

// Requirement texts and import remainders become paths and tool operands: anything that
// could leave the store or read as an option is refused.
TEST(ResolveImportTest, RefusesPathsThatEscapeOrLookLikeOptions) {
  GoMod mod;
  mod.Requires = {{"ok.com/m", "v1.0.0"},     {"up.com/m", "../x"},  {"dash.com/m", "-x"},
                  {"-evil.com/m", "v1"},      {"dot/../m", "v1"},    {"/abs/m", "v1"},
                  {"slash.com/m", "v1/../x"}, {"col.com:22/m", "v1"}};
  // The remainder a/../../b goes one level down and two up, so it leaves the module's folder
  // although it begins with an ordinary name.
  const char* refused[] = {"up.com/m",    "dash.com/m",  "-evil.com/m",       "dot/../m/x",
                           "/abs/m",      "slash.com/m", "ok.com/m/../../..", "ok.com/m/a/../../b",
                           "col.com:22/m"};
  for (const char* import : refused) {
    auto r = ResolveImport("/p", import, &mod);
    EXPECT_FALSE(r) << import << " resolved to " << (r ? *r : "");
  }
  // A bad version is reported against the manifest, a bad remainder against the import path.
  EXPECT_EQ(ResolveImport("/p", "up.com/m", &mod).error(),
            "invalid version ../x for module up.com/m in go.mod");
  EXPECT_EQ(ResolveImport("/p", "ok.com/m/../../..", &mod).error(),
            "invalid import path ok.com/m/../../..: it must stay inside its module's directory");
  // The refused requirements in the same manifest do not stop a well-formed one from resolving.
  EXPECT_EQ(*ResolveImport("/p", "ok.com/m/sub/file", &mod), "/p/imports/ok.com/m@v1.0.0/sub/file");
}

}  // namespace
}  // namespace morvith::imports
