#include "cli/pipelines.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/os_error.h"
#include "base/path.h"
#include "base/stdio.h"
#include "base/strconv.h"
#include "bytecode/compiler.h"
#include "check/type_checker.h"
#include "cli/body_by_body.h"
#include "cli/reports.h"
#include "imports/orchestrator.h"
#include "interp/body_source.h"
#include "interp/environment.h"
#include "interp/evaluator.h"
#include "interp/ir.h"
#include "stdlib/registry.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "term/styles.h"
#include "term/trace.h"
#include "vm/virtual_machine.h"

namespace morvith::cli {

namespace trace = term::trace;

void WriteOut(std::string_view text) { base::Out().Write(text); }
void WriteErr(std::string_view text) { base::Err().Write(text); }
[[noreturn]] void ExitWith(int status) { base::Exit(status); }

namespace {

std::string ErrorBadge() { return term::ErrorLabelStyle.Render("Error"); }
std::string RuntimeBadge() { return term::RuntimeLabelStyle.Render("RUNTIME ERROR"); }

// A parse whose top-level function bodies were dropped: the lexer (and so the source text) and
// the parser stay alive to read each body again when a pass needs it.
struct Deferred {
  std::unique_ptr<syntax::Lexer> lexer;
  std::unique_ptr<syntax::Parser> parser;
  std::unique_ptr<syntax::DeferredBodies> bodies;
};

struct Parsed {
  std::unique_ptr<syntax::Program> program;
  std::vector<std::string> errors;
  std::unique_ptr<Deferred> deferred;  // when parsed with `defer`
};

// A program whose top-level function bodies were dropped, with the parses that read them again:
// one per file (a directory run merges the statements of all its files).
struct DroppedBodies {
  std::unique_ptr<syntax::Program> program;
  std::vector<std::unique_ptr<Deferred>> files;
  std::vector<size_t> firstStatement;  // per file: the index of the first statement it read
  std::vector<std::string> paths;      // per file

  // Takes a parse's statements after those already held (its whole program when it is the
  // first).
  void Add(Parsed&& parsed, const std::string& path) {
    paths.push_back(path);
    if (!program) {
      firstStatement.push_back(0);
      program = std::move(parsed.program);
    } else {
      firstStatement.push_back(program->Statements.size());
      for (auto& s : parsed.program->Statements) program->Statements.push_back(std::move(s));
    }
    files.push_back(std::move(parsed.deferred));
  }
  // Each file's top-level statements (the cycle check reads its imports there).
  imports::ParsedFiles Files() const {
    imports::ParsedFiles out;
    std::span<const std::unique_ptr<syntax::Statement>> all = program->Statements;
    for (size_t i = 0; i < paths.size(); ++i) {
      size_t end = i + 1 < paths.size() ? firstStatement[i + 1] : all.size();
      out[paths[i]] = all.subspan(firstStatement[i], end - firstStatement[i]);
    }
    return out;
  }
  StatementParsers Parsers() const {
    StatementParsers out;
    for (size_t i = 0; i < files.size(); ++i) {
      out.files.emplace_back(firstStatement[i], files[i]->parser.get());
    }
    return out;
  }
};

Parsed ParseSource(std::string source, const std::string& filename, bool defer = false) {
  Parsed out;
  if (defer) {
    auto d = std::make_unique<Deferred>();
    d->lexer = std::make_unique<syntax::Lexer>(std::move(source), syntax::InternFilename(filename));
    d->parser = std::make_unique<syntax::Parser>(*d->lexer);
    d->parser->DeferBodies();
    out.program = d->parser->ParseProgram();
    out.errors = d->parser->Errors();
    d->bodies = std::make_unique<syntax::DeferredBodies>(*d->parser);
    out.deferred = std::move(d);
    return out;
  }
  syntax::Lexer lexer(std::move(source), syntax::InternFilename(filename));
  syntax::Parser parser(lexer);
  out.program = parser.ParseProgram();
  out.errors = parser.Errors();
  return out;
}

void TypeCheck(const syntax::Program& program) {
  if (trace::Enabled()) {
    trace::LogSubsection("Type Checking");
    trace::LogWithTimestamp("STEP", "Starting static type analysis");
  }
  check::TypeChecker checker;
  checker.SetAsEntryScript();
  std::vector<check::TypeError> errors = checker.CheckProgram(program);
  if (!errors.empty()) {
    trace::LogError("TYPECHECKER", "Type errors found during static analysis");
    PrintTypeErrors(WriteOut, errors);
    ExitWith(1);
  }
  trace::LogWithTimestamp("STEP", "Type checking completed successfully");
}

// The silent import-cycle check before a run: it prints nothing and never stops the run.
// `parsed` is the file's tree when a single file runs; `files` the trees of a directory's files
// when the caller holds them.
void SilentCycleCheck(const std::string& path, bool directory,
                      const syntax::Program* parsed = nullptr, imports::ParsedFiles files = {}) {
  if (trace::Enabled()) trace::LogSubsection("Circular Import Detection");
  auto r = directory ? imports::runCircularImportDetectionForDirectory(path, std::move(files))
                     : imports::runCircularImportDetectionForFile(path, parsed);
  if (!r) {
    trace::LogError("CIRCULAR_IMPORTS", "Circular import detection failed", r.error().Message);
    WriteOut("Warning: Circular import detection failed: " + r.error().Message + "\n");
  }
}

// The silent cycle check over the trees a run already holds.
void CycleCheck(const DroppedBodies& parsed, const std::string& path, bool directory) {
  if (directory) {
    SilentCycleCheck(path, directory, nullptr, parsed.Files());
  } else {
    SilentCycleCheck(path, directory, parsed.program.get());
  }
}

// Out of line, as are the failure reports below: the whole run goes on below RunModule's frame.
[[gnu::noinline]] void WriteStats(const vm::VirtualMachine& machine) {
  if (!trace::Enabled()) return;
  vm::Stats stats = machine.GetPerformanceStats();
  trace::LogWithTimestamp("STEP", "Performance Stats:");
  trace::LogWithTimestamp("STEP", "  Instructions Executed: %d",
                          stats.Int("instructions_executed"));
  trace::LogWithTimestamp("STEP", "  Pool Hit Rate: %.2f%%", stats.Float("pool_hit_rate") * 100);
}

// Reports a failed load or run of a module (`what` for the trace log) and ends the process.
[[noreturn, gnu::noinline]] void FailRun(std::string_view what, const std::string& error,
                                         void (*write)(std::string_view), bool directory) {
  trace::LogError("VM", what, error);
  if (directory) {
    PrintRuntimeError(write, error);
  } else {
    write(RuntimeBadge() + " " + error + "\n");
  }
  ExitWith(1);
}

[[noreturn, gnu::noinline]] void FailCompile(const std::string& error) {
  trace::LogError("COMPILER", "Bytecode compilation failed", error);
  WriteOut("Compilation Error: " + error + "\n");
  ExitWith(1);
}

// Runs a compiled module on the bytecode engine, or reports why it could not be compiled.
// `directory` selects the runtime-report forms. The module stays in the caller's object, with no
// copy in this frame, and the machine is made on the heap: the run goes deep below this frame,
// and of the machine's frame records only those a call reaches are ever written.
void RunModule(std::expected<bytecode::BytecodeModule, std::string>&& module,
               std::unique_ptr<bytecode::BytecodeCompiler> compiler, const std::string& path,
               bool directory) {
  if (!module) FailCompile(module.error());
  compiler->CheckUnusedImports();
  compiler.reset();
  module->Metadata.SourceFile = path;
  if (trace::Enabled()) {
    trace::LogWithTimestamp("STEP", "Compilation completed successfully");
    trace::LogSubsection("Bytecode Execution (Optimized)");
    trace::LogWithTimestamp("STEP", "Starting bytecode VM execution");
  }
  auto machine = vm::NewVirtualMachine();
  if (auto r = machine->LoadModule(*module, path); !r) {
    FailRun("Failed to load module", r.error(), WriteErr, directory);
  }
  if (auto r = machine->Run(); !r) {
    FailRun("Bytecode execution failed", r.error(), WriteOut, directory);
  }
  if (trace::Enabled()) {
    trace::LogWithTimestamp("STEP", directory
                                        ? "Directory program execution completed successfully "
                                          "(Bytecode)"
                                        : "Bytecode execution completed successfully");
  }
  WriteStats(*machine);
}

// Compiles and runs on the bytecode engine. The compiled code refers to nothing in the tree:
// the compiler frees it statement by statement.
void RunBytecode(std::unique_ptr<syntax::Program> program, const std::string& path,
                 bool directory) {
  if (trace::Enabled()) {
    trace::LogSubsection("Bytecode Compilation");
    trace::LogWithTimestamp("STEP", "Starting bytecode compilation");
  }
  auto compiler = bytecode::NewBytecodeCompiler();
  compiler->modulePath = path;
  auto module = compiler->Compile(std::move(program));
  RunModule(std::move(module), std::move(compiler), path, directory);
}

using Compiled = std::expected<bytecode::BytecodeModule, std::string>;

// The checks and the compilation of CheckAndRunBytecode, out of line so that only their result
// stays on the stack for the run. Ends the process on a type finding; `compiler` receives the
// compiler, whose unused imports are reported once the module is known to be good.
[[gnu::noinline]] Compiled CheckAndCompile(DroppedBodies& parsed, const std::string& path,
                                           bool directory,
                                           std::unique_ptr<bytecode::BytecodeCompiler>& compiler) {
  syntax::Program& program = *parsed.program;
  CheckedProgram checked = CheckAndCompileBodies(program, parsed.Parsers(), path);
  parsed.files.clear();
  if (!checked.findings.empty()) {
    PrintTypeErrors(WriteOut, checked.findings);
    ExitWith(1);
  }
  CycleCheck(parsed, path, directory);
  compiler = std::move(checked.compiler);
  return checked.compiled ? compiler->Finish(program)
                          : Compiled(std::unexpect, checked.compiled.error());
}

// Makes the library modules the run will bind (the `assert` module every machine binds, and the
// module's imports) while the stack is still shallow: each is made once per process, and making
// one below the run's frames took the thread's stack a page deeper.
[[gnu::noinline]] void MakeLibraryModules(const Compiled& module) {
  if (!module) return;
  stdlib::FindModule("assert");
  for (const auto& [alias, name] : module->ModuleImports) stdlib::FindModule(name);
}

// TypeCheck, SilentCycleCheck and RunBytecode for a file or directory whose top-level function
// bodies the parser dropped: each body is read again, checked, compiled and freed, so the whole
// tree is never in memory. Reports come as the three steps make them: every type finding
// first, then the cycle warning, then a compile failure (compiling stops at the first finding).
void CheckAndRunBytecode(DroppedBodies&& parsed, const std::string& path, bool directory) {
  std::unique_ptr<bytecode::BytecodeCompiler> compiler;
  Compiled module = CheckAndCompile(parsed, path, directory, compiler);
  parsed.program.reset();
  // The source and the compiler's scratch memory were freed: give the pages back before the
  // run takes its own.
  ::malloc_trim(0);
  MakeLibraryModules(module);
  RunModule(std::move(module), std::move(compiler), path, directory);
}

// Evaluates on the tree-walking interpreter. The program is kept for the rest of the process:
// tasks still running when the run ends may use it until the process exits. `bodies` reads
// the function bodies the parser dropped, each the first time it is needed.
void RunInterpreter(std::unique_ptr<syntax::Program> parsed, const std::string& path,
                    bool directory, interp::BodySource* bodies = nullptr) {
  if (trace::Enabled()) {
    trace::LogSubsection("Program Evaluation (AST Mode)");
    trace::LogWithTimestamp("STEP", "Starting AST evaluation");
  }
  const syntax::Program* program = interp::Keep(std::move(parsed));
  value::Ref<interp::Environment> env = interp::Environment::NewRoot();
  env->SetProgramFilename(path);
  env->SetAsEntryScript();
  value::Value result = interp::EvalProgram(*program, env.get(), bodies);
  if (interp::IsError(result)) {
    std::string printed = interp::Inspect(result);
    if (trace::Enabled()) {
      trace::LogError("RUNTIME", "Runtime error during evaluation");
      trace::LogError("RUNTIME", printed);
    }
    if (directory) {
      PrintRuntimeError(WriteOut, printed);
    } else {
      WriteOut(RuntimeBadge() + " " + printed + "\n");
    }
    ExitWith(1);
  }
  if (!trace::Enabled()) return;
  if (directory) {
    trace::LogWithTimestamp("STEP", "Directory program execution completed successfully (AST)");
    return;
  }
  trace::LogWithTimestamp("STEP", "AST evaluation completed successfully");
  if (!interp::IsMissing(result) && !result.isNull()) {
    trace::LogWithTimestamp("EVAL", "%s: %s = %v", "FINAL_RESULT", interp::TypeName(result),
                            interp::Inspect(result));
  } else {
    trace::LogWithTimestamp("STEP", "Program completed with no return value");
  }
}

// `main` and `init`: every run of the file calls them.
bool RunsAlways(const syntax::FunctionStatement& fn) {
  return fn.Name && (fn.Name->Value == "main" || fn.Name->Value == "init");
}

// Checks a long dropped function body one statement at a time, never holding it whole; with
// `prepare` the run's records are made in the same reading. `bodies` is the source of the
// body's file, `usage` the program's, which notes the import usage.
void CheckLongBody(const syntax::FunctionStatement& fn, check::TypeChecker& checker,
                   interp::BodySource& bodies, interp::BodySource& usage, bool prepare) {
  const syntax::FunctionStatement::BodyStart start = fn.Deferred;
  CheckedBodyStream body(&fn, start, bodies.parser(), checker);
  auto next = [&]() -> std::unique_ptr<syntax::Statement> {
    std::unique_ptr<syntax::Statement> s = body.Next();
    if (s) usage.NoteBodyStatement(*s);
    return s;
  };
  if (prepare) {
    bodies.HoldPrepared(start, interp::LowerStatements(next, bodies.BracePosition(start)));
  } else {
    while (next()) {
    }
  }
}

// TypeCheck, SilentCycleCheck and RunInterpreter for a file or directory whose top-level
// function bodies the parser dropped: each body is read again, checked and dropped (those of
// `main` and `init` are held for their call, a long one as the records made while it is
// checked); the run prepares a function's body the first time it is needed and frees its tree
// as it goes, so the bodies of functions never called are never held.
void CheckAndRunInterpreter(DroppedBodies&& parsed, const std::string& path, bool directory) {
  syntax::Program& program = *parsed.program;
  // One source per file; the first one stands for the program. All live for the rest of the
  // process.
  interp::BodySource* bodies = nullptr;
  for (size_t f = 0; f < parsed.files.size(); ++f) {
    interp::BodySource* file = interp::KeepBodySource(std::make_unique<interp::BodySource>(
        std::move(parsed.files[f]->lexer), std::move(parsed.files[f]->parser)));
    if (bodies == nullptr) {
      bodies = file;
    } else {
      bodies->AddFile(parsed.firstStatement[f], file);
    }
  }
  {
    check::TypeChecker checker;
    checker.SetAsEntryScript();
    checker.BeginProgram(program);
    for (size_t i = 0; i < program.Statements.size(); ++i) {
      std::unique_ptr<syntax::Statement>& slot = program.Statements[i];
      interp::BodySource& file = *bodies->ForStatement(i);
      if (auto* fn = syntax::As<syntax::FunctionStatement>(slot.get());
          fn && !fn->Body && fn->Deferred.offset >= 0 && interp::BodySource::IsLong(fn->Deferred)) {
        CheckLongBody(*fn, checker, file, *bodies, RunsAlways(*fn));
        continue;
      }
      if (slot) syntax::DeferredBodies(file.parser()).Restore(*slot);
      checker.CheckStatement(slot.get());
      if (!slot) continue;
      bodies->NoteImportUsage(*slot);
      if (auto* fn = syntax::As<syntax::FunctionStatement>(slot.get()); fn && RunsAlways(*fn)) {
        file.Hold(*fn);
      } else {
        syntax::DeferredBodies::Drop(*slot);
      }
    }
    if (!checker.errors().empty()) {
      PrintTypeErrors(WriteOut, checker.errors());
      ExitWith(1);
    }
  }
  parsed.files.clear();
  CycleCheck(parsed, path, directory);
  RunInterpreter(std::move(parsed.program), path, directory, bodies);
}

// Reads and parses a file to run, or reports why it cannot run and ends the process. Out of
// line: RunFile's frame stays small, and the whole run goes on below it.
[[gnu::noinline]] Parsed ReadAndParse(const std::string& path) {
  if (trace::Enabled()) {
    trace::LogSeparator("EXECUTING FILE: " + path);
    trace::LogSubsection("File Reading");
    trace::LogWithTimestamp("STEP", "Reading file: %s", path);
  }
  auto source = base::ReadFile(path);
  if (!source) {
    trace::LogError("FILE_READ", "Failed to read file", source.error());
    WriteOut("Error reading file " + path + ": " + source.error() + "\n");
    ExitWith(1);
  }
  if (trace::Enabled()) {
    trace::LogWithTimestamp("STEP", "File read successfully, size: %d bytes", source->size());
    trace::LogWithTimestamp("STEP", "File content preview (first 100 chars): %.100s", *source);
    trace::LogSubsection("Environment Setup");
    trace::LogWithTimestamp("STEP", "Environment created and filename set");
    trace::LogSubsection("Lexical Analysis");
    trace::LogWithTimestamp("STEP", "Starting lexical analysis of file");
    trace::LogSubsection("Parsing");
    trace::LogWithTimestamp("STEP", "Starting parsing");
  }
  // Both engines read the bodies of top-level functions again when they need them, one at a
  // time. The trace log shows the parse as one piece.
  Parsed parsed = ParseSource(std::move(*source), path, /*defer=*/!trace::Enabled());
  if (!parsed.errors.empty()) {
    if (trace::Enabled()) {
      trace::LogError("PARSER", "Parser errors encountered during file parsing");
      for (const std::string& m : parsed.errors) trace::LogError("PARSER", m);
    }
    PrintParserErrors(WriteOut, parsed.errors);
    ExitWith(1);
  }
  const std::string& pkg = parsed.program->PackageName;
  if (pkg.empty()) {
    WriteOut(ErrorBadge() +
             " Missing package declaration. The first non-comment line must be 'package "
             "<name>'.\n");
    ExitWith(1);
  }
  if (pkg != "main") {
    WriteOut(ErrorBadge() + " Cannot execute non-main package '" + pkg +
             "'. Only 'package main' is executable.\n");
    ExitWith(1);
  }
  trace::LogWithTimestamp("STEP", "Parsing completed successfully");
  return parsed;
}

}  // namespace

void RunFile(const std::string& path, bool ast) {
  auto fn = trace::LogFunction("runFile", path);
  Parsed parsed = ReadAndParse(path);
  if (parsed.deferred) {
    DroppedBodies dropped;
    dropped.Add(std::move(parsed), path);
    if (ast) {
      CheckAndRunInterpreter(std::move(dropped), path, /*directory=*/false);
    } else {
      CheckAndRunBytecode(std::move(dropped), path, /*directory=*/false);
    }
    return;
  }
  TypeCheck(*parsed.program);
  SilentCycleCheck(path, /*directory=*/false, parsed.program.get());
  if (ast) {
    RunInterpreter(std::move(parsed.program), path, /*directory=*/false);
    return;
  }
  RunBytecode(std::move(parsed.program), path, /*directory=*/false);
}

void RunDirectory(const std::string& dir, bool ast) {
  auto fn = trace::LogFunction("runDirectory", dir);
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    WriteOut("Error reading directory " + dir + ": " + base::PathError("open", dir, errno) + "\n");
    ExitWith(1);
  }
  std::vector<std::string> files;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = base::JoinPath({dir, name});
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (name.ends_with(".mrv")) files.push_back(full);
  }
  ::closedir(d);
  if (files.empty()) {
    WriteOut(ErrorBadge() + " No .mrv files found in directory: " + dir + "\n");
    ExitWith(1);
  }
  std::sort(files.begin(), files.end());
  // Both engines read the bodies of top-level functions again when they need them, one at a
  // time, each from its own file's parse. The trace log shows every parse as one piece.
  const bool defer = !trace::Enabled();
  auto joint = std::make_unique<syntax::Program>(syntax::Position{});
  joint->PackageName = "main";
  DroppedBodies dropped;
  if (defer) dropped.program = std::move(joint);
  for (const std::string& file : files) {
    if (trace::Enabled()) trace::LogSeparator("PARSING FILE: " + file);
    auto source = base::ReadFile(file);
    if (!source) {
      WriteOut("Error reading file " + file + ": " + source.error() + "\n");
      ExitWith(1);
    }
    Parsed parsed = ParseSource(std::move(*source), file, defer);
    if (!parsed.errors.empty()) {
      if (trace::Enabled()) {
        trace::LogError("PARSER", "Parser errors encountered during directory parsing");
        for (const std::string& m : parsed.errors) trace::LogError("PARSER", m);
      }
      PrintParserErrors(WriteOut, parsed.errors);
      ExitWith(1);
    }
    const std::string& pkg = parsed.program->PackageName;
    if (pkg.empty()) {
      WriteOut(ErrorBadge() + " Missing package declaration in " + file +
               ". The first non-comment line must be 'package <name>'.\n");
      ExitWith(1);
    }
    if (pkg != "main") {
      WriteOut(ErrorBadge() + " Cannot execute non-main package '" + pkg + "' in " + file +
               ". Only 'package main' is executable.\n");
      ExitWith(1);
    }
    if (defer) {
      dropped.Add(std::move(parsed), file);
      continue;
    }
    for (auto& s : parsed.program->Statements) joint->Statements.push_back(std::move(s));
  }
  if (defer) {
    if (ast) {
      CheckAndRunInterpreter(std::move(dropped), dir, /*directory=*/true);
    } else {
      CheckAndRunBytecode(std::move(dropped), dir, /*directory=*/true);
    }
    return;
  }
  TypeCheck(*joint);
  SilentCycleCheck(dir, /*directory=*/true);
  if (ast) {
    RunInterpreter(std::move(joint), dir, /*directory=*/true);
    return;
  }
  RunBytecode(std::move(joint), dir, /*directory=*/true);
}

namespace {

// Walks in lexical order without following links; false when a path could not be read.
bool Walk(const std::string& path, bool root) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    WriteOut("Error accessing path " + base::Quote(path) + ": " +
             base::PathError("lstat", path, errno) + "\n");
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (!d) {
      WriteOut("Error accessing path " + base::Quote(path) + ": " +
               base::PathError("open", path, errno) + "\n");
      return false;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (!Walk(base::JoinPath({path, name}), false)) return false;
    }
    return true;
  }
  (void)root;
  std::string name = base::BasePath(path);
  if (name.ends_with(".mrv")) {
    WriteOut("Found Morvith file: " + path + "\n");
    RunFile(path, /*ast=*/false);
  }
  return true;
}

}  // namespace

bool ScanDirectory(const std::string& dir) {
  WriteOut("Scanning directory: " + dir + "\n");
  return Walk(dir, true);
}

}  // namespace morvith::cli
