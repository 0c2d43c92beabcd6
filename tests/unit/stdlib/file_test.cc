/*
 * Checks the file module against real files in a scratch directory. One group of tests works on
 * handles, which Open returns and which ReadFrom, WriteTo, Seek and Close share along with their
 * offset. The other works on paths: whole-file reads and writes, copying, removal, temporary
 * names, listings and walks. Many tables depend on their order, since a row may use a file or an
 * offset that an earlier row left behind. The error texts include the system's own message for the
 * path that failed.
 */
#include "stdlib/modules/file/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "module_test_support.h"
#include "system_test_support.h"

namespace morvith::stdlib::modules::file {
namespace {

using namespace test_support;

Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

Value First(const Value& tuple) { return (*tuple.as<value::Tuple>())[0]; }

// The tests name files by relative paths such as "f", so they rely on the scratch directory being
// the current one while they run.
class FileHandleTest : public ScratchDir {
 protected:
  // Drops the error slot. If opening fails, the result is None, and the next call on it reports
  // that its argument is not a file handle.
  Value Open(std::string_view path, std::string_view mode) {
    return First(Call("Open", {S(path), S(mode)}));
  }
};

TEST_F(FileHandleTest, ModesAndMisuse) {
  Put("f", "abcd");
  // The number of arguments is checked before their kinds, so a lone I(1) gets the message about
  // two arguments. Modes "r" and "R" both open the file, and the handle prints the mode as it was
  // passed. Mode "c" insists on a new file and therefore fails on f, which exists.
  std::vector<Row> rows = {
      {"Open", {S("f")}, "(None, !file.Open requires exactly two arguments (path, mode))"},
      {"Open", {I(1)}, "(None, !file.Open requires exactly two arguments (path, mode))"},
      {"Open", {I(1), S("r")}, "(None, !arguments to file.Open must be (string, string))"},
      {"Open", {S("f"), S("")}, "(None, !unsupported mode: )"},
      {"Open", {S("f"), S("rb")}, "(None, !unsupported mode: rb)"},
      {"Open", {S("f"), S("X")}, "(None, !unsupported mode: X)"},
      {"Open",
       {S("missing"), S("r")},
       "(None, !failed to open file: open missing: no such file or directory)"},
      {"Open", {S("f"), S("c")}, "(None, !failed to open file: open f: file exists)"},
      {"Open", {S("f"), S("R")}, "([file path=f mode=R], None)"},
      {"Close", {}, "(None, !file.Close requires exactly one argument (handle))"},
      {"Close", {S("f")}, "(None, !argument to file.Close must be a file handle)"},
      {"ReadFrom", {S("f"), I(1)}, "(None, !first argument must be a file handle)"},
      {"ReadFrom", {S("f")}, "(None, !file.ReadFrom requires exactly two arguments (handle, n))"},
      {"Seek",
       {S("f"), I(0)},
       "(None, !file.Seek requires exactly three arguments (handle, offset, whence))"},
  };
  ExpectRows(rows, Call, Show);

  Value h = Open("f", "R");
  EXPECT_EQ(Show(Call("ReadFrom", {h, S("2")})), "(None, !second argument (n) must be int)");
  EXPECT_EQ(Show(Call("WriteTo", {h, I(2)})), "(None, !second argument (data) must be string)");
  EXPECT_EQ(Show(Call("Seek", {h, F(0), I(0)})), "(None, !offset and whence must be integers)");
  // The arguments are in order, so the call gets as far as the system, which refuses to write
  // through a descriptor opened for reading.
  EXPECT_EQ(Show(Call("WriteTo", {h, S("x")})),
            "(None, !failed to write: write f: bad file descriptor)");
  // Only 0, 1 and 2 (start, current position, end) are valid here, so 7 is refused by the system.
  EXPECT_EQ(Show(Call("Seek", {h, I(0), I(7)})),
            "(None, !failed to seek: seek f: invalid argument)");
  EXPECT_EQ(Show(Call("Close", {h})), "(None, None)");
  // Closed for every copy of the value, and still printable.
  Value copy = h;
  // A closed handle gets the same message as a value that was never a handle, so a script cannot
  // tell the two apart by the error.
  EXPECT_EQ(Show(Call("Close", {copy})), "(None, !argument to file.Close must be a file handle)");
  EXPECT_EQ(Show(Call("ReadFrom", {copy, I(1)})), "(None, !first argument must be a file handle)");
  EXPECT_EQ(Show(Call("WriteTo", {copy, S("x")})), "(None, !first argument must be a file handle)");
  EXPECT_EQ(Show(Call("Seek", {copy, I(0), I(0)})),
            "(None, !first argument must be a file handle)");
  EXPECT_EQ(copy.Inspect(), "[file path=f mode=R]");
  EXPECT_EQ(copy.Type(), "FILE_HANDLE");
}

TEST_F(FileHandleTest, ReadsWritesAndSeeks) {
  Put("f", "0123456789abcd");
  Value h = Open("f", "r");
  // The rows share one handle, so each starts at the offset the last one left. Seeking to the end
  // gives 14, the size; four back gives 10; a read of 10 then returns the 4 bytes that remain. The
  // next read with a positive count reports EOF, while a count of -1, meaning the rest, returns an
  // empty string at the same place. Reordering the rows changes the results.
  std::vector<Row> rows = {
      {"ReadFrom", {h, I(0)}, "(\"\", None)"},
      {"Seek", {h, I(0), I(2)}, "(14, None)"},
      {"Seek", {h, I(-4), I(1)}, "(10, None)"},
      {"ReadFrom", {h, I(10)}, "(\"abcd\", None)"},
      {"ReadFrom", {h, I(10)}, "(None, !failed to read: EOF)"},
      {"ReadFrom", {h, I(-1)}, "(\"\", None)"},
      {"Seek", {h, I(0), I(0)}, "(0, None)"},
      // A huge count reads what is there without reserving that much memory first.
      {"ReadFrom", {h, I(int64_t{1} << 62)}, "(\"0123456789abcd\", None)"},
      {"Seek", {h, I(3), I(0)}, "(3, None)"},
      {"ReadFrom", {h, I(-1)}, "(\"3456789abcd\", None)"},
  };
  ExpectRows(rows, Call, Show);

  // Append modes add at the end whatever the offset.
  Value a = Open("f", "a+");
  // The offset really is 0 now, yet the write below lands after the 14 existing bytes.
  EXPECT_EQ(Show(Call("Seek", {a, I(0), I(0)})), "(0, None)");
  EXPECT_EQ(Show(Call("WriteTo", {a, S("XY")})), "(2, None)");
  EXPECT_EQ(Get("f"), "0123456789abcdXY");
  Value w = Open("f", "w+");
  // Opening with "w+" already empties the file, before anything is written.
  EXPECT_EQ(Get("f"), "");
  EXPECT_EQ(Show(Call("WriteTo", {w, S("hello")})), "(5, None)");
  // After the write the offset is 5, so the handle has to be moved back before it can read: three
  // bytes from offset 1 of "hello" are "ell".
  EXPECT_EQ(Show(Call("Seek", {w, I(1), I(0)})), "(1, None)");
  EXPECT_EQ(Show(Call("ReadFrom", {w, I(3)})), "(\"ell\", None)");
  // Create-new mode: a fresh, write-only file with the usual permission.
  ::umask(022);
  // The umask set just above fixes which permission bits the system takes away, so the 0644
  // expected below does not depend on the environment of the test run.
  Value c = Open("new", "c");
  EXPECT_EQ(Show(Call("ReadFrom", {c, I(1)})),
            "(None, !failed to read: read new: bad file descriptor)");
  struct stat st {};
  // Asserted because st holds nothing of use if stat fails.
  ASSERT_EQ(::stat("new", &st), 0);
  // The mask leaves out the file type bits, which st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

class FilePathsTest : public ScratchDir {};

TEST_F(FilePathsTest, WholeFiles) {
  Put("crlf", "a\r\nb\n");
  Put("empty");
  Put("two-cr", "x\r\r\ny");
  // ReadLines splits at each "\n" and takes one "\r" off the end of a line, so "x\r" survives from
  // "x\r\r\n". Text that ends in a line break gives a last empty line, and an empty file gives one
  // empty line. WriteLines joins with "\n" and adds none at the end. It checks the elements before
  // it touches the file: after the row with I(1), out still reads "a\nb". Create empties a file
  // that exists, hence the size 0 for log.
  std::vector<Row> rows = {
      {"ReadLines", {S("crlf")}, "([\"a\", \"b\", \"\"], None)"},
      {"ReadLines", {S("empty")}, "([\"\"], None)"},
      {"ReadLines", {S("two-cr")}, "([\"x\\r\", \"y\"], None)"},
      {"ReadLines", {S(".")}, "(None, !failed to read file: read .: is a directory)"},
      {"WriteLines", {S("out"), A({S("a"), S("b")})}, "(None, None)"},
      {"Read", {S("out")}, "(\"a\\nb\", None)"},
      {"WriteLines", {S("out"), A({S("a"), I(1)})}, "(None, !lines[1] must be string)"},
      {"Read", {S("out")}, "(\"a\\nb\", None)"},
      {"WriteLines", {S("out"), A({})}, "(None, None)"},
      {"Read", {S("out")}, "(\"\", None)"},
      {"WriteLines",
       {S("out"), S("a")},
       "(None, !arguments to file.WriteLines must be (string, array))"},
      {"Append", {S("log"), S("1")}, "(None, None)"},
      {"Append", {S("log"), S("2")}, "(None, None)"},
      {"Read", {S("log")}, "(\"12\", None)"},
      {"Append",
       {S("nodir/log"), S("1")},
       "(None, !failed to open file for append: open nodir/log: no such file or directory)"},
      {"Write", {S("log"), S("new")}, "(None, None)"},
      {"Write", {S("."), S("x")}, "(None, !failed to write file: open .: is a directory)"},
      {"Create", {S("log")}, "(None, None)"},
      {"Size", {S("log")}, "(0, None)"},
      {"Touch", {S("touched")}, "(None, None)"},
      {"Touch",
       {S("nodir/t")},
       "(None, !failed to touch file: open nodir/t: no such file or directory)"},
      {"Move", {S("touched"), S("moved")}, "(None, None)"},
      {"Move",
       {S("touched"), S("x")},
       "(None, !failed to move file: rename touched x: no such file or directory)"},
  };
  ExpectRows(rows, Call, Show);
  // Looks at the disk itself, since the row only shows that Move reported no error.
  EXPECT_TRUE(std::filesystem::exists("moved"));
}

TEST_F(FilePathsTest, CopyNeverDestroysItsSource) {
  Put("src", "precious");
  // The symbolic and the hard link give the same file other names, so comparing paths would not
  // reveal it. Opening such a destination for writing would empty the source before it had been
  // read.
  std::filesystem::create_symlink("src", "alias");
  std::filesystem::create_hard_link("src", "hard");
  std::vector<Row> rows = {
      {"Copy", {S("src"), S("dst")}, "(None, None)"},
      {"Copy", {S("src"), S("src")}, "(None, !failed to copy file: src and src are the same file)"},
      {"Copy",
       {S("src"), S("alias")},
       "(None, !failed to copy file: src and alias are the same file)"},
      {"Copy",
       {S("hard"), S("src")},
       "(None, !failed to copy file: hard and src are the same file)"},
      {"Copy",
       {S("missing"), S("x")},
       "(None, !failed to open source file: open missing: no such file or directory)"},
      {"Copy",
       {S("src"), S("nodir/x")},
       "(None, !failed to create destination file: open nodir/x: no such file or directory)"},
      {"Copy",
       {S("src")},
       "(None, !file.Copy requires exactly two arguments (source, destination))"},
  };
  ExpectRows(rows, Call, Show);
  // Checked after the whole table, so it covers the refused copies as well as the one that worked.
  EXPECT_EQ(Get("src"), "precious");
  EXPECT_EQ(Get("dst"), "precious");
  // The old content is longer than the new, so a copy that did not cut the file first would leave
  // a tail behind.
  Put("dst", "a much longer old content");
  EXPECT_EQ(Show(Call("Copy", {S("src"), S("dst")})), "(None, None)");
  EXPECT_EQ(Get("dst"), "precious");
}

TEST_F(FilePathsTest, TestsAndRemovals) {
  Put("f", "12345");
  Put("full/x");
  std::filesystem::create_directory("empty");
  // On a missing path Exists and IsFile answer false, but IsDir and Size return an error. IsFile
  // means a regular file, so /dev/null is not one. Delete refuses a directory with content, Remove
  // takes an empty one, and RemoveAll takes a whole tree and also accepts a path that does not
  // exist. The IsEmpty rows have to stand before those that remove the same directories.
  std::vector<Row> rows = {
      {"Exists", {S("missing")}, "(false, None)"},
      {"IsFile", {S("missing")}, "(false, None)"},
      {"IsFile", {S("f")}, "(true, None)"},
      {"IsFile", {S("empty")}, "(false, None)"},
      {"IsFile", {S("/dev/null")}, "(false, None)"},
      {"IsDir",
       {S("missing")},
       "(None, !failed to get file info: stat missing: no such file or directory)"},
      {"Size",
       {S("missing")},
       "(None, !failed to get file info: stat missing: no such file or directory)"},
      {"Size", {S("f")}, "(5, None)"},
      {"IsDir", {S("empty")}, "(true, None)"},
      {"IsEmpty", {S("empty")}, "(true, None)"},
      {"IsEmpty", {S("full")}, "(false, None)"},
      {"IsEmpty", {S("f")}, "(None, !path is not a directory)"},
      {"IsEmpty",
       {S("missing")},
       "(None, !failed to stat path: stat missing: no such file or directory)"},
      {"Delete",
       {S("missing")},
       "(None, !failed to delete: remove missing: no such file or directory)"},
      {"Remove",
       {S("missing")},
       "(None, !failed to remove file: remove missing: no such file or directory)"},
      {"Delete", {S("full")}, "(None, !failed to delete: remove full: directory not empty)"},
      {"Remove", {S("empty")}, "(None, None)"},
      {"RemoveAll", {S("missing")}, "(None, None)"},
      {"RemoveAll", {S("full")}, "(None, None)"},
      {"CreateDirAll", {S("a/b/c")}, "(None, None)"},
      {"CreateDirAll", {S("a/b")}, "(None, None)"},
      {"CreateDirAll",
       {S("f/x")},
       "(None, !failed to create directories: mkdir f: not a directory)"},
      {"Chmod", {S("f"), I(0600)}, "(None, None)"},
      {"Chmod",
       {S("missing"), I(0600)},
       "(None, !failed to chmod: chmod missing: no such file or directory)"},
      {"Chmod", {S("f"), S("0600")}, "(None, !arguments to file.Chmod must be (string, int))"},
  };
  ExpectRows(rows, Call, Show);
  EXPECT_FALSE(std::filesystem::exists("full"));
}

TEST_F(FilePathsTest, TempNames) {
  // Inspect prints a string without quotes, so made is the bare path. An empty pattern falls back
  // to names that begin with "morvith-".
  std::string made = First(Call("TempFile", {S("")})).Inspect();
  EXPECT_TRUE(std::filesystem::path(made).filename().string().starts_with("morvith-")) << made;
  EXPECT_TRUE(std::filesystem::is_regular_file(made));
  std::filesystem::remove(made);
  // The varying part takes the place of the star, so what stands on either side of it is kept.
  std::string dir = First(Call("TempDir", {S("job-*-x")})).Inspect();
  std::string name = std::filesystem::path(dir).filename().string();
  EXPECT_TRUE(name.starts_with("job-") && name.ends_with("-x")) << dir;
  // An exact comparison: the owner has all rights, and the group and others have none.
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
  std::filesystem::remove(dir);
  // The pattern may only name the file, not choose a directory for it.
  EXPECT_EQ(Show(Call("TempFile", {S("a/b")})),
            "(None, !failed to create temp file: createtemp a/b: pattern contains path separator)");
  EXPECT_EQ(Show(Call("TempDir", {S("a/b")})),
            "(None, !failed to create temp dir: mkdirtemp a/b: pattern contains path separator)");
}

TEST_F(FilePathsTest, ListingsAndWalks) {
  Put("t/a", "1");
  Put("t/b/c", "22");
  Put("t/d");
  Put("t/.hidden");
  // The target of a link is resolved from the link's own directory, so "b" means t/b.
  std::filesystem::create_directory_symlink("b", "t/link");
  // The root is passed with a slash at its end. It is printed that way, but the entries below it
  // are "t/a" and not "t//a".
  std::string walk = Show(Call("Walk", {S("t/")}));
  // Root as passed first, then each subtree before the next sibling; links are not followed.
  for (const char* order :
       {"(\"t/\", true", "(\"t/.hidden\", false, 0", "(\"t/a\", false, 1", "(\"t/b\", true",
        "(\"t/b/c\", false, 2", "(\"t/d\", false, 0", "(\"t/link\", false"}) {
    size_t at = walk.find(order);
    ASSERT_NE(at, std::string::npos) << order << " in " << walk;
    // Cutting the text at each match makes the next search start there, so an entry that comes too
    // early is not found. Searching the full text each time would accept any order.
    walk = walk.substr(at);
  }
  // A file as root gives an entry for itself. Only the beginning is compared, because the rest of
  // the entry is not fixed by the test.
  EXPECT_TRUE(Show(Call("Walk", {S("t/a")})).starts_with("([(\"t/a\", false, 1, \""));
  EXPECT_EQ(Show(Call("Walk", {S("nope")})),
            "(None, !failed to walk: lstat nope: no such file or directory)");
  // List gives bare names in sorted order, hidden files and links included, and does not descend
  // into b.
  EXPECT_EQ(Show(Call("List", {S("t")})), "([\".hidden\", \"a\", \"b\", \"d\", \"link\"], None)");
  EXPECT_EQ(Show(Call("List", {S("t/a")})),
            "(None, !failed to read directory: open t/a: not a directory)");
  std::string rich = Show(Call("ListRich", {S("t")}));
  EXPECT_NE(rich.find("(\"b\", true, "), std::string::npos) << rich;
  // The link leads to a directory but is reported as false, so the entry describes the link and
  // not its target.
  EXPECT_NE(rich.find("(\"link\", false, "), std::string::npos) << rich;
  EXPECT_NE(rich.find("Z\")"), std::string::npos) << rich;
}

TEST_F(FilePathsTest, GetAllFiles) {
  for (const char* f : {"r/a.txt", "r/B.LOG", "r/c.md", "r/.h.txt", "r/sub/d.txt", "r/.git/e.txt",
                        "r/skip/f.txt", "r/sub/skip/g.txt"}) {
    Put(f);
  }
  // A bare name matches a directory at any depth: both r/skip and r/sub/skip are left out.
  Value ignore = A({S("skip")});
  // The type list is split at commas, spaces around an item are trimmed and the leading dot is
  // optional, so " txt, .LOG " means .txt and .LOG. Both "" and "*" accept every type. Without
  // getHidden, .h.txt and everything below .git are left out. Ignored directories can be given by
  // name, like ".git", or by path, like "r/sub". Results are sorted by bytes, so B.LOG comes
  // before a.txt.
  std::vector<Row> rows = {
      {"GetAllFiles",
       {S("r"), B(true), S(" txt, .LOG "), B(false)},
       "([\"r/B.LOG\", \"r/a.txt\", \"r/skip/f.txt\", \"r/sub/d.txt\", \"r/sub/skip/g.txt\"], "
       "None)"},
      {"GetAllFiles",
       {S("r"), B(false), S("*"), B(true)},
       "([\"r/.h.txt\", \"r/B.LOG\", \"r/a.txt\", \"r/c.md\"], None)"},
      {"GetAllFiles",
       {S("r"), B(true), S(""), B(false), ignore},
       "([\"r/B.LOG\", \"r/a.txt\", \"r/c.md\", \"r/sub/d.txt\"], None)"},
      {"GetAllFiles",
       {S("r"), B(true), S("txt"), B(true), A({S("r/sub"), S(".git")})},
       "([\"r/.h.txt\", \"r/a.txt\", \"r/skip/f.txt\"], None)"},
      {"GetAllFiles",
       {S("r/a.txt"), B(true), S(""), B(false)},
       "(None, !failed to read directory 'r/a.txt': open r/a.txt: not a directory)"},
      {"GetAllFiles",
       {S("r"), B(true), S("")},
       "(None, !file.GetAllFiles requires 4 or 5 arguments (path, recursive, fileType, getHidden[, "
       "ignoreDirectories]))"},
      {"GetAllFiles",
       {I(1), B(true), S(""), B(false)},
       "(None, !first argument (path) must be string)"},
      {"GetAllFiles",
       {S("r"), I(1), S(""), B(false)},
       "(None, !second argument (recursive) must be boolean)"},
      {"GetAllFiles",
       {S("r"), B(true), N, B(false)},
       "(None, !third argument (fileType) must be string)"},
      {"GetAllFiles",
       {S("r"), B(true), S(""), S("no")},
       "(None, !fourth argument (getHidden) must be boolean)"},
      {"GetAllFiles",
       {S("r"), B(true), S(""), B(false), S("skip")},
       "(None, !fifth argument (ignoreDirectories) must be array of strings)"},
      {"GetAllFiles",
       {S("r"), B(true), S(""), B(false), A({I(1)})},
       "(None, !ignoreDirectories must contain only strings)"},
  };
  ExpectRows(rows, Call, Show);
}

}  // namespace
}  // namespace morvith::stdlib::modules::file
