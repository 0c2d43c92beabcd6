/*
 * Pins down the handling of slash-separated paths: cleaning, splitting, joining, relative paths
 * and glob matching, each driven by a table of strings. AbsPath is tested apart, because its
 * result depends on the working directory of the process, which that test also asks getcwd for.
 * Results are compared as exact strings, so two spellings of the same place don't count as equal.
 */
#include "base/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace morvith::base {
namespace {

TEST(Path, CleanDirBaseExtSplit) {
  struct Row {
    const char* in;
    const char* clean;
    const char* dir;
    const char* base;
    const char* ext;
    const char* splitDir;
    const char* splitFile;
    bool abs;
  };
  // A .. at the root is dropped, so /../a gives /a, while a relative path keeps those it can't
  // cancel. DirPath cleans what stands before the last slash, so ../../a/.. gives ../../a.
  // SplitPath cleans nothing, and its two parts put together give the input back. BasePath ignores
  // trailing slashes but ExtPath doesn't: a/.b/ has base .b and no extension. An extension starts
  // at the last dot of the final element, so .hidden is all extension.
  const Row rows[] = {
      {"", ".", ".", ".", "", "", "", false},
      {".", ".", ".", ".", ".", "", ".", false},
      {"..", "..", ".", "..", ".", "", "..", false},
      {"/", "/", "/", "/", "", "/", "", true},
      {"//", "/", "/", "/", "", "//", "", true},
      {"///a//b/", "/a/b", "/a/b", "b", "", "///a//b/", "", true},
      {"a/b/c", "a/b/c", "a/b", "c", "", "a/b/", "c", false},
      {"a/b/c/", "a/b/c", "a/b/c", "c", "", "a/b/c/", "", false},
      {"abc", "abc", ".", "abc", "", "", "abc", false},
      {"/abc", "/abc", "/", "abc", "", "/", "abc", true},
      {"a/../b", "b", ".", "b", "", "a/../", "b", false},
      {"a/./b", "a/b", "a", "b", "", "a/./", "b", false},
      {"/../a", "/a", "/", "a", "", "/../", "a", true},
      {"../../a/..", "../..", "../../a", "..", ".", "../../a/", "..", false},
      {"a/b/../../..", "..", ".", "..", ".", "a/b/../../", "..", false},
      {"/a/b/../../../c", "/c", "/", "c", "", "/a/b/../../../", "c", true},
      {"./", ".", ".", ".", "", "./", "", false},
      {"./a", "a", ".", "a", "", "./", "a", false},
      {"a/.", "a", "a", ".", ".", "a/", ".", false},
      {"a/..", ".", "a", "..", ".", "a/", "..", false},
      {"..a/b..", "..a/b..", "..a", "b..", ".", "..a/", "b..", false},
      {".../a", ".../a", "...", "a", "", ".../", "a", false},
      {"a/b/.hidden", "a/b/.hidden", "a/b", ".hidden", ".hidden", "a/b/", ".hidden", false},
      {"file.tar.gz", "file.tar.gz", ".", "file.tar.gz", ".gz", "", "file.tar.gz", false},
      {"dir.d/file", "dir.d/file", "dir.d", "file", "", "dir.d/", "file", false},
      {"/x/y.", "/x/y.", "/x", "y.", ".", "/x/", "y.", true},
      {"a/.b/", "a/.b", "a/.b", ".b", "", "a/.b/", "", false},
      {"...", "...", ".", "...", ".", "", "...", false},
  };
  for (const Row& r : rows) {
    // Adds the row's input to the message of a failure in the checks below, which don't print it
    // themselves.
    SCOPED_TRACE(r.in);
    EXPECT_EQ(CleanPath(r.in), r.clean);
    EXPECT_EQ(DirPath(r.in), r.dir);
    EXPECT_EQ(BasePath(r.in), r.base);
    EXPECT_EQ(ExtPath(r.in), r.ext);
    SplitPathResult s = SplitPath(r.in);
    EXPECT_EQ(s.dir, r.splitDir);
    EXPECT_EQ(s.file, r.splitFile);
    EXPECT_EQ(IsAbsPath(r.in), r.abs);
  }
}

TEST(Path, Join) {
  struct Row {
    std::vector<std::string_view> elems;
    const char* want;
  };
  // Empty elements are skipped, the rest are joined with slashes and the result is cleaned: a, ..,
  // .., c becomes a/../../c and then ../c. Without the skipping, an empty element before b would
  // give the absolute /b. When there is nothing to join the result is empty, not the . that
  // CleanPath gives for empty input.
  const Row rows[] = {
      {{}, ""},
      {{""}, ""},
      {{"", ""}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a/b"},
      {{"a", ""}, "a"},
      {{"", "b"}, "b"},
      {{"/", "a"}, "/a"},
      {{"/", ""}, "/"},
      {{"a/", "/b/"}, "a/b"},
      {{"a", "..", "..", "c"}, "../c"},
      {{"", "/a"}, "/a"},
      {{"a", "/b"}, "a/b"},
      {{".", "."}, "."},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(JoinPath(r.elems), r.want) << testing::PrintToString(r.elems);
    // Runs the same elements as owned strings, so JoinPath is exercised with a vector of
    // std::string as well as one of views.
    std::vector<std::string> owned(r.elems.begin(), r.elems.end());
    EXPECT_EQ(JoinPath(owned), r.want) << testing::PrintToString(r.elems);
  }
}

TEST(Path, Rel) {
  struct Row {
    const char* base;
    const char* target;
    const char* want;
    const char* error;
  };
  // Paths are compared by whole elements after cleaning, so ab and a have nothing in common. Each
  // base element left after the common part costs one .., and then the rest of the target follows:
  // from /a/b/c/d to /a/x/y the common part is /a, three steps go up, and the result is
  // ../../../x/y. It fails when one side alone is absolute, or when the base still has a .. after
  // the common part, since the name of the directory to come back down into is unknown.
  const Row rows[] = {
      {"a/b", "a/b", ".", ""},
      {"a/b/.", "a/b", ".", ""},
      {"a/b", "a/b/c", "c", ""},
      {"a/b", "a/c", "../c", ""},
      {"a/b", "c/d", "../../c/d", ""},
      {"a/b/c", "a", "../..", ""},
      {"/a", "/a/b", "b", ""},
      {"/", "/a/b", "a/b", ""},
      {"/a/b", "/", "../..", ""},
      {".", "a/b", "a/b", ""},
      {"a", ".", "../.", ""},
      {".", ".", ".", ""},
      {"..", "a", "", "Rel: can't make a relative to .."},
      {"../a", "b", "", "Rel: can't make b relative to ../a"},
      {"a", "../b", "../../b", ""},
      {"/a", "b", "", "Rel: can't make b relative to /a"},
      {"a", "/b", "", "Rel: can't make /b relative to a"},
      {"a/b/../c", "a/d", "../d", ""},
      {"", "a", "a", ""},
      {"a", "", "../.", ""},
      {"/a/b/c/d", "/a/x/y", "../../../x/y", ""},
      {"../..", "../a", "", "Rel: can't make ../a relative to ../.."},
      {"ab", "a", "../a", ""},
      {"/a/b", "/a/bc", "../bc", ""},
  };
  for (const Row& r : rows) {
    // An empty base or target counts as the current directory. As a base it adds no step up; as a
    // target below another base it stays as a last element, so a to . gives ../. here.
    auto got = RelPath(r.base, r.target);
    if (*r.error == 0) {
      ASSERT_TRUE(got.has_value()) << r.base << " " << r.target << ": " << got.error();
      EXPECT_EQ(*got, r.want) << r.base << " " << r.target;
    } else {
      ASSERT_FALSE(got.has_value()) << r.base << " " << r.target;
      EXPECT_EQ(got.error(), r.error);
    }
  }
}

TEST(Path, Match) {
  struct Row {
    const char* pattern;
    const char* name;
    bool match;
    const char* error;
  };
  const Row rows[] = {
      {"abc", "abc", true, ""},
      {"*", "abc", true, ""},
      {"*c", "abc", true, ""},
      {"a*", "a", true, ""},
      {"a*", "abc", true, ""},
      {"a*", "ab/c", false, ""},
      {"a*/b", "abc/b", true, ""},
      {"a*/b", "a/c/b", false, ""},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true, ""},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, ""},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, ""},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false, ""},
      {"a*b?c*x", "abxbbxdbxebxczzx", true, ""},
      {"a*b?c*x", "abxbbxdbxebxczzy", false, ""},
      {"ab[c]", "abc", true, ""},
      {"ab[b-d]", "abc", true, ""},
      {"ab[e-g]", "abc", false, ""},
      {"ab[^c]", "abc", false, ""},
      {"ab[^b-d]", "abc", false, ""},
      {"ab[^e-g]", "abc", true, ""},
      {"a\\*b", "a*b", true, ""},
      {"a\\*b", "ab", false, ""},
      {"a?b", "a☺b", true, ""},
      {"a[^a]b", "a☺b", true, ""},
      {"a???b", "a☺b", false, ""},
      {"a[^a][^a][^a]b", "a☺b", false, ""},
      {"[a-ζ]*", "α", true, ""},
      {"*[a-ζ]", "A", false, ""},
      {"a?b", "a/b", false, ""},
      {"a*b", "a/b", false, ""},
      {"[\\]a]", "]", true, ""},
      {"[\\-]", "-", true, ""},
      {"[x\\-]", "x", true, ""},
      {"[x\\-]", "-", true, ""},
      {"[x\\-]", "z", false, ""},
      {"[\\-x]", "x", true, ""},
      {"[\\-x]", "-", true, ""},
      {"[\\-x]", "a", false, ""},
      {"[]a]", "]", false, "syntax error in pattern"},
      {"[-]", "-", false, "syntax error in pattern"},
      {"[x-]", "x", false, "syntax error in pattern"},
      {"[x-]", "-", false, "syntax error in pattern"},
      {"[x-]", "z", false, "syntax error in pattern"},
      {"[-x]", "x", false, "syntax error in pattern"},
      {"[-x]", "-", false, "syntax error in pattern"},
      {"[-x]", "a", false, "syntax error in pattern"},
      {"\\", "a", false, "syntax error in pattern"},
      {"[a-b-c]", "a", false, "syntax error in pattern"},
      {"[", "a", false, "syntax error in pattern"},
      {"[^", "a", false, "syntax error in pattern"},
      {"[^bc", "a", false, "syntax error in pattern"},
      {"a[", "a", false, "syntax error in pattern"},
      {"a[", "ab", false, "syntax error in pattern"},
      {"a[", "x", false, "syntax error in pattern"},
      {"a/b[", "x", false, "syntax error in pattern"},
      {"*x", "xxx", true, ""},
      {"", "", true, ""},
      {"", "a", false, ""},
      {"a", "", false, ""},
      {"*", "", true, ""},
      {"[/]", "/", true, ""},
      {"*[/b]*c", "ab/c", false, ""},
      {"x*[", "y", false, ""},
      {"[*]", "*", true, ""},
      {"a**b", "axb", true, ""},
      {"\\\\", "\\", true, ""},
  };
  for (const Row& r : rows) {
    auto got = MatchPath(r.pattern, r.name);
    if (*r.error == 0) {
      // A mismatch is a successful result that holds false; the error is kept for a malformed
      // pattern.
      ASSERT_TRUE(got.has_value()) << r.pattern << " " << r.name;
      EXPECT_EQ(*got, r.match) << r.pattern << " " << r.name;
    } else {
      ASSERT_FALSE(got.has_value()) << r.pattern << " " << r.name;
      EXPECT_EQ(got.error(), r.error);
    }
  }
}

TEST(Path, AbsUsesWorkingDirectory) {
  char buf[4096];
  // getcwd returns null if the path doesn't fit the buffer, and the test then stops before reading
  // it.
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  auto wd = WorkingDirectory();
  ASSERT_TRUE(wd.has_value());
  // Both sides are cleaned so that a difference in spelling alone doesn't fail the check.
  EXPECT_EQ(CleanPath(*wd), CleanPath(buf));
  // An absolute input is just cleaned, without the working directory.
  EXPECT_EQ(AbsPath("/x/../y//z/").value(), "/y/z");
  // sub/.. cancels out in the text; the test creates no directory called sub.
  EXPECT_EQ(AbsPath("sub/../f.txt").value(), JoinPath({*wd, "f.txt"}));
  EXPECT_EQ(AbsPath("").value(), CleanPath(*wd));
}

}  // namespace
}  // namespace morvith::base
