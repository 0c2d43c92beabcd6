// Runs snippets of script on the interpreter for the tests: each snippet is a program without
// a package header, evaluated in a fresh root scope that is not the entry script, so its result
// is the value of its last statement.
#pragma once

#include <memory>
#include <string>

#include "interp/environment.h"
#include "interp/evaluator.h"
#include "interp/ir.h"
#include "interp/objects.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::interp::testing {

// The snippet's result, or the printed form of its error. Parse errors fail the test.
inline Value Eval(const std::string& source, value::Ref<Environment> env = nullptr) {
  syntax::Lexer lexer(source);
  syntax::Parser parser(lexer);
  std::unique_ptr<syntax::Program> program = parser.ParseProgram();
  if (!parser.Errors().empty()) return MakePlainError("parse error: " + parser.Errors()[0]);
  const syntax::Program* kept = Keep(std::move(program));
  if (!env) env = Environment::NewRoot();
  return EvalProgram(*kept, env.get());
}

inline std::string Show(const std::string& source) { return Inspect(Eval(source)); }

// The message of the snippet's error, or "no error: <result>".
inline std::string ErrorOf(const std::string& source) {
  Value v = Eval(source);
  if (!IsError(v)) return "no error: " + Inspect(v);
  return ErrorMessage(v);
}

}  // namespace morvith::interp::testing
