/*
 * Calls functions of the os module by name and checks both the returned tuple and the effect on
 * the real process, its environment, files and child programs. Most cases are table rows rendered
 * with Show, which quotes strings and puts "!" before an error. Rows run from top to bottom, and
 * in the file tests later rows rely on what earlier ones created or removed. Tests on environment
 * functions sit in a fixture that puts the variables back, and file tests use relative paths that
 * land in a scratch directory.
 */
#include "stdlib/modules/os/os.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "module_test_support.h"
#include "stdlib/modules/os/environment.h"
#include "system_test_support.h"

namespace morvith::stdlib::modules::os {
namespace {

using namespace test_support;

// Binds the os module so that the tables and the direct checks go through the same lookup.
Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Arguments are checked before anything is done. Exit, Exec and Shutdown therefore appear only
// with arguments they refuse, and the call returns an error tuple instead of acting.
TEST(OsModuleTest, Misuse) {
  // Types are matched strictly: Chmod refuses the float 1 instead of converting it. The position
  // in the Exec message counts from zero, so the integer in second place is reported as args[1].
  std::vector<Row> rows = {
      {"Args", {I(1)}, "(None, !os.Args requires no arguments)"},
      {"Getenv", {}, "(None, !os.Getenv requires exactly one argument (variable name))"},
      {"Getenv",
       {S("A"), S("B")},
       "(None, !os.Getenv requires exactly one argument (variable name))"},
      {"Getenv", {I(1)}, "(None, !argument to os.Getenv must be string)"},
      {"Setenv", {S("A"), I(1)}, "(None, !arguments to os.Setenv must be strings)"},
      {"Exit", {F(1.5)}, "(None, !argument to os.Exit must be int)"},
      {"Exit", {}, "(None, !os.Exit requires exactly one argument (status code))"},
      {"Exec",
       {S("true")},
       "(None, !os.Exec requires exactly two arguments (cmd string, args array))"},
      {"Exec", {S("true"), S("x")}, "(None, !arguments to os.Exec must be (string, array))"},
      {"Exec", {S("echo"), A({S("a"), I(2)})}, "(None, !os.Exec args[1] must be string)"},
      {"Stat", {}, "(None, !os.Stat requires exactly one argument (path))"},
      {"WriteFile", {S("a"), I(1)}, "(None, !arguments to os.WriteFile must be (string, string))"},
      {"Chmod", {S("a"), F(1)}, "(None, !arguments to os.Chmod must be (string, int))"},
      {"Chtimes",
       {S("a"), I(1)},
       "(None, !os.Chtimes requires exactly three arguments (name, atime, mtime))"},
      {"Type", {I(1)}, "(None, !os.Type requires no arguments)"},
      {"Arch", {S("x")}, "(None, !os.Arch requires no arguments)"},
      {"Shutdown",
       {I(1), I(2)},
       "(None, !os.Shutdown takes at most one argument (delay in seconds))"},
      {"Shutdown", {S("60")}, "(None, !argument to os.Shutdown must be integer (seconds))"},
      {"GetDeviceInfo",
       {},
       "(None, !os.GetDeviceInfo requires exactly one argument (device identifier))"},
      {"LookupGroup", {I(0)}, "(None, !argument to os.LookupGroup must be string)"},
      {"Clearenv", {S("x")}, "(None, !os.Clearenv requires no arguments)"},
  };
  ExpectRows(rows, Call, Show);
}

// Restores the environment a test changed.
class OsEnvTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the snapshot still holds the values from before the test.
  void SetUp() override { saved_ = Environ(); }
  void TearDown() override {
    // Clearing comes first because setting the saved entries alone would leave behind variables
    // that the test had added.
    ClearEnv();
    for (const std::string& e : saved_) {
      // Splits at the first '=' only, as a value may contain more of them: "A=b=c" gives the name
      // "A" and the value "b=c".
      size_t eq = e.find('=');
      (void)SetEnv(e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
    }
  }

 private:
  // Entries as "NAME=value" strings. They are owned copies, so they outlive the clearing of the
  // environment.
  std::vector<std::string> saved_;
};

TEST_F(OsEnvTest, SetReadRemove) {
  // Removes a value that may have been inherited, since the next check expects an empty one.
  // Getenv reports an unset variable as "" without an error, just like one set to "".
  Call("Unsetenv", {S("MORVITH_A")});
  EXPECT_EQ(Show(Call("Getenv", {S("MORVITH_A")})), "(\"\", None)");
  EXPECT_EQ(Show(Call("Setenv", {S("MORVITH_A"), S("1")})), "(None, None)");
  EXPECT_EQ(Show(Call("Getenv", {S("MORVITH_A")})), "(\"1\", None)");
  // The listing also holds inherited variables, so only this entry is searched for. The quotes on
  // both ends keep a longer value such as "MORVITH_A=10" from matching.
  EXPECT_NE(Show(Call("Environ", {})).find("\"MORVITH_A=1\""), std::string::npos);
  EXPECT_EQ(Show(Call("Unsetenv", {S("MORVITH_A")})), "(None, None)");
  // Removing a variable that is already gone succeeds.
  EXPECT_EQ(Show(Call("Unsetenv", {S("MORVITH_A")})), "(None, None)");
  EXPECT_EQ(Show(Call("Getenv", {S("MORVITH_A")})), "(\"\", None)");
  // An empty name, a '=' or a NUL byte makes a name invalid. The last one needs its length given,
  // because a view built from the plain literal would end at the NUL and be just "A".
  for (std::string_view bad :
       {std::string_view(""), std::string_view("A=B"), std::string_view("A\0B", 3)}) {
    EXPECT_EQ(Show(Call("Setenv", {S(bad), S("x")})),
              "(None, !failed to set environment variable: setenv: invalid argument)");
  }
  EXPECT_EQ(Show(Call("Setenv", {S("MORVITH_A"), S(std::string_view("x\0y", 3))})),
            "(None, !failed to set environment variable: setenv: invalid argument)");
  // Cut at the NUL, this name would read as PATH and a real variable would be removed, so the call
  // has to be refused.
  EXPECT_EQ(Show(Call("Unsetenv", {S(std::string_view("PATH\0X", 6))})),
            "(None, !failed to unset environment variable: unsetenv: invalid argument)");
}

TEST_F(OsEnvTest, ExpandEnv) {
  (void)SetEnv("A", "x");
  (void)UnsetEnv("Ab");
  (void)UnsetEnv("1");
  // An unbraced name runs as far as it can: "$Ab" asks for Ab, which is unset, while "${A}b" gives
  // "xb". A '$' with no name after it stays, "${}" vanishes, and an unclosed "${A" loses only the
  // "${". In "$1$A" the digit is a name by itself and expands to nothing, which leaves "x".
  std::vector<Row> rows = {
      {"ExpandEnv", {S("$A/b")}, "(\"x/b\", None)"},
      {"ExpandEnv", {S("${A}b")}, "(\"xb\", None)"},
      {"ExpandEnv", {S("$Ab")}, "(\"\", None)"},
      {"ExpandEnv", {S("a$")}, "(\"a$\", None)"},
      {"ExpandEnv", {S("$ b")}, "(\"$ b\", None)"},
      {"ExpandEnv", {S("${}c")}, "(\"c\", None)"},
      {"ExpandEnv", {S("${A")}, "(\"A\", None)"},
      {"ExpandEnv", {S("$1$A")}, "(\"x\", None)"},
      {"ExpandEnv", {S("${A}${A}")}, "(\"xx\", None)"},
  };
  ExpectRows(rows, Call, Show);
}

// This empties the environment of the whole test process, including PATH and HOME, until TearDown
// restores it. The missing HOME is what makes UserHomeDir fail.
TEST_F(OsEnvTest, ClearenvEmptiesEverything) {
  EXPECT_EQ(Show(Call("Clearenv", {})), "(None, None)");
  EXPECT_EQ(Show(Call("Environ", {})), "([], None)");
  EXPECT_EQ(Show(Call("UserHomeDir", {})),
            "(None, !failed to get user home directory: $HOME is not defined)");
}

TEST(OsModuleTest, ProcessQueries) {
  EXPECT_EQ(Show(Call("Getpid", {})), "(" + std::to_string(::getpid()) + ", None)");
  EXPECT_EQ(Show(Call("Getppid", {})), "(" + std::to_string(::getppid()) + ", None)");
  EXPECT_EQ(Show(Call("Type", {})), "(\"linux\", None)");
  std::string tmp = Show(Call("TempDir", {}));
  // The text is the printed tuple, so this prefix means an absolute path, and the next check finds
  // a slash just before the closing quote, as "/tmp/" would have.
  EXPECT_TRUE(tmp.starts_with("(\"/")) << tmp;
  EXPECT_EQ(tmp.find("/\""), std::string::npos) << tmp;
  auto root = Show(Call("LookupUser", {S("root")}));
  // Only the start is compared, because the full name and home directory of root differ between
  // machines.
  EXPECT_TRUE(root.starts_with("({uid: 0, gid: 0, username: root, name: ")) << root;
  EXPECT_NE(root.find(", homedir: /"), std::string::npos) << root;
  EXPECT_EQ(Show(Call("LookupUser", {S("no-such-user-here")})),
            "(None, !failed to lookup user: user: unknown user no-such-user-here)");
  EXPECT_EQ(Show(Call("LookupGroup", {S("root")})), "({gid: 0, name: root}, None)");
  EXPECT_EQ(Show(Call("LookupGroup", {S("no-such-group")})),
            "(None, !failed to lookup group: group: unknown group no-such-group)");
  // The identifier plays no part in the query and comes back as it was passed.
  Value id = S("disk-7");
  Value info = Call("GetDeviceInfo", {id});
  const auto* m = (*info.as<value::Tuple>())[0].as<value::Map>();
  // Stops here if slot 0 is not a map, as the lookups below go through this pointer.
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->FindString("id")->identical(id));
  EXPECT_EQ(m->FindString("type")->Inspect(), "Windows Device");
  EXPECT_TRUE(m->FindString("details")->isMap());
}

// Success returns the child's standard output. Failure returns the status and the trimmed standard
// error, and the "out" line printed before exit 1 does not appear. An empty standard error leaves
// the message ending in ": ".
TEST(OsModuleTest, Exec) {
  // No shell takes part unless a row names sh, so the quote characters reach echo as they are. A
  // bare program name is looked up in PATH, while one with a slash is started directly, and the
  // two fail with different messages.
  std::vector<Row> rows = {
      {"Exec", {S("echo"), A({S("a b"), S("\"c\"")})}, "(\"a b \\\"c\\\"\\n\", None)"},
      {"Exec", {S("sh"), A({S("-c"), S("exit 3")})}, "(None, !exec failed: exit status 3: )"},
      {"Exec",
       {S("sh"), A({S("-c"), S("echo out; echo '  bad news  ' >&2; exit 1")})},
       "(None, !exec failed: exit status 1: bad news)"},
      {"Exec",
       {S("no-such-program-here"), A({})},
       "(None, !exec failed: exec: \"no-such-program-here\": executable file not found in $PATH: "
       ")"},
      {"Exec",
       {S("./missing"), A({})},
       "(None, !exec failed: fork/exec ./missing: no such file or directory: )"},
      // The child's standard input is empty.
      {"Exec", {S("cat"), A({})}, "(\"\", None)"},
  };
  ExpectRows(rows, Call, Show);
}

// A separate class gives these tests their own suite name. Put, Get and dir() come from the base.
class OsFilesTest : public ScratchDir {};

TEST_F(OsFilesTest, DirectoriesAndRemoval) {
  Put("f", "x");
  Put("full/a/b", "x");
  // The order matters. The second Mkdir of "d" fails because the first one made it, the second
  // RemoveAll of "full" succeeds although nothing is left, and the last Rename fails because "f"
  // has become "g". MkdirAll on "f/g/h" names "f" in its error, the part that is a plain file.
  // RemoveAll accepts an empty path but refuses one that ends in a "." element.
  std::vector<Row> rows = {
      {"Mkdir", {S("d")}, "(None, None)"},
      {"Mkdir", {S("d")}, "(None, !failed to create directory: mkdir d: file exists)"},
      {"Mkdir",
       {S("no/d")},
       "(None, !failed to create directory: mkdir no/d: no such file or directory)"},
      {"MkdirAll", {S("d")}, "(None, None)"},
      {"MkdirAll", {S("d/e//f/")}, "(None, None)"},
      {"MkdirAll", {S("f/g/h")}, "(None, !failed to create directories: mkdir f: not a directory)"},
      {"Remove",
       {S("full")},
       "(None, !failed to remove file/directory: remove full: directory not empty)"},
      {"Remove",
       {S("nothing")},
       "(None, !failed to remove file/directory: remove nothing: no such file or directory)"},
      {"RemoveAll", {S("full")}, "(None, None)"},
      {"Exists", {S("full")}, "(false, None)"},
      {"RemoveAll", {S("full")}, "(None, None)"},
      {"RemoveAll", {S("")}, "(None, None)"},
      {"RemoveAll", {S(".")}, "(None, !failed to remove: RemoveAll .: invalid argument)"},
      {"RemoveAll", {S("d/.")}, "(None, !failed to remove: RemoveAll d/.: invalid argument)"},
      {"Rename", {S("f"), S("d")}, "(None, !failed to rename: rename f d: file exists)"},
      {"Rename", {S("f"), S("g")}, "(None, None)"},
      {"Rename",
       {S("f"), S("h")},
       "(None, !failed to rename: rename f h: no such file or directory)"},
  };
  ExpectRows(rows, Call, Show);
  // The rows saw only a success tuple, so this confirms that the doubled and trailing slashes led
  // to d/e/f.
  EXPECT_TRUE(std::filesystem::is_directory("d/e/f"));
  EXPECT_EQ(Get("g"), "x");
}

TEST_F(OsFilesTest, RemoveAllLeavesLinkTargets) {
  Put("keep/data", "x");
  Put("tree/sub/file", "y");
  // A relative link target is resolved from the directory that holds the link, so from tree/sub it
  // leads to the top-level "keep".
  std::filesystem::create_directory_symlink("../../keep", "tree/sub/link");
  EXPECT_EQ(Show(Call("RemoveAll", {S("tree/")})), "(None, None)");
  EXPECT_FALSE(std::filesystem::exists("tree"));
  // The link itself must be removed without going through it, or this file would be gone.
  EXPECT_EQ(Get("keep/data"), "x");
}

TEST_F(OsFilesTest, ReadWriteAndList) {
  Put("dir/b", "bb");
  Put("dir/a", "a");
  Put("dir/C");
  std::filesystem::create_directory("dir/sub");
  // "w" is written twice, and the second write replaces the content with four bytes, a size that
  // Stat reports further down. Carriage returns pass through unchanged. Exists answers false
  // without an error even for "w/x", where "w" is a file and not a directory.
  std::vector<Row> rows = {
      {"WriteFile", {S("w"), S("")}, "(None, None)"},
      {"ReadFile", {S("w")}, "(\"\", None)"},
      {"WriteFile", {S("w"), S("a\r\nb")}, "(None, None)"},
      {"ReadFile", {S("w")}, "(\"a\\r\\nb\", None)"},
      {"ReadFile", {S("dir")}, "(None, !failed to read file: read dir: is a directory)"},
      {"ReadFile",
       {S("nope")},
       "(None, !failed to read file: open nope: no such file or directory)"},
      {"WriteFile", {S("dir"), S("x")}, "(None, !failed to write file: open dir: is a directory)"},
      {"ReadDir", {S("w")}, "(None, !failed to read directory: open w: not a directory)"},
      {"ReadDir",
       {S("nope")},
       "(None, !failed to read directory: open nope: no such file or directory)"},
      {"Stat", {S("nope")}, "(None, !failed to stat: stat nope: no such file or directory)"},
      {"Exists", {S("")}, "(false, None)"},
      {"Exists", {S("w/x")}, "(false, None)"},
      {"Exists", {S("dir")}, "(true, None)"},
  };
  ExpectRows(rows, Call, Show);
  // Byte order of the names, upper case first; each entry has four elements.
  std::string listing = Show(Call("ReadDir", {S("dir")}));
  // The sizes 0, 1 and 2 match what was put into C, a and b. Each check stops before the time,
  // which changes from run to run, and the one for "sub" also before the size.
  EXPECT_TRUE(listing.starts_with("([(\"C\", false, 0, \"")) << listing;
  EXPECT_NE(listing.find("), (\"a\", false, 1, \""), std::string::npos) << listing;
  EXPECT_NE(listing.find("), (\"b\", false, 2, \""), std::string::npos) << listing;
  EXPECT_NE(listing.find("), (\"sub\", true, "), std::string::npos) << listing;
  // Sets the times to the start of 1970 so that the next Stat has a fixed answer. A write to "w"
  // between the two would change it.
  EXPECT_EQ(Show(Call("Chtimes", {S("w"), I(0), I(0)})), "(None, None)");
  EXPECT_EQ(Show(Call("Stat", {S("w")})), "(4, false, \"1970-01-01T00:00:00Z\", None)");
  EXPECT_EQ(Show(Call("Chmod", {S("w"), I(0640)})), "(None, None)");
  struct stat st {};
  ASSERT_EQ(::stat("w", &st), 0);
  // The mask drops the file type bits but keeps the set-id and sticky bits, so a stray one would
  // show.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(OsFilesTest, CreateTemp) {
  Value made = (*Call("CreateTemp", {S(""), S("log-*.txt")}).as<value::Tuple>())[0];
  ASSERT_TRUE(made.isString());
  std::string path(made.as<value::String>()->view());
  std::string name = std::filesystem::path(path).filename().string();
  EXPECT_TRUE(name.starts_with("log-") && name.ends_with(".txt")) << name;
  // "log-" and ".txt" make up 8 characters, so a longer name proves that something took the place
  // of the star.
  EXPECT_GT(name.size(), 8u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read or write the new file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  std::filesystem::remove(path);
  Value here = (*Call("CreateTemp", {S("."), S("x")}).as<value::Tuple>())[0];
  // A pattern without a star gets its varying part at the end, so the same pattern gives two
  // different names.
  Value again = (*Call("CreateTemp", {S("."), S("x")}).as<value::Tuple>())[0];
  EXPECT_TRUE(here.Inspect().starts_with("./x"));
  EXPECT_NE(here.Inspect(), again.Inspect());
  EXPECT_EQ(Show(Call("CreateTemp", {S("."), S("a/b")})),
            "(None, !failed to create temp file: createtemp a/b: pattern contains path separator)");
  std::string missing = Show(Call("CreateTemp", {S("nodir"), S("x")}));
  // The varying part of the name sits in the middle of the message, so only its two ends can be
  // compared.
  EXPECT_TRUE(missing.starts_with("(None, !failed to create temp file: open nodir/x")) << missing;
  EXPECT_TRUE(missing.ends_with(": no such file or directory)")) << missing;
}

TEST_F(OsFilesTest, ShutdownRunsTheSystemCommandByName) {
  // A stand-in shutdown that records its arguments; the real one is never reached.
  Put("bin/shutdown", "#!/bin/sh\necho \"$@\" >> \"${0%/*}/calls\"\nexit ${STUB_STATUS:-0}\n");
  std::filesystem::permissions("bin/shutdown", std::filesystem::perms::owner_all);
  // Kept for the last statement, which puts it back. The checks in this test are EXPECTs and do
  // not end it early, so that statement is reached after a mismatch too.
  std::string path = GetEnv("PATH");
  (void)SetEnv("PATH", dir() + "/bin");
  // Seconds are rounded up to whole minutes: 60 becomes +1 and 61 becomes +2. Zero, a negative
  // delay and no argument mean "now".
  for (Value delay : {I(0), I(-5), I(60), I(61)}) Call("Shutdown", {delay});
  Call("Shutdown", {});
  (void)SetEnv("STUB_STATUS", "1");
  EXPECT_EQ(Show(Call("Shutdown", {I(1)})), "(None, !failed to initiate shutdown: exit status 1)");
  (void)UnsetEnv("STUB_STATUS");
  // Six lines for six calls. The last is the call that failed, since the script records its
  // arguments before it exits, and its delay of 1 second is rounded up to +1.
  EXPECT_EQ(Get("bin/calls"), "-P now\n-P now\n-P +1\n-P +2\n-P now\n-P +1\n");
  (void)SetEnv("PATH", dir() + "/empty");
  EXPECT_EQ(Show(Call("Shutdown", {})),
            "(None, !failed to initiate shutdown: exec: \"shutdown\": executable file not found "
            "in $PATH)");
  (void)SetEnv("PATH", path);
}

}  // namespace
}  // namespace morvith::stdlib::modules::os
