/*
 * Checks the path module's functions by name, with results rendered by Show and compared as text.
 * One group works on path strings alone, where files need not exist. The other, Glob and Abs,
 * depends on the working directory and runs in a scratch directory filled by the test. Failures
 * are expected as error slots in the returned tuple, marked "!".
 */
#include "stdlib/modules/path/path.h"

#include <gtest/gtest.h>

#include "module_test_support.h"
#include "system_test_support.h"

namespace morvith::stdlib::modules::path {
namespace {

using namespace test_support;

// Ties the table rows to the path module, in the form that ExpectRows calls.
Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

TEST(PathModuleTest, LexicalOperations) {
  // Join skips empty parts and cleans the result, so "/x", "../y", "z" becomes "/y/z". Clean drops
  // a ".." above the root but keeps leading ones in a relative path. Dir of "/a/b/" is "/a/b", as
  // the element after the last slash is empty. Ext looks only at the last element, so the dot in
  // "a.b/c" does not count. A backslash is an ordinary character here, and ToSlash leaves it
  // alone.
  std::vector<Row> rows = {
      {"Join", {S("a"), S(""), S("b")}, "(\"a/b\", None)"},
      {"Join", {S("a/"), S("/b")}, "(\"a/b\", None)"},
      {"Join", {S(""), S("")}, "(\"\", None)"},
      {"Join", {S("/x"), S("../y"), S("z")}, "(\"/y/z\", None)"},
      {"Clean", {S("")}, "(\".\", None)"},
      {"Clean", {S("a//b/./c/..")}, "(\"a/b\", None)"},
      {"Clean", {S("/../a")}, "(\"/a\", None)"},
      {"Clean", {S("../../a")}, "(\"../../a\", None)"},
      {"Dir", {S("a")}, "(\".\", None)"},
      {"Dir", {S("/a/b/")}, "(\"/a/b\", None)"},
      {"Base", {S("")}, "(\".\", None)"},
      {"Base", {S("///")}, "(\"/\", None)"},
      {"Base", {S("a/b/")}, "(\"b\", None)"},
      {"Ext", {S("a.b/c")}, "(\"\", None)"},
      {"Ext", {S("x.tar.gz")}, "(\".gz\", None)"},
      {"Split", {S("a/b/c.txt")}, "(\"a/b/\", \"c.txt\", None)"},
      {"Split", {S("file")}, "(\"\", \"file\", None)"},
      {"IsAbs", {S("/a")}, "(true, None)"},
      {"IsAbs", {S("a/b")}, "(false, None)"},
      {"Rel", {S("/a/b"), S("/a/c/d")}, "(\"../c/d\", None)"},
      {"Rel", {S("a"), S("a")}, "(\".\", None)"},
      {"Rel", {S("a"), S("A/b")}, "(\"../A/b\", None)"},
      {"Rel",
       {S("/a"), S("b")},
       "(None, !failed to compute relative path: Rel: can't make b relative to /a)"},
      {"ToSlash", {S("a\\b/c")}, "(\"a\\\\b/c\", None)"},
      {"FromSlash", {S("a/b")}, "(\"a/b\", None)"},
      {"SplitList", {S("")}, "([], None)"},
      {"SplitList", {S("a::b")}, "([\"a\", \"\", \"b\"], None)"},
      {"VolumeName", {S("/a/b")}, "(\"\", None)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(PathModuleTest, Match) {
  // A star does not cross a slash. A question mark takes one character and not one byte, here the
  // two bytes C3 A9. That literal is split in two because the "c" after \xA9 would otherwise be
  // read as another hex digit.
  std::vector<Row> rows = {
      {"Match", {S("*"), S("ab")}, "(true, None)"},
      {"Match", {S("*"), S("a/b")}, "(false, None)"},
      {"Match", {S("*.TXT"), S("a.txt")}, "(false, None)"},
      {"Match", {S("[^a-c]"), S("d")}, "(true, None)"},
      {"Match",
       {S("a?c"), S("a\xC3\xA9"
                    "c")},
       "(true, None)"},
      {"Match", {S("\\*"), S("*")}, "(true, None)"},
      {"Match", {S("["), S("x")}, "(None, !invalid pattern: syntax error in pattern)"},
      // The name is decided by the first part, yet the malformed class after it still fails.
      {"Match", {S("x*["), S("abc")}, "(None, !invalid pattern: syntax error in pattern)"},
      {"Match", {S("a[]"), S("b")}, "(None, !invalid pattern: syntax error in pattern)"},
      {"Match", {S("a[b-"), S("a")}, "(None, !invalid pattern: syntax error in pattern)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(PathModuleTest, Misuse) {
  // Split fails with three slots, None twice and then the error, the same width as its success
  // tuple. Callers can unpack both alike.
  std::vector<Row> rows = {
      {"Join", {S("a")}, "(None, !path.Join requires at least two arguments)"},
      {"Join", {S("a"), I(1)}, "(None, !all arguments to path.Join must be strings)"},
      {"Dir", {}, "(None, !path.Dir requires exactly one argument (file path))"},
      {"Abs", {I(1)}, "(None, !argument to path.Abs must be string)"},
      {"Split", {I(1)}, "(None, None, !argument to path.Split must be string)"},
      {"Split", {}, "(None, None, !path.Split requires exactly one argument (file path))"},
      {"Rel", {S("a")}, "(None, !path.Rel requires exactly two arguments (basepath, targpath))"},
      {"Rel", {S("a"), I(2)}, "(None, !arguments to path.Rel must be strings)"},
      {"Match", {S("a")}, "(None, !path.Match requires exactly two arguments (pattern, name))"},
      {"Glob", {}, "(None, !path.Glob requires exactly one argument (pattern))"},
      {"Glob", {B(true)}, "(None, !argument to path.Glob must be string)"},
      {"SplitList", {}, "(None, !path.SplitList requires exactly one argument (path))"},
      {"VolumeName", {I(3)}, "(None, !argument to path.VolumeName must be string)"},
  };
  ExpectRows(rows, Call, Show);
}

// Gives the tests that need real files a suite of their own.
class PathGlobTest : public ScratchDir {};

TEST_F(PathGlobTest, OrderAndLevels) {
  // Files are made out of order, so a sorted result has to come from Glob.
  for (const char* f : {"b.txt", "a.txt", "C.txt", "note.md", "sub/z.txt", "sub/y.txt",
                        "sub2/x.txt", "sub/deep/w.txt"}) {
    Put(f);
  }
  std::vector<Row> rows = {
      {"Glob", {S("*.txt")}, "([\"C.txt\", \"a.txt\", \"b.txt\"], None)"},
      {"Glob", {S("sub/*.txt")}, "([\"sub/y.txt\", \"sub/z.txt\"], None)"},
      {"Glob", {S("sub*/*.txt")}, "([\"sub/y.txt\", \"sub/z.txt\", \"sub2/x.txt\"], None)"},
      {"Glob", {S("*/*/*.txt")}, "([\"sub/deep/w.txt\"], None)"},
      {"Glob", {S("note.md")}, "([\"note.md\"], None)"},
      {"Glob", {S("missing.md")}, "([], None)"},
      {"Glob", {S("nodir/*.txt")}, "([], None)"},
      {"Glob", {S("a.txt/*")}, "([], None)"},
      {"Glob", {S("sub/[")}, "(None, !invalid glob pattern: syntax error in pattern)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST_F(PathGlobTest, AbsResolvesAgainstWorkingDirectory) {
  // The result is cleaned after being joined to the working directory, which is dir() here.
  // Neither "x" nor "y" was created, so the path does not have to exist.
  EXPECT_EQ(Show(Call("Abs", {S("x/../y")})), "(\"" + dir() + "/y\", None)");
  EXPECT_EQ(Show(Call("Abs", {S("")})), "(\"" + dir() + "\", None)");
  // An absolute path is only cleaned, and the working directory plays no part.
  EXPECT_EQ(Show(Call("Abs", {S("/a/./b")})), "(\"/a/b\", None)");
}

}  // namespace
}  // namespace morvith::stdlib::modules::path
