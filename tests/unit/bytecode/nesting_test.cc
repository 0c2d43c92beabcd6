// Deeply nested programs compile (or fail with a message) without exhausting the native stack.
#include <gtest/gtest.h>

#include "unit/bytecode/compile_helper.h"

namespace morvith::bytecode::testing {
namespace {

// Compiles whatever tree the parser returned without looking at parse errors, and hands a failure
// back as a message.
std::expected<BytecodeModule, std::string> CompileUnchecked(const std::string& source) {
  syntax::Lexer lexer("package main\n" + source);
  syntax::Parser parser(lexer);
  auto program = parser.ParseProgram();
  return NewBytecodeCompiler()->Compile(*program);
}

TEST(NestingTest, DeepestProgramsTheParserAccepts) {
  // Taken from the parser's own limit, so the programs grow with it. The results are ignored: the
  // test passes when every call returns, because exhausting the native stack would end the
  // process.
  const int depth = syntax::kMaxNestingDepth;
  std::string ifs = "func f(c) {\n";
  for (int i = 0; i < depth; ++i) ifs += "if c {\n";
  for (int i = 0; i < depth; ++i) ifs += "}\n";
  ifs += "}\n";
  CompileUnchecked(ifs);

  std::string parens = "x := ";
  // A depth of 2 would give x := ((y + 1) + 1).
  for (int i = 0; i < depth; ++i) parens += "(";
  parens += "y";
  for (int i = 0; i < depth; ++i) parens += " + 1)";
  CompileUnchecked(parens);

  std::string chain = "x := y";
  // Adds depth through operators alone, with no brackets.
  for (int i = 0; i < depth; ++i) chain += " + y";
  CompileUnchecked(chain);

  std::string closures = "f := ";
  for (int i = 0; i < depth; ++i) closures += "function() { return ";
  closures += "x";
  for (int i = 0; i < depth; ++i) closures += " }";
  CompileUnchecked(closures);

  std::string patterns = "x := match v { ";
  // A depth of 2 would give the pattern ((a, 1), 1).
  for (int i = 0; i < depth; ++i) patterns += "(";
  patterns += "a";
  for (int i = 0; i < depth; ++i) patterns += ", 1)";
  patterns += " => a }";
  CompileUnchecked(patterns);
}

TEST(NestingTest, LongFlatProgramsCompile) {
  std::string source;
  for (int i = 0; i < 10000; ++i)
    source += "x" + std::to_string(i) + " := f(x, " + std::to_string(i) + ")\n";
  auto module = CompileUnchecked(source);
  ASSERT_TRUE(module.has_value());
  // Each line takes five instructions: loads of f, x and the number, the call, and the store. The
  // extra one is the final HALT.
  EXPECT_EQ(module->MainFunction->instructions.size(), 10000u * 5 + 1);
}

}  // namespace
}  // namespace morvith::bytecode::testing
