// The front end of a one-file bytecode run that never holds the whole tree: the parser dropped
// the top-level function and method bodies, and each is read again, checked, compiled and freed
// in turn. A long body is read one statement at a time, so that not even it is held whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bytecode/compiler.h"
#include "check/type_error.h"
#include "syntax/ast.h"
#include "syntax/parser.h"

namespace morvith::cli {

// Bodies from this many source bytes up are read statement by statement. Below it, reading a
// body whole costs less time (one reading instead of two or three) for little memory.
inline constexpr int64_t kStreamedBodyBytes = 64 * 1024;

struct CheckedProgram {
  std::vector<check::TypeError> findings;  // every type finding, in order
  bytecode::Status compiled;  // the first compile failure; compiling stops at the first finding
  std::unique_ptr<bytecode::BytecodeCompiler> compiler;  // ready for Finish when all went well
};

// The parsers that read a program's top-level statements: a program merged from several files
// has one per file, each with the index of the first statement it read (in ascending order).
struct StatementParsers {
  std::vector<std::pair<size_t, syntax::Parser*>> files;
  // The parser that read statement `index`.
  syntax::Parser& For(size_t index) const;
};

// Type-checks and compiles `program`, parsed with dropped bodies, statement by statement: the
// same findings and the same compiled code as checking and compiling the whole tree. Compiled
// function statements are freed; the other top-level statements are kept.
CheckedProgram CheckAndCompileBodies(syntax::Program& program, const StatementParsers& parsers,
                                     const std::string& path,
                                     int64_t streamedBodyBytes = kStreamedBodyBytes);
// The same for a program read by one parser.
CheckedProgram CheckAndCompileBodies(syntax::Program& program, syntax::Parser& parser,
                                     const std::string& path,
                                     int64_t streamedBodyBytes = kStreamedBodyBytes);

}  // namespace morvith::cli
