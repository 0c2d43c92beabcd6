// Local packages: loading files and directories, exports and their shared state, the import
// chain's cycle guard and every load error, through scripts in a temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bytecode/compiler.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "vm/virtual_machine.h"

namespace morvith::vm {
namespace {

namespace fs = std::filesystem;

// Loads small packages from a temporary directory that each test gets for itself, and checks the
// result or the complete error text. A test writes its package files with Write and then calls
// Run, which writes a main file next to them, parses and compiles it, and loads and runs it on a
// new machine. Files stay in place between Runs of one test, while the state of packages starts
// afresh each time. The last machine is kept so that a test can inspect its globals afterwards.
class PackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/morvith-packages-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates missing parent directories and replaces an existing file. The temporary stream is
  // closed at the end of its statement, so the text is on disk before Run starts.
  void Write(const std::string& rel, const std::string& text) {
    fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  // Runs main.mrv of the directory: main's result printed, or the load or run error.
  std::string Run(const std::string& main) {
    Write("main.mrv", "package main\n" + main);
    std::string path = dir_ + "/main.mrv";
    // The lexer reads the same text from memory; the path gives error positions their file name.
    syntax::Lexer lexer("package main\n" + main, path);
    syntax::Parser parser(lexer);
    auto program = parser.ParseProgram();
    // Each stage before the run puts its own prefix on the error, so an expected text also fixes
    // the stage that failed. Run errors are returned without one.
    if (!parser.Errors().empty()) return "parse: " + parser.Errors().front();
    auto compiler = bytecode::NewBytecodeCompiler();
    auto module = compiler->Compile(*program);
    if (!module) return "compile: " + module.error();
    vm_ = NewVirtualMachine();
    if (auto r = vm_->LoadModule(*module, path); !r) return "load: " + r.error();
    auto r = vm_->Run();
    if (!r) return r.error();
    return r->Inspect();
  }

  // Has no trailing slash; expected error texts are put together from it.
  std::string dir_;
  std::unique_ptr<VirtualMachine> vm_;
};

TEST_F(PackagesTest, FilesOfADirectoryShareTheirGlobals) {
  // b.mrv is written first, yet its last line needs the Order that a.mrv declares. The result "ab"
  // shows that the files run in name order.
  Write("counter/b.mrv", "package counter\nfunc Get() { return count }\nOrder = Order + \"b\"\n");
  Write("counter/a.mrv",
        "package counter\nvar count = 0\nvar Order = \"a\"\nfunc Inc() { count = count + 1 }\n");
  Write("counter/notes.txt", "not code");
  // If subdirectories were read as part of the package, the name "other" would clash with
  // "counter" and the load would fail.
  Write("counter/sub/c.mrv", "package other\n");
  // The bare Inc() and c.Inc() raise the same count, so both ways of reading it give 2.
  EXPECT_EQ(Run("import \"./counter\" as c\nfunc main() { Inc()\n c.Inc()\n"
                " return [c.Get(), Get(), c.Order] }"),
            "[2, 2, ab]");
}

TEST_F(PackagesTest, ExportsAndTheirBindings) {
  Write("geo.mrv",
        "package geo\nvar Pi = 3.5\nvar hidden = 1\nfunc Area(r) { return Pi * r * r }\n"
        "func area(r) { return 0 }\nfunc Scale(a, b = 10) { return a * b }\n"
        "func Div(x) { return 1 / x }\n");
  // Capitalized names are bound both with the alias and bare. Area(2) is 3.5 * 2 * 2 = 14,
  // Scale(2) uses the default 10, and Scale(2, 3, 4) ignores the extra argument and gives 6. The
  // alias itself is a marker string.
  EXPECT_EQ(Run("import \"./geo\" as g\nfunc main() { return [g, g.Pi, Pi, g.Area(2), Area(1), "
                "Scale(2), Scale(2, 3, 4)] }"),
            "[__MODULE__:g, 3.5, 3.5, 14, 3.5, 20, 6]");
  auto area = vm_->GetGlobal("g.Area");
  ASSERT_TRUE(area);
  // The description uses the package's own name geo, not the alias g.
  EXPECT_EQ(area->as<value::BuiltinFunction>()->Doc(), "Morvith package function geo.Area");
  EXPECT_FALSE(vm_->GetGlobal("g.area"));
  EXPECT_FALSE(vm_->GetGlobal("hidden"));
  // The error is placed at the call in main.mrv; the division inside geo.mrv adds its message but
  // no position.
  EXPECT_EQ(Run("import \"./geo\" as g\nfunc main() { return g.Div(0) }"),
            "error in main(): runtime error at " + dir_ +
                "/main.mrv:3:27: builtin function error: instruction execution failed: division "
                "by zero");
}

TEST_F(PackagesTest, InitFunctionsRunAfterTheTopLevel) {
  Write("p/p.mrv",
        "package p\nvar State = \"top\"\nvar Seen = \"\"\n"
        "func init() { Seen = State\n State = \"init\" }\nfunc Get() { return State }\n");
  // Seen holds "top", so the variables were set before init ran, and main sees the "init" that it
  // stored.
  EXPECT_EQ(Run("import \"./p\"\nfunc main() { return [Seen, Get()] }"), "[top, init]");
  Write("q/q.mrv", "package q\nfunc init() { var x = 1 / 0 }\n");
  // A failing init stops the import, so this is a load error and main does not run.
  std::string err = Run("import \"./q\"\nfunc main() { return 1 }");
  EXPECT_EQ(err,
            "load: failed to load module ./q: failed to load package ./q: error in package "
            "init(): runtime error at " +
                dir_ + "/q/q.mrv:2:25: division by zero");
}

TEST_F(PackagesTest, CyclesAreFoundByResolvedPath) {
  Write("a/a.mrv", "package a\nimport \"../b\"\nvar A = 1\n");
  Write("b/b.mrv", "package b\nimport \"../a\"\nvar B = 1\n");
  // "./a" and "../a" are different spellings of one directory, so comparing the import text would
  // miss this cycle. The chain in the message still shows the paths as written.
  EXPECT_EQ(Run("import \"./a\"\nfunc main() { return 1 }"),
            "load: failed to load module ./a: failed to load package ./a: failed to load '" + dir_ +
                "/a/a.mrv': failed to load module ../b: failed to load package ../b: failed to "
                "load '" +
                dir_ +
                "/b/b.mrv': failed to load module ../a: CIRCULAR IMPORT ERROR: "
                "./a -> ../b -> ../a");
  // lib/lib is another package than lib, though both are imported as "./lib".
  Write("lib/x.mrv", "package lib\nimport \"./lib\" as inner\nvar X = inner.Y + 1\n");
  Write("lib/lib/y.mrv", "package inner\nvar Y = 41\n");
  // The inner "./lib" is resolved from the directory of the importing file, so it means lib/lib,
  // and X is 41 + 1.
  EXPECT_EQ(Run("import \"./lib\"\nfunc main() { return X }"), "42");
  // A package spelled with its extension is still the same package.
  Write("x.mrv", "package x\nimport \"./x.mrv\"\n");
  std::string err = Run("import \"./x\"\nfunc main() { return 1 }");
  EXPECT_TRUE(err.ends_with(": CIRCULAR IMPORT ERROR: ./x -> ./x.mrv")) << err;
}

TEST_F(PackagesTest, DeepImportChainsAreRefused) {
  for (int i = 0; i < 210; ++i) {
    Write("p" + std::to_string(i) + "/x.mrv",
          "package p\nimport \"../p" + std::to_string(i + 1) + "\"\nvar V = 1\n");
  }
  // Ends the chain with a package that imports nothing, so the nesting limit is the only obstacle
  // to loading it.
  Write("p210/x.mrv", "package p\nvar V = 1\n");
  // p0 to p199 fill the 200 levels, so p200 is the first one refused. Every level wraps the
  // message again, which is why just its end is compared, and just its end printed on failure.
  std::string err = Run("import \"./p0\"\nfunc main() { return 1 }");
  EXPECT_TRUE(err.ends_with("failed to load module ../p200: import nesting exceeds 200 levels"))
      << err.substr(err.size() > 200 ? err.size() - 200 : 0);
}

TEST_F(PackagesTest, LoadErrors) {
  Write("notes.txt", "x");
  Write("empty/readme.md", "x");
  Write("bad.mrv", "package bad\nvar = \n");
  Write("geo/a.mrv", "package geo\nvar First = 1\n");
  Write("geo/b.mrv", "package geom\n");
  struct Row {
    std::string import;
    std::string cause;
  };
  // Names without a leading "./" are not looked up in the directory, not even an absolute path.
  // For "./missing" the path with .mrv added is tried as well, but "./gone.mrv" already has the
  // extension and is tried once. In geo the first file sets the expected package name and b.mrv
  // breaks it.
  std::vector<Row> rows = {
      {"nosuch", "module not found: nosuch"},
      {"util", "module not found: util"},
      {"/abs/util", "module not found: /abs/util"},
      {"./missing", "failed to load package ./missing: failed to read package path '" + dir_ +
                        "/missing': stat " + dir_ +
                        "/missing: no such file or directory (also tried '" + dir_ +
                        "/missing.mrv')"},
      {"./gone.mrv", "failed to load package ./gone.mrv: failed to read package path '" + dir_ +
                         "/gone.mrv': stat " + dir_ + "/gone.mrv: no such file or directory"},
      {"./notes.txt", "failed to load package ./notes.txt: '" + dir_ +
                          "/notes.txt' is not a .mrv file or directory"},
      {"./empty", "failed to load package ./empty: no .mrv files found in package directory '" +
                      dir_ + "/empty'"},
      {"./geo", "failed to load package ./geo: mismatched package names in '" + dir_ +
                    "/geo/b.mrv' (have 'geom', expected 'geo')"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.import);
    EXPECT_EQ(Run("import \"" + row.import + "\"\nfunc main() { return 1 }"),
              "load: failed to load module " + row.import + ": " + row.cause);
  }
  std::string parse = Run("import \"./bad\"\nfunc main() { return 1 }");
  // Only the beginning is compared, because the parser's own message follows it.
  EXPECT_TRUE(
      parse.starts_with("load: failed to load module ./bad: failed to load package ./bad: "
                        "parse errors in '" +
                        dir_ + "/bad.mrv': "))
      << parse;
}

TEST_F(PackagesTest, PackageFunctionsCalledFromConcurrentTasks) {
  Write("acc/acc.mrv",
        "package acc\nvar total = {}\nfunc Put(k) { total[k] = k }\n"
        "func Size() { return len(total) }\n");
  // The four tasks use bases 0, 1000, 2000 and 3000 with 100 keys each, so no keys coincide and a
  // lost store would leave fewer than 400. awaitAll has to come before Size(), or the count could
  // be taken while tasks are still storing.
  EXPECT_EQ(
      Run("import \"./acc\"\nfunc fill(b) { for i in range(100) { Put(b + i) } }\n"
          "func main() { var g = newGroup()\n for t in range(4) { g.add(do fill(t * 1000)) }\n"
          " g.awaitAll()\n return Size() }"),
      "400");
}

}  // namespace
}  // namespace morvith::vm
