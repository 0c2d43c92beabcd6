// The bytecode compiler: one pass over a parsed Program producing a BytecodeModule, with
// constant folding, a de-duplicated constant pool, scopes and closures.
//
// Use:
//   auto compiler = NewBytecodeCompiler();
//   compiler->modulePath = path;            // script or directory path; empty for packages
//   auto module = compiler->Compile(program);  // or the error text, outermost context first
//   compiler->CheckUnusedImports();         // warning lines on standard output
//   module->Metadata.SourceFile = path;
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bytecode/bytecode_module.h"
#include "bytecode/constant_folder.h"
#include "bytecode/constant_pool.h"
#include "bytecode/peephole_optimizer.h"
#include "bytecode/symbol_table.h"
#include "syntax/ast.h"

namespace morvith::bytecode {

// A failure: the message, wrapped by every enclosing construct ("failed to compile if body: ...").
using Status = std::expected<void, std::string>;

struct ImportInfo {
  std::string Name;   // module name or relative path as written
  std::string Alias;  // the alias, or the module name
  bool Used = false;
  Position Pos;  // where the module's name stands
};

// A block scope of the function being compiled: name -> frame slot (>= 0) or compiler-internal
// variable (<= -1000).
struct CompilerScope {
  StringMap<int64_t> locals;
  int64_t depth = 0;
  int64_t startPC = 0;
};

struct LoopInfo {
  int64_t startPC = 0;
  std::vector<int64_t> breakJumps;
  std::vector<int64_t> continueJumps;
  int64_t continuePC = 0;
};

class BytecodeCompiler {
 public:
  BytecodeCompiler();
  BytecodeCompiler(const BytecodeCompiler&) = delete;
  BytecodeCompiler& operator=(const BytecodeCompiler&) = delete;
  ~BytecodeCompiler();

  // Set by the caller before Compile: the script's or directory's path, empty for packages.
  std::string modulePath;

  // Compiles the program once; no partial module on failure.
  std::expected<BytecodeModule, std::string> Compile(const syntax::Program& program);
  // The same for a tree nobody else needs: each statement is freed as soon as its code is made,
  // so the tree and the code it turns into are never both whole in memory.
  std::expected<BytecodeModule, std::string> Compile(std::unique_ptr<syntax::Program> program);
  // Compile in steps, for a driver that does more with each top-level statement in between
  // (failures carry the same texts as Compile's): Begin registers the imports and checks the
  // main functions, CompileTopLevel compiles statement `index` (a function or method is freed,
  // the caller may free any other then), Finish makes the module. Imports are marked used as
  // each statement comes.
  Status Begin(const syntax::Program& program);
  Status CompileTopLevel(const syntax::Program& program, size_t index);
  // A function's body given one statement at a time: each call gives the next statement (it
  // must live until the next call), null after the last.
  using StatementSupplier = std::function<const syntax::Statement*()>;
  // CompileTopLevel for a function or method statement whose body is not in the tree: its
  // statements come from `body`, and stop being asked for at the first failure.
  Status CompileTopLevel(const syntax::Program& program, size_t index,
                         const StatementSupplier& body);
  std::expected<BytecodeModule, std::string> Finish(const syntax::Program& program);

  // Replaces the optimizer's level (compilations for running scripts keep level 2).
  void SetOptimizationLevel(int level);

  // Prints one warning line per import that nothing used.
  void CheckUnusedImports() const;
  // The lines CheckUnusedImports prints (each ending in "\n"), sorted by alias.
  std::vector<std::string> UnusedImportWarnings() const;

  const std::map<std::string, ImportInfo>& importedModules() const { return importedMods_; }

 private:
  friend class CompilerTestPeer;  // reaches the scope and loop bookkeeping in unit tests

  // Everything that belongs to the function being compiled; swapped out around nested bodies.
  struct FunctionState {
    Instructions instructions;
    PositionTableBuilder sourceMap;
    std::vector<CompilerScope> scopes;
    int64_t currentScope = -1;
    int64_t nextLocal = 0;
    std::unique_ptr<SymbolTable> ownedTable;  // null for the module's table
    SymbolTable* symbolTable = nullptr;
    std::vector<LoopInfo> loops;
  };

  // One function body to compile (function statement, method, literal or arrow).
  struct FunctionSource {
    std::string name;
    FunctionType type = FunctionType::kRegular;
    std::vector<const syntax::Identifier*> params;
    std::vector<const syntax::Expression*> defaults;  // per param, null without; empty: none
    uint64_t floatParams = 0;  // CompiledFunction::floatParams
    const syntax::BlockStatement* block = nullptr;
    const StatementSupplier* statements = nullptr;   // the block's statements, when no block
    const syntax::Expression* expression = nullptr;  // arrow with an expression body
    std::string_view bodyError;                      // wrapper of a body failure
    Position pos;
    // Defines the function's own name as a local before the body (nested function statements),
    // so that the body can call itself through a captured variable.
    std::string_view selfName;
  };

  // ---- emission ----
  int64_t emit(Opcode op, int32_t operand, const Position& pos);
  int64_t emit(Opcode op, const Position& pos) { return emit(op, 0, pos); }
  void patchJump(int64_t index);  // to the next instruction to be emitted
  void emitConstant(const value::Value& v, const Position& pos);
  int64_t instructionCount() const { return static_cast<int64_t>(state_.instructions.size()); }
  bool inFunction() const { return state_.currentScope >= 0; }

  // ---- scopes and loops ----
  void enterScope();
  Status exitScope();
  std::expected<int64_t, std::string> defineVariable(std::string_view name);
  std::expected<int64_t, std::string> defineInternalVariable(std::string_view name);
  // Slot of name in the innermost open scope holding it.
  std::optional<int64_t> findLocal(std::string_view name) const;
  void enterLoop();
  Status exitLoop();

  // ---- names ----
  void emitLoad(std::string_view name, const Position& pos);
  void emitStore(std::string_view name, const Position& pos);
  // Store into a name that a declaration introduces: a new local in a function, else a global.
  Status emitDeclare(std::string_view name, const Position& pos, std::string_view wrap);
  // Store for `:=` and pattern bindings: a global at top level, a local of the current scope
  // where it has one by that name, else a new local.
  Status emitBinding(std::string_view name, const Position& pos);
  void markImportUsed(std::string_view name);
  Status checkQualifiedAccessRequired(std::string_view name, const Position& pos) const;

  // ---- driver ----
  Status begin(const syntax::Program& program);
  Status compileTopLevel(const syntax::Program& program, size_t index,
                         const StatementSupplier* body = nullptr);
  std::expected<BytecodeModule, std::string> finish(const syntax::Program& program);
  // Frees a compiled statement of the tree when the compiler owns it (Compile(unique_ptr)).
  void releaseCompiled(const std::unique_ptr<syntax::Statement>& slot);
  void compileImportStatement(const syntax::ImportStatement* s);
  void scanStatementForImportUsage(const syntax::Statement* s);
  void scanExpressionForImportUsage(const syntax::Expression* e);
  Status compileStatement(const syntax::Statement* s);
  Status compileExpression(const syntax::Expression* e);

  // ---- declarations and assignments ----
  Status compileVarStatement(const syntax::VarStatement* s);
  Status compileConstStatement(const syntax::ConstStatement* s);
  Status compileAssignStatement(const syntax::AssignStatement* s);
  Status compileCompoundAssignStatement(const syntax::CompoundAssignStatement* s);
  Status compileIndexAssignStatement(const syntax::IndexAssignStatement* s);
  Status compileFieldAssignment(const syntax::FieldAssignment* s);
  Status compileExpressionStatement(const syntax::ExpressionStatement* s);
  Status compileMultipleAssignStatement(const syntax::MultipleAssignStatement* s);
  Status compilePrintStatement(const syntax::PrintStatement* s);

  // ---- control flow ----
  Status compileBlockStatement(const syntax::BlockStatement* s);
  Status compileBlockBody(const syntax::BlockStatement* s);
  // A function body's block whose statements come one at a time.
  Status compileSuppliedBlock(const StatementSupplier& statements);
  Status compileIfStatement(const syntax::IfStatement* s);
  Status compileForStatement(const syntax::ForStatement* s);
  Status compileForInStatement(const syntax::ForInStatement* s);
  Status compileForInLoop(const syntax::ForInStatement* s, bool inFn);
  Status compileReturnStatement(const syntax::ReturnStatement* s);
  Status compileBreakStatement(const syntax::BreakStatement* s);
  Status compileContinueStatement(const syntax::ContinueStatement* s);
  Status compileSwitchStatement(const syntax::SwitchStatement* s);

  // ---- functions ----
  // `body` gives the statements of a body that is not in the tree.
  Status compileFunctionStatement(const syntax::FunctionStatement* s,
                                  const StatementSupplier* body = nullptr);
  Status compileMethodStatement(const syntax::MethodStatement* s,
                                const StatementSupplier* body = nullptr);
  Status compileAnonymousFunction(const syntax::AnonymousFunction* e);
  Status compileArrowFunction(const syntax::ArrowFunction* e);
  Status compileDeferStatement(const syntax::DeferStatement* s);
  Status compileDoExpression(const syntax::DoExpression* e);
  Status compileFunction(const FunctionSource& source);
  Status compileNamedFunction(const syntax::Node* node, const syntax::Identifier* nameNode,
                              std::string name, FunctionType type,
                              const std::vector<const syntax::Parameter*>& params,
                              const syntax::BlockStatement* body,
                              const StatementSupplier* statements = nullptr);

  // ---- expressions ----
  Status compileIdentifier(const syntax::Identifier* e);
  Status compileInfixExpression(const syntax::InfixExpression* e);
  Status compileDotExpression(const syntax::InfixExpression* e);
  Status compilePrefixExpression(const syntax::PrefixExpression* e);
  Status compileIncrementExpression(const syntax::IncrementExpression* e);
  Status compileCallExpression(const syntax::CallExpression* e);
  Status compileArrayLiteral(const syntax::ArrayLiteral* e);
  Status compileTypedArrayLiteral(const syntax::TypedArrayLiteral* e);
  Status compileSliceExpression(const syntax::SliceExpression* e);
  Status compileMapLiteral(const syntax::MapLiteral* e);
  Status compileStructLiteral(const syntax::StructLiteral* e);
  Status compileIndexExpression(const syntax::IndexExpression* e);
  Status compileTypeStatement(const syntax::TypeStatement* s);

  // ---- match ----
  struct PatternContext;
  Status compileMatchExpression(const syntax::MatchExpression* e);
  Status compilePatternTest(const syntax::Pattern* p, int64_t depth, PatternContext& ctx);

  ConstantPool pool_;
  FunctionState state_;
  SymbolTable moduleTable_;
  int64_t nextInternal_ = 0;
  std::string packageName_;
  std::map<std::string, std::string> moduleImports_;
  std::map<std::string, ImportInfo> importedMods_;
  int64_t optLevel_ = 2;
  ConstantFolder constantFolder_;
  std::unique_ptr<PeepholeOptimizer> peepholeOptimizer_;
  int topLevelForInDepth_ = 0;  // top-level for-in loops enclosing the current point
  bool compiled_ = false;
  syntax::FileName moduleFile_;  // modulePath, interned once for every function compiled
  bool releaseTree_ = false;
  bool stepwise_ = false;  // Begin was used: imports are scanned statement by statement
  int64_t releasedSinceTrim_ = 0;
};

std::unique_ptr<BytecodeCompiler> NewBytecodeCompiler();

}  // namespace morvith::bytecode
