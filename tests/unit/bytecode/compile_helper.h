// Parsing and compiling source text for the compiler tests.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

#include "bytecode/compiler.h"
#include "bytecode/disassembler.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::bytecode::testing {

inline std::unique_ptr<syntax::Program> Parse(const std::string& source) {
  syntax::Lexer lexer(source);
  syntax::Parser parser(lexer);
  auto program = parser.ParseProgram();
  EXPECT_TRUE(parser.Errors().empty()) << source << "\n"
                                       << ::testing::PrintToString(parser.Errors());
  return program;
}

// The module compiled from source (a `package main` header is added).
inline std::expected<BytecodeModule, std::string> CompileSource(
    const std::string& source, BytecodeCompiler* compiler = nullptr) {
  auto program = Parse("package main\n" + source);
  std::unique_ptr<BytecodeCompiler> own;
  if (compiler == nullptr) {
    own = NewBytecodeCompiler();
    compiler = own.get();
  }
  return compiler->Compile(*program);
}

// The listing of the module, or "ERROR: <message>".
inline std::string Listing(const std::string& source) {
  auto module = CompileSource(source);
  if (!module) return "ERROR: " + module.error();
  return DisassembleModule(*module);
}

// The first compiled function (or default-value function) of that name, or null.
inline const CompiledFunction* FindFunction(const BytecodeModule& module, const std::string& name) {
  for (const value::Value& c : module.Constants()) {
    const auto* fn = c.as<CompiledFunction>();
    if (fn == nullptr) continue;
    if (fn->name == name) return fn;
    for (const auto& d : fn->defaultValues)
      if (d && d->name == name) return d.get();
  }
  return nullptr;
}

// The listing of one function: "main" for the top-level code, else the first compiled function
// of that name in the constant pool; "ERROR: <message>" when compiling fails.
inline std::string FunctionListing(const std::string& source, const std::string& name) {
  auto module = CompileSource(source);
  if (!module) return "ERROR: " + module.error();
  if (name == "main") return Disassemble(*module->MainFunction);
  const CompiledFunction* fn = FindFunction(*module, name);
  return fn ? Disassemble(*fn) : "no function " + name;
}

}  // namespace morvith::bytecode::testing
