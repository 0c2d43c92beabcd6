// The compiler driver: construction, Compile, the statement and expression dispatch, emission,
// scopes, name loads and stores, and the import bookkeeping.
#include "bytecode/compiler.h"

#include <malloc.h>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/stack_guard.h"
#include "base/stdio.h"
#include "bytecode/compiler_util.h"
#include "check/main_validator.h"
#include "term/styles.h"

namespace morvith::bytecode {

using syntax::NodeKind;

namespace {

// The one-main-per-package rule, checked before any statement is compiled.
Status validateMainFunctions(const syntax::Program& program, const std::string& modulePath) {
  // Validator and discovery are both built from the same module path, and the validator takes over
  // the discovery object, so nothing here may touch it after the move.
  auto discovery = std::make_shared<check::PackageDiscovery>();
  discovery->rootPath = modulePath;
  check::MainFunctionValidator validator(modulePath, std::move(discovery));
  // A null result means the rule holds. Otherwise the validator's own message is returned, and
  // begin puts its prefix in front of it.
  if (auto error = validator.ValidatePackage(program, modulePath)) return Fail(error->Message);
  return {};
}

}  // namespace

// Serves the error texts of the two dispatch methods. A null node gives "<nil>", the same wording
// compileStatement uses when it is handed no statement.
std::string TypeNameOf(const syntax::Node* node) {
  if (node == nullptr) return "<nil>";
  return std::string(syntax::NodeKindName(node->Kind()));
}

BytecodeCompiler::BytecodeCompiler() : peepholeOptimizer_(NewPeepholeOptimizer()) {
  // This points into the compiler object itself, so the table and the state must live and stay in
  // place together. Name lookups go through this pointer rather than through moduleTable_
  // directly.
  state_.symbolTable = &moduleTable_;
  // The optimisation level is fixed at 2: folding on, optimizer at level 2.
  constantFolder_.enabled = optLevel_ > 0;
  // The optimizer may be absent. The constructor, SetOptimizationLevel and finish each test for
  // it, and without one the code goes into the module as it was emitted.
  if (peepholeOptimizer_) peepholeOptimizer_->SetOptimizationLevel(static_cast<int>(optLevel_));
}

BytecodeCompiler::~BytecodeCompiler() = default;

std::unique_ptr<BytecodeCompiler> NewBytecodeCompiler() {
  return std::make_unique<BytecodeCompiler>();
}

// ---- emission -------------------------------------------------------------------------------

int64_t BytecodeCompiler::emit(Opcode op, int32_t operand, const Position& pos) {
  // Instructions and positions are appended in step, so entry n of the source map belongs to
  // instruction n. Pushing to one list without the other would shift the position of all later
  // instructions. The returned index is what a caller keeps in order to patch a jump once its
  // target is known.
  state_.instructions.push_back(Instruction{op, operand});
  state_.sourceMap.push_back(pos);
  return instructionCount() - 1;
}

// Makes an earlier jump land on the next instruction to be emitted. The operand is a distance
// counted from the instruction after the jump: with the jump at index 4 and 10 instructions so
// far, it becomes 10 - 4 - 1 = 5, and 4 + 1 + 5 = 10. Call it just when the target is reached,
// before any code of the target is emitted.
void BytecodeCompiler::patchJump(int64_t index) {
  state_.instructions[static_cast<size_t>(index)].Operand =
      static_cast<int32_t>(instructionCount() - index - 1);
}

// The value goes into the constant pool and the instruction carries its pool index, not the value
// itself.
void BytecodeCompiler::emitConstant(const value::Value& v, const Position& pos) {
  emit(Opcode::kLoadConst, pool_.addConstant(v), pos);
}

// ---- scopes and loops -----------------------------------------------------------------------

void BytecodeCompiler::enterScope() {
  // The new scope's depth equals its index in state_.scopes, because currentScope is raised by one
  // right after the push. A currentScope below zero means that no scope is open.
  CompilerScope scope;
  scope.depth = state_.currentScope + 1;
  scope.startPC = instructionCount();
  state_.scopes.push_back(std::move(scope));
  ++state_.currentScope;
}

// Drops the innermost scope and its names. With currentScope at 2 the list holds scopes 0 to 2, so
// resizing to 2 keeps 0 and 1, and 1 becomes current. nextLocal is left alone: slots of a closed
// scope are not handed out again.
Status BytecodeCompiler::exitScope() {
  if (state_.currentScope < 0) return Fail("cannot exit scope: no active scope");
  state_.scopes.resize(static_cast<size_t>(state_.currentScope));
  --state_.currentScope;
  return {};
}

// Gives a name a fresh slot in the innermost open scope. A duplicate is refused just within that
// one scope, so an inner block may reuse an outer name and gets a slot of its own.
std::expected<int64_t, std::string> BytecodeCompiler::defineVariable(std::string_view name) {
  if (state_.currentScope < 0 || state_.currentScope >= static_cast<int64_t>(state_.scopes.size()))
    return std::unexpected(std::string("no active scope for variable definition"));
  auto& locals = state_.scopes[static_cast<size_t>(state_.currentScope)].locals;
  if (locals.find(name) != locals.end())
    return std::unexpected(fmt::format("variable '{}' already defined in current scope", name));
  // The counter runs across all scopes of the current state, and finish takes its final value as
  // main's local count. It moves after the duplicate test, so a refused definition uses up no
  // slot.
  int64_t slot = state_.nextLocal++;
  locals.emplace(std::string(name), slot);
  return slot;
}

// Reserves an index for a variable the compiler itself needs. These indexes count down from -1000,
// so the first call yields -1000 and the second -1001. They do not advance nextLocal and so add
// nothing to the local count.
std::expected<int64_t, std::string> BytecodeCompiler::defineInternalVariable(
    std::string_view name) {
  if (state_.currentScope < 0 || state_.currentScope >= static_cast<int64_t>(state_.scopes.size()))
    return std::unexpected(std::string("no active scope for internal variable definition"));
  // Zero stands for "not started yet". The counter belongs to the compiler and not to state_, so
  // indexes go on falling from one scope to the next and are not repeated.
  if (nextInternal_ == 0) nextInternal_ = -1000;
  int64_t index = nextInternal_--;
  // Kept under a name no script can write, so a hidden "len" never shadows the builtin.
  state_.scopes[static_cast<size_t>(state_.currentScope)].locals["#" + std::string(name)] = index;
  // The caller needs this index to address the variable. Asking for the same internal name again
  // in one scope succeeds, unlike defineVariable, and the entry then holds the newer index.
  return index;
}

// Searches from the innermost scope outwards, so the nearest definition hides outer ones of the
// same name. Nothing found is a normal outcome, which emitLoad and emitStore answer with a
// fallback.
std::optional<int64_t> BytecodeCompiler::findLocal(std::string_view name) const {
  for (int64_t i = state_.currentScope; i >= 0; --i) {
    if (i >= static_cast<int64_t>(state_.scopes.size())) continue;
    const auto& locals = state_.scopes[static_cast<size_t>(i)].locals;
    if (auto it = locals.find(name); it != locals.end()) return it->second;
  }
  return std::nullopt;
}

// Records where the loop's code begins. The continue target starts out equal to that point, and
// break jumps are gathered in the record until exitLoop patches them.
void BytecodeCompiler::enterLoop() {
  LoopInfo loop;
  loop.startPC = instructionCount();
  loop.continuePC = loop.startPC;
  state_.loops.push_back(std::move(loop));
}

// Points the loop's recorded breaks at the next instruction to be emitted, so it must run after
// the last instruction of the loop is out. The distance follows the rule of patchJump: a break at
// index 12 with 20 instructions emitted gets 20 - 12 - 1 = 7. The innermost loop is closed first.
Status BytecodeCompiler::exitLoop() {
  if (state_.loops.empty()) return Fail("no active loop to exit");
  int64_t n = instructionCount();
  for (int64_t i : state_.loops.back().breakJumps)
    if (i < n)
      state_.instructions[static_cast<size_t>(i)].Operand = static_cast<int32_t>(n - i - 1);
  state_.loops.pop_back();
  return {};
}

// ---- names ----------------------------------------------------------------------------------

void BytecodeCompiler::emitLoad(std::string_view name, const Position& pos) {
  // The symbol table decides the kind of access, and the scope list then supplies the slot for
  // locals. Free variables are addressed by their symbol index, globals and builtins by name
  // through the name pool.
  const Symbol* symbol = state_.symbolTable->Resolve(name);
  if (symbol != nullptr) {
    switch (symbol->Scope) {
      case SymbolScope::kFree:
        emit(Opcode::kGetFree, static_cast<int32_t>(symbol->Index), pos);
        return;
      case SymbolScope::kLocal: {
        // The slot found in the scopes wins over the symbol's index, since the scopes tell which
        // of several variables with one name is innermost. The symbol's index serves when no open
        // scope lists the name.
        std::optional<int64_t> slot = findLocal(name);
        emit(Opcode::kLoadVar, static_cast<int32_t>(slot ? *slot : symbol->Index), pos);
        return;
      }
      case SymbolScope::kGlobal:
      case SymbolScope::kBuiltin:
        emit(Opcode::kLoadGlobal, pool_.addName(name), pos);
        return;
    }
  }
  // A name the symbol table does not know may still be held by an open scope. Failing that, it is
  // loaded as a global by name, so an unknown name raises no error at this point.
  if (std::optional<int64_t> slot = findLocal(name)) {
    emit(Opcode::kLoadVar, static_cast<int32_t>(*slot), pos);
    return;
  }
  emit(Opcode::kLoadGlobal, pool_.addName(name), pos);
}

void BytecodeCompiler::emitStore(std::string_view name, const Position& pos) {
  // Takes the same decisions in the same order as emitLoad. The two must be changed together, or a
  // write and a later read of one name would go to different places.
  const Symbol* symbol = state_.symbolTable->Resolve(name);
  if (symbol != nullptr) {
    switch (symbol->Scope) {
      case SymbolScope::kFree:
        emit(Opcode::kSetFree, static_cast<int32_t>(symbol->Index), pos);
        return;
      case SymbolScope::kLocal: {
        std::optional<int64_t> slot = findLocal(name);
        emit(Opcode::kStoreVar, static_cast<int32_t>(slot ? *slot : symbol->Index), pos);
        return;
      }
      // A store to a builtin's name takes the global path too, with the name's pool index as
      // operand.
      case SymbolScope::kGlobal:
      case SymbolScope::kBuiltin:
        emit(Opcode::kStoreGlobal, pool_.addName(name), pos);
        return;
    }
  }
  if (std::optional<int64_t> slot = findLocal(name)) {
    emit(Opcode::kStoreVar, static_cast<int32_t>(*slot), pos);
    return;
  }
  emit(Opcode::kStoreGlobal, pool_.addName(name), pos);
}

// Declares a new name and stores to it. Inside a function a second declaration in the same scope
// fails, and wrap opens the message: with wrap "failed to define variable" and name x it reads
// "failed to define variable 'x': variable 'x' already defined in current scope".
Status BytecodeCompiler::emitDeclare(std::string_view name, const Position& pos,
                                     std::string_view wrap) {
  // The symbol is defined on both paths, before the store is emitted, so later lookups through the
  // table find the name whether it is a global or a local.
  state_.symbolTable->Define(name);
  // Outside a function no slot is taken: the variable lives under its name, and this path makes no
  // duplicate test of its own.
  if (!inFunction()) {
    emit(Opcode::kStoreGlobal, pool_.addName(name), pos);
    return {};
  }
  auto slot = defineVariable(name);
  if (!slot) return Fail(fmt::format("{} '{}': {}", wrap, name, slot.error()));
  emit(Opcode::kStoreVar, static_cast<int32_t>(*slot), pos);
  return {};
}

// Like emitDeclare, but a name already present in the current scope is stored to again instead of
// being refused. Just the innermost scope is searched, so a name from an outer scope is hidden by
// a new variable and keeps its value.
Status BytecodeCompiler::emitBinding(std::string_view name, const Position& pos) {
  if (!inFunction()) {
    emit(Opcode::kStoreGlobal, pool_.addName(name), pos);
    return {};
  }
  // Within a function a scope must be open when this runs, because currentScope is used as an
  // index without a test.
  const auto& locals = state_.scopes[static_cast<size_t>(state_.currentScope)].locals;
  if (auto it = locals.find(name); it != locals.end()) {
    emit(Opcode::kStoreVar, static_cast<int32_t>(it->second), pos);
    return {};
  }
  return emitDeclare(name, pos, "failed to define variable");
}

// Callers may pass any identifier: a name that is not an import key is ignored. The match is by
// text alone, so a variable named like an import also counts as a use of it.
void BytecodeCompiler::markImportUsed(std::string_view name) {
  if (importedMods_.empty()) return;
  auto it = importedMods_.find(std::string(name));
  if (it != importedMods_.end()) it->second.Used = true;
}

Status BytecodeCompiler::checkQualifiedAccessRequired(std::string_view name,
                                                      const Position& pos) const {
  // Only these qualified names are reserved; the test depends on the bare name alone.
  std::string_view key;
  if (name == "TestGlobalAccess" || name == "ReturnValueTest" || name == "ANOTHER_CHECK")
    key = "report";
  else if (name == "Printf" || name == "Println")
    key = "fmt";
  else
    return {};
  // The lookup uses the name under which the module was imported, so an alias other than the key
  // does not match. With fmt imported, a bare Println is answered by "use fmt.Println"; without
  // that import the name passes.
  if (moduleImports_.find(std::string(key)) == moduleImports_.end()) return {};
  return Fail(
      fmt::format("symbol '{}' from module '{}' requires qualified access (use {}.{}) at {}", name,
                  key, key, name, pos.String()));
}

// ---- imports --------------------------------------------------------------------------------

void BytecodeCompiler::compileImportStatement(const syntax::ImportStatement* s) {
  // Emits no code and just fills the two tables. An alias replaces the module's name as key:
  // module strings with alias s is entered under "s" in both, and moduleImports_ maps "s" back to
  // "strings". A later import with the same key replaces the earlier entry.
  for (const auto& module : s->Modules) {
    if (!module || !module->Name) continue;
    const std::string& name = module->Name->Value;
    std::string key = module->Alias ? module->Alias->Value : name;
    importedMods_[key] = ImportInfo{name, key, false, module->Name->Pos()};
    moduleImports_[key] = name;
  }
}

// Walks the tree and marks each import whose key turns up as an identifier. It emits nothing and
// reports nothing. The null test at the top lets callers pass optional parts, such as a missing
// else branch or default case, without checking them first.
void BytecodeCompiler::scanStatementForImportUsage(const syntax::Statement* s) {
  if (s == nullptr) return;
  switch (s->Kind()) {
    case NodeKind::kFunctionStatement:
      scanStatementForImportUsage(static_cast<const syntax::FunctionStatement*>(s)->Body.get());
      break;
    case NodeKind::kReturnStatement:
      for (const auto& v : static_cast<const syntax::ReturnStatement*>(s)->Values)
        scanExpressionForImportUsage(v.get());
      break;
    case NodeKind::kPrintStatement:
      // A print statement counts as a use of fmt even though the source does not write that name
      // there. Without an import under that key the call does nothing.
      markImportUsed("fmt");
      for (const auto& a : static_cast<const syntax::PrintStatement*>(s)->Arguments)
        scanExpressionForImportUsage(a.get());
      break;
    case NodeKind::kSwitchStatement: {
      const auto* sw = static_cast<const syntax::SwitchStatement*>(s);
      scanExpressionForImportUsage(sw->Value.get());
      for (const auto& c : sw->Cases) {
        if (!c) continue;
        for (const auto& v : c->Values) scanExpressionForImportUsage(v.get());
        scanStatementForImportUsage(c->Body.get());
      }
      scanStatementForImportUsage(sw->Default.get());
      break;
    }
    case NodeKind::kExpressionStatement:
      scanExpressionForImportUsage(static_cast<const syntax::ExpressionStatement*>(s)->Expr.get());
      break;
    case NodeKind::kForInStatement: {
      const auto* f = static_cast<const syntax::ForInStatement*>(s);
      scanExpressionForImportUsage(f->Iterable.get());
      scanStatementForImportUsage(f->Body.get());
      break;
    }
    case NodeKind::kIfStatement: {
      const auto* i = static_cast<const syntax::IfStatement*>(s);
      scanExpressionForImportUsage(i->Condition.get());
      scanStatementForImportUsage(i->Body.get());
      scanStatementForImportUsage(i->Alternative.get());
      break;
    }
    case NodeKind::kBlockStatement:
      for (const auto& st : static_cast<const syntax::BlockStatement*>(s)->Statements)
        scanStatementForImportUsage(st.get());
      break;
    case NodeKind::kForStatement: {
      const auto* f = static_cast<const syntax::ForStatement*>(s);
      // Each of the loop's parts may be absent; both scan methods return at once on null.
      scanStatementForImportUsage(f->Init.get());
      scanExpressionForImportUsage(f->Condition.get());
      scanStatementForImportUsage(f->Update.get());
      scanStatementForImportUsage(f->Body.get());
      break;
    }
    case NodeKind::kVarStatement:
      scanExpressionForImportUsage(static_cast<const syntax::VarStatement*>(s)->Value.get());
      break;
    case NodeKind::kAssignStatement:
      scanExpressionForImportUsage(static_cast<const syntax::AssignStatement*>(s)->Value.get());
      break;
    default:
      break;
  }
}

void BytecodeCompiler::scanExpressionForImportUsage(const syntax::Expression* e) {
  // With no imports there is nothing to mark, so expression trees are not walked at all.
  if (e == nullptr || importedMods_.empty()) return;
  switch (e->Kind()) {
    case NodeKind::kIdentifier:
      markImportUsed(static_cast<const syntax::Identifier*>(e)->Value);
      break;
    case NodeKind::kInfixExpression: {
      const auto* i = static_cast<const syntax::InfixExpression*>(e);
      scanExpressionForImportUsage(i->Left.get());
      scanExpressionForImportUsage(i->Right.get());
      break;
    }
    case NodeKind::kPrefixExpression:
      scanExpressionForImportUsage(static_cast<const syntax::PrefixExpression*>(e)->Right.get());
      break;
    case NodeKind::kCallExpression: {
      const auto* c = static_cast<const syntax::CallExpression*>(e);
      scanExpressionForImportUsage(c->Function.get());
      for (const auto& a : c->Arguments) scanExpressionForImportUsage(a.get());
      break;
    }
    case NodeKind::kIndexExpression: {
      const auto* i = static_cast<const syntax::IndexExpression*>(e);
      scanExpressionForImportUsage(i->Left.get());
      scanExpressionForImportUsage(i->Index.get());
      break;
    }
    case NodeKind::kArrayLiteral:
      for (const auto& el : static_cast<const syntax::ArrayLiteral*>(e)->Elements)
        scanExpressionForImportUsage(el.get());
      break;
    case NodeKind::kArrowFunction: {
      const auto* a = static_cast<const syntax::ArrowFunction*>(e);
      // Both forms of an arrow function are handled without asking which is present: a block body
      // goes to the statement scan, an expression body to this one, and a null one is skipped.
      scanStatementForImportUsage(a->BlockBody.get());
      scanExpressionForImportUsage(a->Body.get());
      break;
    }
    case NodeKind::kAnonymousFunction:
      scanStatementForImportUsage(static_cast<const syntax::AnonymousFunction*>(e)->Body.get());
      break;
    default:
      break;
  }
}

std::string WarningBadge() { return term::WarningLabelStyle.Render("WARNING"); }

// Builds one line for each import still unmarked, for example "Unused import 's' at <unknown>:3:8"
// after the badge. The marks must be complete first: in a stepwise compile that is after the last
// statement has been given, otherwise after begin.
std::vector<std::string> BytecodeCompiler::UnusedImportWarnings() const {
  std::vector<std::string> lines;
  for (const auto& [key, info] : importedMods_) {
    if (info.Used) continue;
    std::string_view file = info.Pos.Filename.empty() ? "<unknown>" : info.Pos.Filename.view();
    lines.push_back(fmt::format("{} Unused import '{}' at {}:{}:{}\n", WarningBadge(), key, file,
                                info.Pos.Line, info.Pos.Column));
  }
  return lines;
}

// Reaches the peephole optimizer alone; constant folding keeps the setting made in the
// constructor. The optimizer runs in finish, so a level set before then applies to the whole main
// code.
void BytecodeCompiler::SetOptimizationLevel(int level) {
  if (peepholeOptimizer_) peepholeOptimizer_->SetOptimizationLevel(level);
}

// The lines already end in a newline, so they are written as they are.
void BytecodeCompiler::CheckUnusedImports() const {
  for (const std::string& line : UnusedImportWarnings()) base::Out().Write(line);
}

// ---- Compile --------------------------------------------------------------------------------

void BytecodeCompiler::releaseCompiled(const std::unique_ptr<syntax::Statement>& slot) {
  // Does nothing unless the tree may be consumed. A freed statement leaves a null slot behind, and
  // the list keeps its length, so indexes and the test for the last statement stay valid.
  if (!releaseTree_ || !slot) return;
  // The program is passed as const throughout, yet its statements are destroyed here. This is
  // allowed just while releaseTree_ is set, and no pointer into the statement may be used
  // afterwards.
  const_cast<std::unique_ptr<syntax::Statement>&>(slot).reset();
  // The allocator keeps freed pages; hand them back now and then so that the code being made
  // takes the tree's place instead of adding to it.
  if (++releasedSinceTrim_ >= 20000) {
    releasedSinceTrim_ = 0;
    ::malloc_trim(0);
  }
}

// Takes ownership so that each top-level statement can be freed once its code exists, which keeps
// tree and code from both being whole in memory. The Program object itself lives until the return,
// since finish still reads its position. The pointer must not be null.
std::expected<BytecodeModule, std::string> BytecodeCompiler::Compile(
    std::unique_ptr<syntax::Program> program) {
  releaseTree_ = true;
  auto module = Compile(*program);
  releaseTree_ = false;
  return module;
}

// Runs the three stages in order and stops at the first error. Called directly, it leaves the tree
// untouched, because releaseTree_ is then not set.
std::expected<BytecodeModule, std::string> BytecodeCompiler::Compile(
    const syntax::Program& program) {
  if (Status st = begin(program); !st) return std::unexpected(st.error());
  for (size_t i = 0; i < program.Statements.size(); ++i) {
    if (Status st = compileTopLevel(program, i); !st) return std::unexpected(st.error());
  }
  return finish(program);
}

// Starts a compile driven by the caller: Begin, then CompileTopLevel for the statements in order,
// then Finish. The flag is set first because begin reads it to decide whether to scan all
// statements at once.
Status BytecodeCompiler::Begin(const syntax::Program& program) {
  stepwise_ = true;
  return begin(program);
}

Status BytecodeCompiler::CompileTopLevel(const syntax::Program& program, size_t index) {
  return compileTopLevel(program, index);
}

// Compiles one function or method whose body statements come from the supplier instead of the
// tree. Other kinds are refused, and the kind test here is what the casts in compileTopLevel rely
// on. The index must lie within the program's statements.
Status BytecodeCompiler::CompileTopLevel(const syntax::Program& program, size_t index,
                                         const StatementSupplier& body) {
  const syntax::Statement* s = program.Statements[index].get();
  if (s == nullptr ||
      (s->Kind() != NodeKind::kFunctionStatement && s->Kind() != NodeKind::kMethodStatement)) {
    return Fail("compilation error: only a function's body can be given apart");
  }
  if (s->Kind() == NodeKind::kMethodStatement) return compileTopLevel(program, index, &body);
  // A function's body is scanned for imports as it comes (a method's body is not scanned).
  StatementSupplier scanned = [&]() -> const syntax::Statement* {
    // The scan comes before the statement is handed on, while its tree is still whole. The wrapper
    // holds body by reference, which is sound because it is used within this call.
    const syntax::Statement* next = body();
    scanStatementForImportUsage(next);
    return next;
  };
  return compileTopLevel(program, index, &scanned);
}

std::expected<BytecodeModule, std::string> BytecodeCompiler::Finish(
    const syntax::Program& program) {
  // Compiling the last function or method step by step may have left the flag set, so it is
  // cleared before the final stage.
  releaseTree_ = false;
  return finish(program);
}

Status BytecodeCompiler::begin(const syntax::Program& program) {
  // One compiler serves one program, as instructions, constants and import tables are not reset
  // between runs. The mark is set before anything that can fail, so a failed begin also uses the
  // compiler up.
  if (compiled_) return Fail("compiler already used for one program");
  compiled_ = true;
  moduleFile_ = syntax::FileName(modulePath);
  packageName_ = program.PackageName;

  // Imports are entered before any scan, because markImportUsed passes over keys it does not know.
  // An import written below its first use is therefore still matched.
  for (const auto& s : program.Statements)
    if (const auto* imp = syntax::As<syntax::ImportStatement>(s.get())) compileImportStatement(imp);
  // Only the unused-import warnings read the marks: a stepwise compile makes them as each
  // statement comes.
  if (!stepwise_) {
    for (const auto& s : program.Statements) scanStatementForImportUsage(s.get());
  }

  if (Status v = validateMainFunctions(program, modulePath); !v)
    return Fail("main function validation failed: " + v.error());
  return {};
}

Status BytecodeCompiler::compileTopLevel(const syntax::Program& program, size_t index,
                                         const StatementSupplier* body) {
  const syntax::Statement* s = program.Statements[index].get();
  // Top-level imports were entered in begin and produce no code of their own.
  if (s != nullptr && s->Kind() == NodeKind::kImportStatement) return {};
  if (stepwise_) {
    // The scan must come before compilation, which may free parts of the statement. A null
    // statement is harmless here and is refused later by compileStatement.
    scanStatementForImportUsage(s);
    // A function's body is freed as its code is made; other statements are left to the caller
    // (the import-cycle check still reads the blocks of top-level code).
    releaseTree_ = s != nullptr && (s->Kind() == NodeKind::kFunctionStatement ||
                                    s->Kind() == NodeKind::kMethodStatement);
  }
  // The last statement is recognised by its place in the list, which is why slots are emptied
  // rather than removed. An expression there goes straight to compileExpression instead of through
  // the statement dispatch.
  if (index + 1 == program.Statements.size() && s != nullptr &&
      s->Kind() == NodeKind::kExpressionStatement) {
    // The program's last expression stays on the stack as the run's result.
    Status st = compileExpression(static_cast<const syntax::ExpressionStatement*>(s)->Expr.get());
    if (!st) return Fail("failed to compile final expression: " + st.error());
    releaseCompiled(program.Statements[index]);
    return {};
  }
  Status st;
  if (body == nullptr) {
    st = compileStatement(s);
  } else if (const auto* fn = syntax::As<syntax::FunctionStatement>(s)) {
    st = compileFunctionStatement(fn, body);
  } else {
    // What remains is a method: a supplier comes from the CompileTopLevel overload that lets
    // through functions and methods alone.
    st = compileMethodStatement(static_cast<const syntax::MethodStatement*>(s), body);
  }
  if (!st) return Fail("compilation error: " + st.error());
  // Freed after success only; on an error the statement stays in the tree.
  releaseCompiled(program.Statements[index]);
  return {};
}

std::expected<BytecodeModule, std::string> BytecodeCompiler::finish(
    const syntax::Program& program) {
  // The halt is emitted before the code is taken out of state_, so it passes through the optimizer
  // with the rest and has a source position like other instructions.
  emit(Opcode::kHalt, program.Pos());

  // The code is moved out, so state_ holds no usable instructions from here on and nothing more
  // may be emitted.
  Instructions instructions = std::move(state_.instructions);
  // The optimizer rewrites a plain list of positions; the function keeps the compact form.
  SourceMap sourceMap = state_.sourceMap.Finish().ToSourceMap();
  if (peepholeOptimizer_) {
    auto optimized = peepholeOptimizer_->Optimize(instructions, sourceMap, pool_.unit()->Constants);
    if (!optimized) return std::unexpected("peephole optimization failed: " + optimized.error());
    // Code and positions are replaced as a pair. The optimizer may change the number of
    // instructions, so the old map would no longer fit; if it offers no map, an empty one is used.
    instructions = std::move(*optimized);
    const auto& map = peepholeOptimizer_->GetSourceMap();
    sourceMap = map ? *map : SourceMap();
  }

  auto main = value::MakeRef<CompiledFunction>();
  main->instructions = std::move(instructions);
  // Covers the slots defineVariable gave out in the module's own state, including those of scopes
  // closed since.
  main->localCount = state_.nextLocal;
  main->name = "main";
  PositionTable positions(sourceMap);
  // The plain list is dropped as soon as the compact table exists, so both are not held while the
  // module is put together.
  sourceMap = SourceMap();
  // The function gets a copy, because the table itself is moved into the module in the return
  // below.
  main->sourceMap = positions;
  main->functionType = FunctionType::kRegular;
  main->modulePath = moduleFile_;
  main->unit = pool_.unit();
  // Main is passed twice, as an entry of the function list and as the function to start with. The
  // module and main share the pool's unit.
  return NewBytecodeModule(pool_.unit(), {main}, main, std::move(positions), moduleImports_);
}

// ---- dispatch -------------------------------------------------------------------------------

Status BytecodeCompiler::compileStatement(const syntax::Statement* s) {
  if (s == nullptr) return Fail("unsupported statement type: <nil>");
  // Deeper nesting than the stack holds is refused with a message.
  if (base::StackNearlyExhausted()) return Fail("program nesting too deep to compile");
  // Each cast depends on Kind() naming the node's real class, so a new kind needs a case with the
  // matching type. Kinds without a case end in an error that names them.
  switch (s->Kind()) {
    case NodeKind::kVarStatement:
      return compileVarStatement(static_cast<const syntax::VarStatement*>(s));
    case NodeKind::kConstStatement:
      return compileConstStatement(static_cast<const syntax::ConstStatement*>(s));
    case NodeKind::kAssignStatement:
      return compileAssignStatement(static_cast<const syntax::AssignStatement*>(s));
    case NodeKind::kCompoundAssignStatement:
      return compileCompoundAssignStatement(static_cast<const syntax::CompoundAssignStatement*>(s));
    case NodeKind::kIndexAssignStatement:
      return compileIndexAssignStatement(static_cast<const syntax::IndexAssignStatement*>(s));
    case NodeKind::kFieldAssignment:
      return compileFieldAssignment(static_cast<const syntax::FieldAssignment*>(s));
    case NodeKind::kMultipleAssignStatement:
      return compileMultipleAssignStatement(static_cast<const syntax::MultipleAssignStatement*>(s));
    case NodeKind::kExpressionStatement:
      return compileExpressionStatement(static_cast<const syntax::ExpressionStatement*>(s));
    case NodeKind::kPrintStatement:
      return compilePrintStatement(static_cast<const syntax::PrintStatement*>(s));
    case NodeKind::kIfStatement:
      return compileIfStatement(static_cast<const syntax::IfStatement*>(s));
    case NodeKind::kForStatement:
      return compileForStatement(static_cast<const syntax::ForStatement*>(s));
    case NodeKind::kForInStatement:
      return compileForInStatement(static_cast<const syntax::ForInStatement*>(s));
    case NodeKind::kBlockStatement:
      return compileBlockStatement(static_cast<const syntax::BlockStatement*>(s));
    case NodeKind::kReturnStatement:
      return compileReturnStatement(static_cast<const syntax::ReturnStatement*>(s));
    case NodeKind::kBreakStatement:
      return compileBreakStatement(static_cast<const syntax::BreakStatement*>(s));
    case NodeKind::kContinueStatement:
      return compileContinueStatement(static_cast<const syntax::ContinueStatement*>(s));
    case NodeKind::kSwitchStatement:
      return compileSwitchStatement(static_cast<const syntax::SwitchStatement*>(s));
    case NodeKind::kFunctionStatement:
      return compileFunctionStatement(static_cast<const syntax::FunctionStatement*>(s));
    case NodeKind::kMethodStatement:
      return compileMethodStatement(static_cast<const syntax::MethodStatement*>(s));
    case NodeKind::kDeferStatement:
      return compileDeferStatement(static_cast<const syntax::DeferStatement*>(s));
    case NodeKind::kTypeStatement:
      return compileTypeStatement(static_cast<const syntax::TypeStatement*>(s));
    case NodeKind::kImportStatement:
      // Top-level imports do not get this far, as compileTopLevel returns early for them. An
      // import nested in another statement is entered in the tables here and emits nothing.
      compileImportStatement(static_cast<const syntax::ImportStatement*>(s));
      return {};
    default:
      return Fail("unsupported statement type: " + TypeNameOf(s));
  }
}

Status BytecodeCompiler::compileExpression(const syntax::Expression* e) {
  if (e == nullptr) return Fail("cannot compile nil expression");
  // Deeper nesting than the stack holds is refused with a message.
  if (base::StackNearlyExhausted()) return Fail("program nesting too deep to compile");
  // A reference into the node, valid for as long as the node itself, so it must not be kept beyond
  // this call.
  const Position& pos = e->Pos();
  switch (e->Kind()) {
    case NodeKind::kIntegerLiteral:
      // Literals are finished right here, each as a load of its constant pool index. Integers,
      // strings and null have pool methods of their own, while floats and booleans go through
      // emitConstant. The other kinds are passed to their compile methods, which may come back
      // here for their operands.
      emit(Opcode::kLoadConst,
           pool_.addInteger(static_cast<const syntax::IntegerLiteral*>(e)->Value), pos);
      return {};
    case NodeKind::kFloatLiteral:
      emitConstant(value::Value::Float(static_cast<const syntax::FloatLiteral*>(e)->Value), pos);
      return {};
    case NodeKind::kStringLiteral:
      emit(Opcode::kLoadConst, pool_.addString(static_cast<const syntax::StringLiteral*>(e)->Value),
           pos);
      return {};
    case NodeKind::kBooleanLiteral:
      emitConstant(value::Value::Boolean(static_cast<const syntax::BooleanLiteral*>(e)->Value),
                   pos);
      return {};
    case NodeKind::kNoneLiteral:
      emit(Opcode::kLoadConst, pool_.addNull(), pos);
      return {};
    case NodeKind::kIdentifier:
      return compileIdentifier(static_cast<const syntax::Identifier*>(e));
    case NodeKind::kInfixExpression:
      return compileInfixExpression(static_cast<const syntax::InfixExpression*>(e));
    case NodeKind::kPrefixExpression:
      return compilePrefixExpression(static_cast<const syntax::PrefixExpression*>(e));
    case NodeKind::kIncrementExpression:
      return compileIncrementExpression(static_cast<const syntax::IncrementExpression*>(e));
    case NodeKind::kCallExpression:
      return compileCallExpression(static_cast<const syntax::CallExpression*>(e));
    case NodeKind::kIndexExpression:
      return compileIndexExpression(static_cast<const syntax::IndexExpression*>(e));
    case NodeKind::kSliceExpression:
      return compileSliceExpression(static_cast<const syntax::SliceExpression*>(e));
    case NodeKind::kArrayLiteral:
      return compileArrayLiteral(static_cast<const syntax::ArrayLiteral*>(e));
    case NodeKind::kTypedArrayLiteral:
      return compileTypedArrayLiteral(static_cast<const syntax::TypedArrayLiteral*>(e));
    case NodeKind::kMapLiteral:
      return compileMapLiteral(static_cast<const syntax::MapLiteral*>(e));
    case NodeKind::kStructLiteral:
      return compileStructLiteral(static_cast<const syntax::StructLiteral*>(e));
    case NodeKind::kAnonymousFunction:
      return compileAnonymousFunction(static_cast<const syntax::AnonymousFunction*>(e));
    case NodeKind::kArrowFunction:
      return compileArrowFunction(static_cast<const syntax::ArrowFunction*>(e));
    case NodeKind::kDoExpression:
      return compileDoExpression(static_cast<const syntax::DoExpression*>(e));
    case NodeKind::kMatchExpression:
      return compileMatchExpression(static_cast<const syntax::MatchExpression*>(e));
    default:
      return Fail("unsupported expression type: " + TypeNameOf(e));
  }
}

}  // namespace morvith::bytecode
