// Whole scripts through the parser, the compiler and the machine, for the VM tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "bytecode/compiler.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "syntax/token.h"
#include "vm/virtual_machine.h"

namespace morvith::vm::testing {

// What the run returns (printed), or the first parse, compile, load or run error.
inline std::string RunScript(const std::string& body, std::string_view file = "s.mrv") {
  std::string source = "package main\n" + body;
  syntax::Lexer lexer(source, syntax::InternFilename(file));
  syntax::Parser parser(lexer);
  auto program = parser.ParseProgram();
  if (!parser.Errors().empty()) return "parse: " + parser.Errors().front();
  auto compiler = bytecode::NewBytecodeCompiler();
  auto module = compiler->Compile(*program);
  if (!module) return "compile: " + module.error();
  auto vm = NewVirtualMachine();
  if (auto r = vm->LoadModule(*module, file); !r) return "load: " + r.error();
  auto r = vm->Run();
  if (!r) return r.error();
  return r->Inspect();
}

struct Case {
  const char* name;
  std::string source;
  std::string expected;
};

inline void RunCases(const std::vector<Case>& cases, std::string_view file = "s.mrv") {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunScript(c.source, file), c.expected);
  }
}

}  // namespace morvith::vm::testing
