// The module record, compiled-function records, captures, scopes and import bookkeeping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "term/styles.h"
#include "unit/bytecode/compile_helper.h"

namespace morvith::bytecode {

// Reaches the compiler's scope and loop bookkeeping, which no source text can misuse.
class CompilerTestPeer {
 public:
  // Keeps a reference rather than a copy, so the compiler must outlive the peer.
  explicit CompilerTestPeer(BytecodeCompiler& c) : c_(c) {}
  void enterScope() { c_.enterScope(); }
  Status exitScope() { return c_.exitScope(); }
  Status exitLoop() { return c_.exitLoop(); }
  std::expected<int64_t, std::string> defineVariable(std::string_view n) {
    return c_.defineVariable(n);
  }
  std::expected<int64_t, std::string> defineInternalVariable(std::string_view n) {
    return c_.defineInternalVariable(n);
  }

 private:
  BytecodeCompiler& c_;
};

namespace testing {
namespace {

using ::testing::ElementsAre;

// Even with no statements the result holds one function, main, whose code is a single HALT with
// one matching source map entry.
TEST(ModuleTest, EmptyProgram) {
  auto module = CompileSource("");
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ(module->Version, 1u);
  ASSERT_EQ(module->Functions.size(), 1u);
  // Main is listed in Functions too, at slot 0, as well as being reachable through MainFunction.
  EXPECT_EQ(module->Functions[0], module->MainFunction);
  const CompiledFunction& main = *module->MainFunction;
  EXPECT_EQ(main.name, "main");
  EXPECT_EQ(main.functionType, FunctionType::kRegular);
  EXPECT_EQ(main.paramCount, 0);
  EXPECT_EQ(main.numFree, 0);
  EXPECT_THAT(main.instructions, ElementsAre(Instruction{Opcode::kHalt, 0}));
  EXPECT_EQ(module->SourceMap.size(), 1u);
  EXPECT_TRUE(module->ModuleImports.empty());
  EXPECT_TRUE(module->Metadata.SourceFile.empty());
  EXPECT_TRUE(module->Metadata.Optimizations.empty());
  EXPECT_EQ(main.unit.get(), module->Unit.get());
}

TEST(ModuleTest, SourceMapFollowsEveryInstruction) {
  syntax::Lexer lexer("package main\nx := 1\nfunc f(a) {\n  return a\n}\n", "prog.mrv");
  syntax::Parser parser(lexer);
  auto program = parser.ParseProgram();
  auto compiler = NewBytecodeCompiler();
  compiler->modulePath = "prog.mrv";
  auto module = compiler->Compile(*program);
  ASSERT_TRUE(module.has_value());
  const CompiledFunction& main = *module->MainFunction;
  // Stops the test on a mismatch, because the checks below index the map by instruction number.
  ASSERT_EQ(main.sourceMap.size(), main.instructions.size());
  EXPECT_EQ(main.sourceMap[0].String(), "prog.mrv:2:6");  // the literal 1
  EXPECT_EQ(main.sourceMap[1].String(), "prog.mrv:2:1");  // the store, at the statement
  EXPECT_EQ(main.modulePath.view(), "prog.mrv");
  const CompiledFunction* f = FindFunction(*module, "f");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->sourceMap.size(), f->instructions.size());
  EXPECT_EQ(f->sourceMap[0].Line, 4);
  EXPECT_EQ(f->modulePath.view(), "prog.mrv");
}

TEST(FunctionRecordTest, KindsParametersAndDefaults) {
  auto module = CompileSource(
      "func init() { }\nfunc main() { }\nfunc f(a, b = limit) { return a + b }\n"
      "function (p Point) area(s) { x := 1 }");
  ASSERT_TRUE(module.has_value());
  // The kind follows the function's name: init and main get kinds of their own, while f is
  // regular.
  EXPECT_EQ(FindFunction(*module, "init")->functionType, FunctionType::kInit);
  // The lookup must yield the declared func main. The record for top-level code is also called
  // "main", but EmptyProgram shows its kind to be kRegular.
  EXPECT_EQ(FindFunction(*module, "main")->functionType, FunctionType::kMain);
  const CompiledFunction* f = FindFunction(*module, "f");
  EXPECT_EQ(f->functionType, FunctionType::kRegular);
  EXPECT_EQ(f->paramCount, 2);
  // A declared function has one slot per parameter, and an empty slot means no default. So a
  // leaves slot 0 empty and b fills slot 1.
  ASSERT_EQ(f->defaultValues.size(), 2u);
  EXPECT_FALSE(f->defaultValues[0]);
  // The default expression is compiled into a function of its own that takes no parameters.
  EXPECT_EQ(f->defaultValues[1]->name, "<default_b>");
  EXPECT_EQ(f->defaultValues[1]->paramCount, 0);
  const CompiledFunction* area = FindFunction(*module, "Point.area");
  // The receiver counts as a parameter: p and s make 2, and the local x brings localCount to 3.
  // The defaults have a slot for the receiver as well, although neither parameter has a default.
  EXPECT_EQ(area->paramCount, 2);
  EXPECT_EQ(area->localCount, 3);
  EXPECT_EQ(area->defaultValues.size(), 2u);
}

// Function literals and arrows get an empty defaults list, not one empty slot per parameter as
// declared functions do, so code that indexes the list by parameter must check its size first.
TEST(FunctionRecordTest, LiteralsAndArrowsHaveNoDefaults) {
  auto module = CompileSource("f := function(a, b) { }\ng := (x) => x");
  ASSERT_TRUE(module.has_value());
  EXPECT_TRUE(FindFunction(*module, "<anonymous>")->defaultValues.empty());
  EXPECT_EQ(FindFunction(*module, "<anonymous>")->paramCount, 2);
  EXPECT_EQ(FindFunction(*module, "<arrow>")->paramCount, 1);
}

TEST(CaptureTest, ThreeLevelsDeep) {
  auto module =
      CompileSource("func a(p) { b := function() { c := function() { return p }\n return c } }");
  ASSERT_TRUE(module.has_value());
  std::vector<const CompiledFunction*> anonymous;
  // Both literals carry the name "<anonymous>", so a lookup by name could not tell them apart;
  // they are collected in pool order instead.
  for (const value::Value& c : module->Constants())
    if (const auto* fn = c.as<CompiledFunction>(); fn && fn->name == "<anonymous>")
      anonymous.push_back(fn);
  ASSERT_EQ(anonymous.size(), 2u);
  // The inner literal is compiled (and pooled) first.
  EXPECT_THAT(anonymous[0]->capturedLocalIndices, ElementsAre(-1));
  // The outer literal takes p straight from slot 0 of a. The inner one gets it from the outer
  // literal's own capture, which has no local slot, and that is what -1 marks.
  EXPECT_THAT(anonymous[1]->capturedLocalIndices, ElementsAre(0));
  EXPECT_EQ(anonymous[1]->numFree, 1);
  EXPECT_TRUE(FindFunction(*module, "a")->capturedLocalIndices.empty());
}

TEST(CaptureTest, ClosureSeesTheVariableTheEnclosingCodeReadsThere) {
  // The block's x is closed when the literal is made: it captures the parameter.
  auto module = CompileSource("func f(x) { { x := 1 }\n g := function() { return x } }");
  ASSERT_TRUE(module.has_value());
  EXPECT_THAT(FindFunction(*module, "<anonymous>")->capturedLocalIndices, ElementsAre(0));
}

// Globals are reached by index through LOAD_GLOBAL at any depth, so reading one adds nothing to
// numFree.
TEST(CaptureTest, GlobalsAreNeverCaptured) {
  auto module = CompileSource("limit := 3\nfunc f() { return limit }");
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ(FindFunction(*module, "f")->numFree, 0);
  EXPECT_EQ(FunctionListing("limit := 3\nfunc f() { return limit }", "f"),
            "0000 LOAD_GLOBAL 0 (limit)\n0001 RETURN\n");
}

// Inside g, h is itself a local in slot 0. Its body calls h, so it captures the very slot that
// holds it; this is how a nested function can recurse.
TEST(CaptureTest, NestedFunctionCapturesItsOwnSlot) {
  auto module = CompileSource(
      "func g() { func h(n) { if n == 0 { return 0 }\n return h(n - 1) }\n return h(3) }");
  ASSERT_TRUE(module.has_value());
  EXPECT_THAT(FindFunction(*module, "h")->capturedLocalIndices, ElementsAre(0));
}

TEST(ScopeTest, BookkeepingFailures) {
  // A compiler that has not begun a program has no active scope or loop, so all four calls below
  // fail with a message instead of touching empty bookkeeping.
  BytecodeCompiler compiler;
  CompilerTestPeer peer(compiler);
  EXPECT_EQ(peer.exitScope().error(), "cannot exit scope: no active scope");
  EXPECT_EQ(peer.exitLoop().error(), "no active loop to exit");
  EXPECT_EQ(peer.defineVariable("x").error(), "no active scope for variable definition");
  EXPECT_EQ(peer.defineInternalVariable("x").error(),
            "no active scope for internal variable definition");
  peer.enterScope();
  EXPECT_EQ(peer.defineVariable("x").value(), 0);
  EXPECT_EQ(peer.defineVariable("x").error(), "variable 'x' already defined in current scope");
  // An inner scope may define x again, and the new x gets the next slot, 1, instead of sharing
  // slot 0.
  peer.enterScope();
  EXPECT_EQ(peer.defineVariable("x").value(), 1);
  // Internal variables count down from -1000, which keeps them apart from the ordinary slots
  // counting up from 0. Repeating a name is allowed and gives a fresh slot.
  EXPECT_EQ(peer.defineInternalVariable("i").value(), -1000);
  EXPECT_EQ(peer.defineInternalVariable("i").value(), -1001);
  EXPECT_TRUE(peer.exitScope().has_value());
  EXPECT_TRUE(peer.exitScope().has_value());
  // Two scopes were entered and two left, so a third exit must fail again.
  EXPECT_FALSE(peer.exitScope().has_value());
}

TEST(ScopeTest, InternalVariablesAreNeverReusedAcrossFunctions) {
  auto module =
      CompileSource("func f() { for a in xs { } }\nfunc g() { for b in ys { for c in zs { } } }");
  ASSERT_TRUE(module.has_value());
  // Collects the distinct negative slots a function stores to; negative operands are the internal
  // variables.
  auto internals = [](const CompiledFunction* fn) {
    std::set<int32_t> seen;
    for (const Instruction& in : fn->instructions)
      if (in.Op == Opcode::kStoreVar && in.Operand < 0) seen.insert(in.Operand);
    return seen;
  };
  // One loop uses four internal slots, -1000 to -1003. The counter is not reset between functions,
  // so the two loops in g take the next eight, -1004 to -1011.
  EXPECT_EQ(internals(FindFunction(*module, "f")), (std::set<int32_t>{-1003, -1002, -1001, -1000}));
  EXPECT_EQ(internals(FindFunction(*module, "g")),
            (std::set<int32_t>{-1011, -1010, -1009, -1008, -1007, -1006, -1005, -1004}));
}

TEST(SymbolTableTest, ResolvesThroughEnclosingTables) {
  // Four tables, each linked to the one around it. The one with no encloser defines globals; a
  // name from any other enclosing table resolves as free.
  SymbolTable module;
  SymbolTable outer(&module);
  SymbolTable middle(&outer);
  SymbolTable inner(&middle);
  module.Define("g");
  outer.Define("p");
  outer.Define("q");
  EXPECT_EQ(module.Resolve("g")->Scope, SymbolScope::kGlobal);
  EXPECT_EQ(outer.Resolve("q")->Index, 1);
  EXPECT_EQ(inner.Resolve("g")->Scope, SymbolScope::kGlobal);
  EXPECT_TRUE(inner.freeSymbols().empty());
  // Resolving has a side effect: the search passes through middle, which records outer's local q
  // as its capture, and inner then records middle's capture. The index, 0, is the position in
  // inner's own list and not q's index in outer, which is 1.
  const Symbol* q = inner.Resolve("q");
  EXPECT_EQ(q->Scope, SymbolScope::kFree);
  EXPECT_EQ(q->Index, 0);
  ASSERT_EQ(middle.freeSymbols().size(), 1u);
  EXPECT_EQ(middle.freeSymbols()[0].Scope, SymbolScope::kLocal);
  ASSERT_EQ(inner.freeSymbols().size(), 1u);
  EXPECT_EQ(inner.freeSymbols()[0].Scope, SymbolScope::kFree);  // middle's capture
  // A second lookup reuses the recorded capture. The new name p is appended after it and gets
  // index 1.
  EXPECT_EQ(inner.Resolve("q")->Index, 0);
  EXPECT_EQ(inner.Resolve("p")->Index, 1);
  EXPECT_EQ(inner.freeSymbols().size(), 2u);
  EXPECT_EQ(inner.Resolve("missing"), nullptr);
  EXPECT_EQ(SymbolScopeName(SymbolScope::kBuiltin), "BUILTIN");
}

TEST(ImportTest, UnusedImportsAreReported) {
  // The compiler is created here and passed in, because the warnings are read from it after
  // compilation.
  auto compiler = NewBytecodeCompiler();
  auto module = CompileSource(
      "import math, strings as str, fmt, os\nfmt.Println(1)\nconst c = os.Args", compiler.get());
  ASSERT_TRUE(module.has_value());
  // The map goes from alias to module name and lists unused imports too. Here fmt is used by a
  // call and os by a constant's value, leaving math and str to be reported.
  EXPECT_EQ(module->ModuleImports,
            (std::map<std::string, std::string>{
                {"fmt", "fmt"}, {"math", "math"}, {"os", "os"}, {"str", "strings"}}));
  // The label is rendered with the same style the warnings use, so the expected text holds
  // whatever styling is applied. Positions point at the module name: "import " is 7 characters, so
  // math is at column 8, and strings follows at column 14 although the warning names the alias.
  const std::string badge = term::WarningLabelStyle.Render("WARNING");
  EXPECT_THAT(compiler->UnusedImportWarnings(),
              ElementsAre(badge + " Unused import 'math' at <unknown>:2:8\n",
                          badge + " Unused import 'str' at <unknown>:2:14\n"));
}

TEST(ImportTest, NoImportsNoWarnings) {
  auto compiler = NewBytecodeCompiler();
  ASSERT_TRUE(CompileSource("x := 1", compiler.get()).has_value());
  EXPECT_TRUE(compiler->UnusedImportWarnings().empty());
}

TEST(ImportTest, QualifiedAccessOnlyUnderThatAlias) {
  // Println is a bare name here, not f.Println. It compiles with the module imported under another
  // alias, and equally with no import.
  EXPECT_TRUE(CompileSource("import fmt as f\nx := Println").has_value());
  EXPECT_TRUE(CompileSource("x := Println").has_value());
}

}  // namespace
}  // namespace testing
}  // namespace morvith::bytecode
