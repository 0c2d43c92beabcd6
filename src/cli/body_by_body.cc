#include "cli/body_by_body.h"

#include <malloc.h>

#include <algorithm>
#include <iterator>

#include "check/type_checker.h"

namespace morvith::cli {

namespace {

const syntax::FunctionStatement::BodyStart* droppedBody(const syntax::Statement* s) {
  const syntax::FunctionStatement::BodyStart* start = nullptr;
  if (const auto* fn = syntax::As<syntax::FunctionStatement>(s); fn != nullptr && !fn->Body) {
    start = &fn->Deferred;
  } else if (const auto* m = syntax::As<syntax::MethodStatement>(s); m != nullptr && !m->Body) {
    start = &m->Deferred;
  }
  return start != nullptr && start->offset >= 0 ? start : nullptr;
}

// Checks and compiles top-level statement `index`, a function or method whose body is read one
// statement at a time.
void streamBody(syntax::Program& program, size_t index, syntax::Parser& parser,
                check::TypeChecker& checker, CheckedProgram& out) {
  const syntax::FunctionStatement::BodyStart start = *droppedBody(program.Statements[index].get());
  CheckedBodyStream body(syntax::As<syntax::FunctionStatement>(program.Statements[index].get()),
                         start, parser, checker);
  std::unique_ptr<syntax::Statement> current;
  size_t read = 0;
  auto next = [&] {
    current.reset();
    // The allocator keeps freed pages (the code's arrays leave theirs behind as they grow):
    // hand them back now and then.
    if (++read % 20000 == 0) ::malloc_trim(0);
    current = body.Next();
    return current != nullptr;
  };
  if (out.compiled && checker.errors().empty()) {
    // Statements go to the compiler while they check clean; the compiler frees the function
    // statement once compiled.
    bytecode::BytecodeCompiler::StatementSupplier supply = [&]() -> const syntax::Statement* {
      if (!next() || !checker.errors().empty()) return nullptr;
      return current.get();
    };
    out.compiled = out.compiler->CompileTopLevel(program, index, supply);
  }
  // After a finding or a compile failure the rest is only checked.
  while (next()) {
  }
}

// Begins the check of `function` (if any) with the nested function names its body declares,
// read before the body's own reading starts; gives back the parser for that reading.
syntax::Parser& beginCheck(const syntax::FunctionStatement* function,
                           const syntax::FunctionStatement::BodyStart& start,
                           syntax::Parser& parser, check::TypeChecker& checker) {
  if (function == nullptr) return parser;
  checker.BeginFunction(*function);
  if (start.nestedFunctions) {
    syntax::BodyStream names(parser, start);
    while (auto s = names.Next()) checker.CollectNestedFunctions(s.get());
  }
  checker.BeginFunctionBody();
  return parser;
}

}  // namespace

CheckedBodyStream::CheckedBodyStream(const syntax::FunctionStatement* function,
                                     const syntax::FunctionStatement::BodyStart& start,
                                     syntax::Parser& parser, check::TypeChecker& checker)
    : checker_(checker),
      checked_(function != nullptr),
      body_(beginCheck(function, start, parser, checker), start) {}

CheckedBodyStream::~CheckedBodyStream() {
  if (checked_) checker_.EndFunction();
}

std::unique_ptr<syntax::Statement> CheckedBodyStream::Next() {
  std::unique_ptr<syntax::Statement> s = body_.Next();
  if (s && checked_) checker_.CheckStatement(s.get());
  return s;
}

syntax::Parser& StatementParsers::For(size_t index) const {
  auto after = std::upper_bound(files.begin(), files.end(), index,
                                [](size_t i, const auto& file) { return i < file.first; });
  return *std::prev(after)->second;
}

CheckedProgram CheckAndCompileBodies(syntax::Program& program, syntax::Parser& parser,
                                     const std::string& path, int64_t streamedBodyBytes) {
  return CheckAndCompileBodies(program, StatementParsers{{{0, &parser}}}, path, streamedBodyBytes);
}

CheckedProgram CheckAndCompileBodies(syntax::Program& program, const StatementParsers& parsers,
                                     const std::string& path, int64_t streamedBodyBytes) {
  CheckedProgram out;
  check::TypeChecker checker;
  checker.SetAsEntryScript();
  checker.BeginProgram(program);
  out.compiler = bytecode::NewBytecodeCompiler();
  out.compiler->modulePath = path;
  out.compiled = out.compiler->Begin(program);
  for (size_t i = 0; i < program.Statements.size(); ++i) {
    std::unique_ptr<syntax::Statement>& slot = program.Statements[i];
    const syntax::FunctionStatement::BodyStart* start = droppedBody(slot.get());
    if (start != nullptr && start->length >= streamedBodyBytes) {
      streamBody(program, i, parsers.For(i), checker, out);
      continue;
    }
    if (slot) syntax::DeferredBodies(parsers.For(i)).Restore(*slot);
    checker.CheckStatement(slot.get());
    if (out.compiled && checker.errors().empty()) {
      // A compiled function or method is freed (the cycle check skips function bodies).
      out.compiled = out.compiler->CompileTopLevel(program, i);
    }
    if (slot) syntax::DeferredBodies::Drop(*slot);
  }
  out.findings = checker.errors();
  return out;
}

}  // namespace morvith::cli
