// A program checked and compiled body by body, with long bodies read one statement at a time,
// gives the findings (text, position, order), the compile failure, the code and its positions,
// and the unused-import warnings that checking and compiling the whole tree gives.
#include "cli/body_by_body.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bytecode/disassembler.h"
#include "check/type_checker.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::cli {
namespace {

struct Outcome {
  std::vector<std::string> parseErrors;
  std::vector<std::string> findings;
  std::string compiled;  // the disassembly with every function's positions, or the failure
  std::vector<std::string> warnings;

  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << ::testing::PrintToString(o.parseErrors) << "\n"
      << ::testing::PrintToString(o.findings) << "\n"
      << o.compiled.substr(0, 2000) << "\n"
      << ::testing::PrintToString(o.warnings);
}

std::string describe(const check::TypeError& e) {
  return std::string(e.Position.Filename.view()) + ":" + std::to_string(e.Position.Line) + ":" +
         std::to_string(e.Position.Column) + " " + e.Message + " [" + e.Expected + "|" + e.Actual +
         "] {" + e.Suggestion + "}";
}

std::string positionsOf(const bytecode::CompiledFunction& fn) {
  std::string out;
  for (size_t i = 0; i < fn.sourceMap.size(); ++i) {
    bytecode::Position p = fn.sourceMap[i];
    out += std::to_string(p.Line) + ":" + std::to_string(p.Column) + " ";
  }
  return out;
}

void describeModule(std::expected<bytecode::BytecodeModule, std::string> module, Outcome& out) {
  if (!module) {
    out.compiled = "failure: " + module.error();
    return;
  }
  out.compiled = bytecode::DisassembleModule(*module);
  out.compiled += "\npositions: " + positionsOf(*module->MainFunction);
  for (const value::Value& c : module->Unit->Constants) {
    if (const auto* fn = c.as<bytecode::CompiledFunction>()) {
      out.compiled += "\n" + fn->name + ": " + positionsOf(*fn);
    }
  }
}

Outcome Whole(const std::string& source, const std::string& path) {
  Outcome out;
  syntax::Lexer lexer(source, syntax::InternFilename(path));
  syntax::Parser parser(lexer);
  auto program = parser.ParseProgram();
  out.parseErrors = parser.Errors();
  if (!out.parseErrors.empty()) return out;
  check::TypeChecker checker;
  checker.SetAsEntryScript();
  for (const auto& e : checker.CheckProgram(*program)) out.findings.push_back(describe(e));
  if (!out.findings.empty()) return out;
  auto compiler = bytecode::NewBytecodeCompiler();
  compiler->modulePath = path;
  describeModule(compiler->Compile(std::move(program)), out);
  out.warnings = compiler->UnusedImportWarnings();
  return out;
}

Outcome BodyByBody(const std::string& source, const std::string& path, int64_t streamed) {
  Outcome out;
  syntax::Lexer lexer(source, syntax::InternFilename(path));
  syntax::Parser parser(lexer);
  parser.DeferBodies();
  auto program = parser.ParseProgram();
  out.parseErrors = parser.Errors();
  if (!out.parseErrors.empty()) return out;
  CheckedProgram checked = CheckAndCompileBodies(*program, parser, path, streamed);
  for (const auto& e : checked.findings) out.findings.push_back(describe(e));
  if (!out.findings.empty()) return out;
  describeModule(checked.compiled ? checked.compiler->Finish(*program)
                                  : std::unexpected(checked.compiled.error()),
                 out);
  out.warnings = checked.compiler->UnusedImportWarnings();
  return out;
}

// Every body read one statement at a time, and no body so.
void ExpectSameAsWhole(const std::string& source, const std::string& path = "t.mrv") {
  Outcome whole = Whole(source, path);
  EXPECT_EQ(BodyByBody(source, path, 0), whole) << path;
  EXPECT_EQ(BodyByBody(source, path, INT64_MAX), whole) << path;
}

TEST(BodyByBodyTest, GoldenScriptsGiveTheSameOutcome) {
  // MORVITH_TEST_DATA is tests/unit/cli/data.
  const std::filesystem::path golden =
      std::filesystem::path(MORVITH_TEST_DATA).parent_path().parent_path().parent_path() / "golden";
  size_t scripts = 0;
  size_t compiled = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(golden)) {
    if (entry.path().extension() != ".mrv") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    ExpectSameAsWhole(text.str(), entry.path().string());
    ++scripts;
    if (Whole(text.str(), entry.path().string()).compiled.starts_with("==")) ++compiled;
  }
  // The comparison is only worth something if it saw the suite.
  EXPECT_GT(scripts, 100u);
  EXPECT_GT(compiled, 50u);
}

TEST(BodyByBodyTest, LongBodiesGiveTheSameOutcome) {
  const std::vector<std::string> cases = {
      // Nested functions used before they are declared, at several depths; a nested
      // function's own nested function; a method; the last line closes nested blocks.
      "package main\nimport \"fmt\"\nimport \"strings\"\n\nfunc main() {\n"
      "  fmt.Println(twice(3), later())\n  if true {\n    for i := 0; i < 2; i++ {\n"
      "      fmt.Println(deep(i))\n      func deep(n int) int { return n * 2 }\n    }\n  }\n"
      "  func twice(n int) int {\n    func inner(m int) int { return m }\n"
      "    return inner(n) * 2\n  }\n  switch 1 {\n  case 1:\n    func later() string "
      "{ return \"x\" }\n  }\n  if true { for j := 0; j < 1; j++ { fmt.Println(j) }}}\n"
      "type P struct { x int }\nfunc (p P) get() int {\n  y := p.x\n  return y\n}\n",
      // Findings that need the types of nested functions declared further down.
      "package main\nfunc main() {\n  var s string = twice(3)\n  if true {\n"
      "    var t int = later()\n  }\n  func twice(n int) int { return n * 2 }\n"
      "  if true {\n    func later() string { return \"x\" }\n  }\n}\n",
      // Type findings before and after a statement the compiler refuses, and a body whose
      // statements share lines.
      "package main\nfunc main() {\n  a := 1; b := a + \"s\"\n  defer 1\n  c := missing\n}\n",
      // A compile failure with no type finding: reported, and later statements still checked.
      "package main\nfunc f() {\n  x := 1\n  defer x\n  y := x + 1\n  return\n}\n"
      "func main() { f() }\n",
      // A type finding only after many clean statements; an import used only in a long body
      // and one used nowhere.
      "package main\nimport \"fmt\"\nimport \"math\"\nfunc main() {\n" + std::string(200, ' ') +
          "\n  x := 1\n  x = x + 1\n  fmt.Println(x)\n"
          "  var s string = x\n}\n",
      "package main\nimport \"fmt\"\nimport \"math\"\nfunc main() {\n  fmt.Println(1)\n}\n",
      // Functions with empty bodies, a one-line body, comments and blank lines around.
      "package main\nfunc e() {}\nfunc one() int { return 1 }\nfunc main() {\n  // only a "
      "comment\n\n  x := one()\n  /* block\n  comment */ e()\n  x++\n}\n",
  };
  for (const std::string& source : cases) ExpectSameAsWhole(source);
}

TEST(BodyByBodyTest, SyntaxErrorsInLongBodiesAreReportedAsBefore) {
  const std::vector<std::string> cases = {
      "package main\nfunc main() {\n  x := 1\n  y := (x +\n  z := 2\n}\n",
      "package main\nfunc main() {\n  if x { y := 1\n  w := 3\n",  // ends inside the body
      "package main\nfunc main() {\n  a := [1, 2\n}\nfunc g() { return ) }\n",
  };
  for (const std::string& source : cases) {
    Outcome whole = Whole(source, "t.mrv");
    EXPECT_FALSE(whole.parseErrors.empty()) << source;
    EXPECT_EQ(BodyByBody(source, "t.mrv", 0), whole) << source;
  }
}

}  // namespace
}  // namespace morvith::cli
