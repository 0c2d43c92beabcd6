// The front end of a bytecode run (a file or a directory) that never holds the whole tree: the
// parser dropped the top-level function and method bodies, and each is read again, checked,
// compiled and freed in turn. A long body is read one statement at a time, so that not even it
// is held whole.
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

namespace morvith::check {
class TypeChecker;
}

namespace morvith::cli {

// A long dropped body read one statement at a time into the checker's function check: the
// check begins on construction (the nested function names bound first, in one more reading
// when the body has any), each statement Next gives is checked, and the check ends on
// destruction. Without a function (a method, which is not type-checked) it only reads.
class CheckedBodyStream {
 public:
  CheckedBodyStream(const syntax::FunctionStatement* function,
                    const syntax::FunctionStatement::BodyStart& start, syntax::Parser& parser,
                    check::TypeChecker& checker);
  ~CheckedBodyStream();
  CheckedBodyStream(const CheckedBodyStream&) = delete;
  CheckedBodyStream& operator=(const CheckedBodyStream&) = delete;
  // The body's next statement, checked; null after the last one.
  std::unique_ptr<syntax::Statement> Next();

 private:
  check::TypeChecker& checker_;
  bool checked_;
  syntax::BodyStream body_;
};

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
                                     int64_t streamedBodyBytes = syntax::kStreamedBodyBytes);
// The same for a program read by one parser.
CheckedProgram CheckAndCompileBodies(syntax::Program& program, syntax::Parser& parser,
                                     const std::string& path,
                                     int64_t streamedBodyBytes = syntax::kStreamedBodyBytes);

}  // namespace morvith::cli
