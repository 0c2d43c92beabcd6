// Log records in both layouts, the shared logger's builtins, and rotating log files: rotation by
// size, pruning by count and age, compression, recovery from a failed rename, file modes and
// concurrent writers.
#include "stdlib/modules/log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "module_test_support.h"
#include "stdlib/modules/log/records.h"
#include "stdlib/modules/log/rotating_writer.h"
#include "unit/rerun_support.h"
#include "value/concurrency.h"

namespace morvith::stdlib::modules::log {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// Runs one log builtin by name. These calls act on the logger shared by the whole process, so what
// they change outlasts the test that makes them.
Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// A fresh directory under /tmp, removed with all its contents at the end of the scope. The tests
// declare it before the writers that use it, so the writers are destroyed first and the directory
// goes last.
class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the X's in place, so the template must be a writable array, not a pointer
    // to a literal. The result points into that array and is copied into path_ before the array
    // goes away.
    char tmpl[] = "/tmp/morvith-log-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  // Only joins the text and creates nothing. The name may hold a subdirectory, as in
  // "logs/app.log".
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Entry names, sorted.
  std::vector<std::string> Names() const {
    // The iterator promises no order, so the sort is what lets tests index the result: app.log
    // comes before app.log.2024 and the like. Subdirectories are not entered.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty string, so a missing log shows up as a text
// mismatch.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// gzread gives 0 at the end and -1 on an error. The loop stops on both, so damaged data yields
// only the part read up to then.
std::string Gunzip(const std::string& path) {
  gzFile gz = ::gzopen(path.c_str(), "rb");
  std::string out;
  char buf[4096];
  int n;
  while ((n = ::gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::gzclose(gz);
  return out;
}

// The seconds count in UTC and the offset of 3600 is added for display: 09:07:03 UTC prints as
// 10:07:03+01:00.
base::CivilTime Stamp() {
  // 5 March 2024, 09:07:03.123456789 at +01:00.
  return base::CivilFromUnix(1709629623, 123456789, 3600, "CET");
}

// Turns the script value into an AttrValue at once, the form in which FormatRecord takes
// attributes.
Attr At(std::string key, Value v) { return {std::move(key), AttrValue::From(v)}; }

TEST(LogRecordTest, TextLayout) {
  struct Case {
    std::string message;
    std::vector<Attr> attrs;
    std::string want;  // after "time=... level=INFO "
  };
  // Text is quoted when it is empty or holds a space, a quote, an equals sign, a line break or a
  // character that does not print, such as the no-break space. A backslash alone does not count,
  // so C:\dir stays bare, and so does café. An empty key with a null value is dropped, but with
  // the value 1 it prints as ""=1. The "b" literal stands apart because \xa0b would be read as one
  // escape.
  const Case cases[] = {
      {"hello world", {}, "msg=\"hello world\""},
      {"42", {}, "msg=42"},
      {"", {At("user", S("ann")), At("age", I(31))}, "msg=\"\" user=ann age=31"},
      {"x", {At("k", N), At("", N), At("", I(1))}, "msg=x k=<nil> \"\"=1"},
      {"line\nbreak\t\"q\"", {}, "msg=\"line\\nbreak\\t\\\"q\\\"\""},
      {"a=b",
       {At("path", S("C:\\dir")), At("f", F(1e6)), At("g", F(0.5)), At("b", B(true))},
       "msg=\"a=b\" path=C:\\dir f=1e+06 g=0.5 b=true"},
      {"caf\xc3\xa9",
       {At("nbsp", S("a\xc2\xa0"
                     "b")),
        At("bad", S("\xff"))},
       "msg=caf\xc3\xa9 nbsp=\"a\\u00a0b\" bad=\"\\xff\""},
      {"arr", {At("list", A({I(1), S("x")}))}, "msg=arr list=\"[1, x]\""},
  };
  for (const Case& c : cases) {
    // False picks the text layout, which cuts the time to milliseconds: .123456789 becomes .123.
    std::string record = FormatRecord(false, Stamp(), Level::kInfo, c.message, {}, c.attrs);
    EXPECT_EQ(record, "time=2024-03-05T10:07:03.123+01:00 level=INFO " + c.want + "\n");
  }
  // Persistent attributes come before the record's own.
  EXPECT_EQ(FormatRecord(false, base::CivilFromUnix(0, 0, 0, "UTC"), Level::kWarn, "m",
                         {At("service", S("api"))}, {At("k", I(1))}),
            "time=1970-01-01T00:00:00.000Z level=WARN msg=m service=api k=1\n");
}

TEST(LogRecordTest, JSONLayout) {
  // True picks the JSON layout. Unlike json.Marshal it leaves <, > and & as they are, though
  // U+2028 is still escaped. A NaN does not spoil the record: its value becomes a string starting
  // with !ERROR: and the other attributes follow as usual. The empty key with null is dropped here
  // too.
  std::string record = FormatRecord(
      true, Stamp(), Level::kError, "<b>&\"x\"\n\u2028", {At("service", S("api"))},
      {At("n", I(-3)), At("f", F(1e21)), At("small", F(1e-7)), At("plain", F(123456.5)),
       At("nan", F(std::nan(""))), At("null", N), At("t", B(false)), At("", N)});
  EXPECT_EQ(record,
            "{\"time\":\"2024-03-05T10:07:03.123456789+01:00\",\"level\":\"ERROR\","
            "\"msg\":\"<b>&\\\"x\\\"\\n\\u2028\",\"service\":\"api\",\"n\":-3,\"f\":1e+21,"
            "\"small\":1e-7,\"plain\":123456.5,\"nan\":\"!ERROR:json: unsupported value: NaN\","
            "\"null\":null,\"t\":false}\n");
  // With no nanoseconds the fraction vanishes altogether, where the text layout prints .000, and a
  // zero offset becomes Z in both.
  EXPECT_EQ(FormatRecord(true, base::CivilFromUnix(0, 0, 0, "UTC"), Level::kDebug, "m", {}, {}),
            "{\"time\":\"1970-01-01T00:00:00Z\",\"level\":\"DEBUG\",\"msg\":\"m\"}\n");
}

TEST(LogModuleTest, Misuse) {
  // /dev/null is a device, so making a directory of that name fails whatever rights the test runs
  // with. ConfigureRotation has one message for all wrong types; here the size is a string.
  std::vector<Row> rows = {
      {"Info", {}, "(None, !log.Info requires at least one argument)"},
      {"Error", {}, "(None, !log.Error requires at least one argument)"},
      {"Warn", {}, "(None, !log.Warn requires at least one argument)"},
      {"Debug", {}, "(None, !log.Debug requires at least one argument)"},
      {"SetLevel", {}, "(None, !log.SetLevel requires exactly one argument (level string))"},
      {"SetLevel", {I(1)}, "(None, !argument to log.SetLevel must be string)"},
      {"SetLevel",
       {S("verbose")},
       "(None, !invalid log level: verbose (use DEBUG, INFO, WARN, or ERROR))"},
      {"SetOutput", {}, "(None, !log.SetOutput requires exactly one argument (file path))"},
      {"SetOutput", {I(1)}, "(None, !argument to log.SetOutput must be string)"},
      {"SetOutput",
       {S("/dev/null/x.log")},
       "(None, !failed to setup rotating writer: mkdir /dev/null: not a directory)"},
      {"ConfigureRotation",
       {S("json")},
       "(None, !log.ConfigureRotation requires 6 arguments (format, path, maxSizeMB, "
       "maxBackups, maxAgeDays, compress))"},
      {"ConfigureRotation",
       {S("json"), S("x"), S("1"), I(1), I(1), B(true)},
       "(None, !invalid argument types to log.ConfigureRotation)"},
      {"With", {S("k")}, "(None, !log.With requires exactly two arguments (key, value))"},
      {"With", {I(1), I(2)}, "(None, !first argument to log.With must be string)"},
  };
  ExpectRows(rows, Call, Show);
}

// The whole module path into a file: levels, attributes, layouts and the replaced file closed.
// The shared logger keeps its attributes and output for the life of the process, so the test
// runs in a process of its own: neither the tests before it nor those after see its logger.
TEST(LogModuleTest, SharedLoggerToFiles) {
  // The first run only starts a second one of this test and returns. In that one InRerun is true
  // and the body below is carried out.
  if (!morvith::test_support::InRerun()) {
    morvith::test_support::RerunThisTest();
    return;
  }
  TempDir dir;
  // The logs directory does not exist yet, so SetOutput has to create it.
  std::string first = dir / "logs/first.log", second = dir / "second.log";
  EXPECT_EQ(Show(Call("SetOutput", {S(first)})), "(None, None)");
  // An even number of arguments with strings in the key places becomes attributes under an empty
  // message. The next two calls fall back to a message joined by spaces: one has three arguments,
  // the other an integer where a key should be.
  EXPECT_EQ(Show(Call("Info", {S("user"), S("ann"), S("age"), I(31)})), "(None, None)");
  Call("Info", {S("user"), S("ann"), S("extra")});
  Call("Info", {I(1), I(2)});
  Call("Debug", {S("hidden")});
  Call("SetLevel", {S("debug")});
  Call("Debug", {S("shown")});
  // Level names are accepted in any of the cases used here, and "Warning" means WARN, so the Info
  // call after it must leave no trace.
  Call("SetLevel", {S("Warning")});
  Call("Info", {S("hidden")});
  Call("Warn", {S("warned")});
  Call("SetLevel", {S("verbose")});  // refused: the level stays WARN
  Call("Info", {S("hidden")});
  Call("SetLevel", {S("INFO")});
  // The attribute stays with the logger and is written before a record's own, so the next line
  // reads service=api k=<nil>.
  Call("With", {S("service"), S("api")});
  Call("Info", {S("k"), N});
  EXPECT_EQ(Show(Call("ConfigureRotation", {S("JSON"), S(second), I(1), I(2), I(3), B(false)})),
            "(None, None)");
  // The attribute set before the change of output is still there, and the same key set again is
  // added, not replaced. The record must therefore carry service twice, api and then web.
  Call("With", {S("service"), S("web")});
  Call("Error", {S("boom")});

  std::string text = ReadAll(first);
  std::vector<std::string> lines;
  std::stringstream ss(text);
  // Drops everything before the level, since the time at the start of each line comes from the
  // real clock.
  for (std::string line; std::getline(ss, line);)
    lines.push_back(line.substr(line.find(" level=")));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       " level=INFO msg=\"\" user=ann age=31",
                       " level=INFO msg=\"user ann extra\"",
                       " level=INFO msg=\"1 2\"",
                       " level=DEBUG msg=shown",
                       " level=WARN msg=warned",
                       " level=INFO msg=\"\" service=api k=<nil>",
                   }));
  // Only the part from the level on is compared, again because of the time. The closing brace in
  // the pattern shows that nothing follows the second service.
  std::string json = ReadAll(second);
  EXPECT_NE(
      json.find("\"level\":\"ERROR\",\"msg\":\"boom\",\"service\":\"api\",\"service\":\"web\"}"),
      std::string::npos)
      << json;
  // The first file's writer was replaced and nothing uses it any more: it is closed.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    // Each entry is a link to what a descriptor has open. A descriptor may be gone by the time its
    // link is read, and the form with an error code then gives an empty path instead of throwing.
    std::error_code ec;
    EXPECT_NE(fs::read_symlink(fd.path(), ec).string(), first);
  }
}

TEST(RotatingWriterTest, RotatesBySizeAndKeepsRecordsWhole) {
  TempDir dir;
  std::string path = dir / "app.log";
  { std::ofstream(path) << std::string(300, 'o'); }  // an old, already too large file
  // After the path come the size limit in bytes, the number of copies to keep, their greatest age
  // in days and whether to compress. A 0 switches that limit off, so nothing is pruned here.
  auto w = RotatingWriter::Open(path, 256, 0, 0, false);
  ASSERT_TRUE(w);
  (*w)->Write("first\n");  // rotates the old file away first
  std::vector<std::string> names = dir.Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "app.log");
  EXPECT_TRUE(names[1].starts_with("app.log.")) << names[1];
  // The digits of the stamp come from the clock, so only their number is checked, against a sample
  // name.
  EXPECT_EQ(names[1].size(), std::string("app.log.20240305-090703").size());
  EXPECT_EQ(ReadAll(dir / names[1]), std::string(300, 'o'));
  // A record larger than the limit lands whole in a fresh file; the next one rotates again.
  std::string big(1000, 'b');
  (*w)->Write(big);
  (*w)->Write("after\n");
  // The 300 old bytes moved aside for "first", the 6 bytes of "first" for the big record, and the
  // big record for this one. That makes three copies beside the live file.
  EXPECT_EQ(ReadAll(path), "after\n");
  // The bar marks where each file ends. Finding all 1000 b's directly before one shows that the
  // record was not split over two files.
  std::string all;
  for (const std::string& n : dir.Names()) all += ReadAll(dir / n) + "|";
  EXPECT_NE(all.find(big + "|"), std::string::npos);
  EXPECT_NE(all.find("first\n|"), std::string::npos);
  // Rotations within one second take names of their own.
  EXPECT_EQ(dir.Names().size(), 4u);
}

TEST(RotatingWriterTest, NoLimitMeansNoRotation) {
  TempDir dir;
  auto w = RotatingWriter::Open(dir / "a.log", 0, 1, 1, true);
  ASSERT_TRUE(w);
  // 10000 bytes go into one file. The limits on copies and age and the compression are set but
  // have nothing to act on without a rotation.
  for (int i = 0; i < 100; ++i) (*w)->Write(std::string(100, 'x'));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.log"});
}

// Pruning counts only rotated copies: other files beside the log are never removed.
TEST(RotatingWriterTest, CleanupKeepsNewestCopiesAndForeignFiles) {
  TempDir dir;
  std::string path = dir / "app.log";
  // The names a rotated copy can have: plain, compressed, and numbered.
  const char* old[] = {"app.log.20200101-000000", "app.log.20200102-000000.gz",
                       "app.log.20200103-000000.1", "app.log.20200104-000000"};
  // Counts down in days, giving the four copies ages of 40, 30, 20 and 10.
  int age = 40;
  for (const char* name : old) {
    // The stream is a temporary and closes at the end of this statement, before the time is set
    // back. A write after that would make the file look new again.
    std::ofstream(dir / name) << "old";
    struct timespec times[2] = {{::time(nullptr) - age * 86400, 0},
                                {::time(nullptr) - age * 86400, 0}};
    ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
    age -= 10;  // later names are younger
  }
  // Near misses that must survive: no stamp, only a year, a longer name with the same beginning,
  // and a proper copy that belongs to another log.
  for (const char* keep :
       {"app.log.bak", "app.log.2020", "app.logger", "other.log.20200101-000000"})
    std::ofstream(dir / keep) << "keep";
  // A limit of 10 bytes and two copies, with no limit on age. The second write would bring the
  // file to 11 bytes and so rotates, which starts the pruning.
  auto w = RotatingWriter::Open(path, 10, 2, 0, false);
  ASSERT_TRUE(w);
  (*w)->Write("0123456789");
  (*w)->Write("x");  // rotation: the new copy and the youngest old one remain
  std::vector<std::string> names = dir.Names();
  std::set<std::string> got(names.begin(), names.end());
  EXPECT_TRUE(got.count("app.log.20200104-000000"));
  for (const char* gone :
       {"app.log.20200101-000000", "app.log.20200102-000000.gz", "app.log.20200103-000000.1"})
    EXPECT_FALSE(got.count(gone)) << gone;
  for (const char* keep :
       {"app.log.bak", "app.log.2020", "app.logger", "other.log.20200101-000000"})
    EXPECT_TRUE(got.count(keep)) << keep;
  // The 2 stands for the live file and the copy just made, the 1 for the old copy of 4 January and
  // the 4 for the foreign files, so 7 in all.
  EXPECT_EQ(got.size(), 2u + 1u + 4u);  // live, two copies, four foreign files

  // By age: a copy modified two days ago goes with a one-day limit.
  TempDir aged;
  std::ofstream(aged / "a.log.20200101-000000") << "old";
  struct timespec two[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
  ::utimensat(AT_FDCWD, (aged / "a.log.20200101-000000").c_str(), two, 0);
  // With the count limit off, only the age can remove the old copy. Two records of two bytes
  // against a limit of one byte force the rotation.
  auto w2 = RotatingWriter::Open(aged / "a.log", 1, 0, 1, false);
  (*w2)->Write("ab");
  (*w2)->Write("cd");
  for (const std::string& n : aged.Names()) EXPECT_NE(n, "a.log.20200101-000000");
}

TEST(RotatingWriterTest, CompressedCopiesAndFileModes) {
  TempDir dir;
  // With an empty mask the files get exactly the modes asked for; a usual mask of 022 would make
  // 0666 look like 0644. The mask belongs to the whole process, so it is put back, but only after
  // the wait, as the compressed file is made under it too.
  mode_t saved = ::umask(0);
  // The first record is exactly 20 bytes and fits the limit. The second would make it 34, so the
  // first is moved aside and compressed.
  auto w = RotatingWriter::Open(dir / "logs/app.log", 20, 0, 0, true);
  ASSERT_TRUE(w);
  (*w)->Write("first record 123456\n");
  (*w)->Write("second record\n");
  // Compression may still be running when Write returns, so the directory is looked at only after
  // this wait.
  RotatingWriter::WaitForCompressions();
  ::umask(saved);
  struct stat st;
  ASSERT_EQ(::stat((dir / "logs").c_str(), &st), 0);
  // The mask drops the file type bits that stat puts in the same field.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::vector<std::string> gz;
  // Covers both the live log and the compressed copy, which must have the same mode.
  for (const auto& e : fs::directory_iterator(dir / "logs")) {
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << e.path();
    if (e.path().extension() == ".gz") gz.push_back(e.path());
  }
  ASSERT_EQ(gz.size(), 1u);
  EXPECT_EQ(Gunzip(gz[0]), "first record 123456\n");
  // gzread passes data that is not compressed through unchanged, so Gunzip alone would accept a
  // plain file. The gzip tool checks the format itself.
  EXPECT_EQ(std::system(("gzip -t " + gz[0]).c_str()), 0);
  EXPECT_EQ(ReadAll(dir / "logs/app.log"), "second record\n");
}

// When the live file cannot be moved aside, records keep going to it instead of being lost.
TEST(RotatingWriterTest, FailedRenameKeepsWriting) {
  TempDir dir;
  std::string path = dir / "app.log";
  // With a limit of 10, each later write asks for a rotation: 10 + 5 bytes, then 5 + 12.
  auto w = RotatingWriter::Open(path, 10, 0, 0, false);
  ASSERT_TRUE(w);
  (*w)->Write("0123456789");
  fs::remove(path);  // the rename at the next rotation fails: no such file
  (*w)->Write("kept\n");
  // The text is found under the path, so the writer opened a new file there instead of going on
  // with the deleted one.
  EXPECT_EQ(ReadAll(path), "kept\n");
  (*w)->Write("next record\n");  // over the limit again: this rotation succeeds
  EXPECT_EQ(ReadAll(path), "next record\n");
  // The live file and the copy holding "kept". The first ten bytes went with the deleted file.
  EXPECT_EQ(dir.Names().size(), 2u);
}

TEST(RotatingWriterTest, ConcurrentWritersLoseNothingThread) {
  value::BeginConcurrentUse();
  TempDir dir;
  auto w = RotatingWriter::Open(dir / "app.log", 256, 0, 0, true);
  ASSERT_TRUE(w);
  // 2000 records of 11 to 13 bytes with their newline. At 256 bytes a file takes about twenty, so
  // the threads run through some hundred rotations.
  constexpr int kThreads = 4, kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The number t is copied because the loop changes it while threads run. The rest is captured
    // by reference, which holds because all threads are joined before the scope ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i)
        (*w)->Write("record " + std::to_string(t) + "-" + std::to_string(i) + "\n");
    });
  }
  for (auto& th : threads) th.join();
  // Must follow the joins: once no thread writes, no new compression can start, and each copy is
  // read in its finished form.
  RotatingWriter::WaitForCompressions();
  // A multiset keeps duplicates, so a record found twice, for example in a copy and in its
  // compressed form, is counted twice.
  std::multiset<std::string> seen;
  for (const std::string& name : dir.Names()) {
    std::string content = name.ends_with(".gz") ? Gunzip(dir / name) : ReadAll(dir / name);
    std::stringstream ss(content);
    for (std::string line; std::getline(ss, line);) seen.insert(line);
  }
  // The total and the single counts work together: 2000 lines, each expected text exactly once,
  // leave no room for a lost, doubled or torn record.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRecords; ++i)
      EXPECT_EQ(seen.count("record " + std::to_string(t) + "-" + std::to_string(i)), 1u);
}

}  // namespace
}  // namespace morvith::stdlib::modules::log
