// The evaluator's internal interface: the dispatch and the pieces the evaluator files share.
#pragma once

#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "interp/environment.h"
#include "interp/ir.h"
#include "interp/objects.h"
#include "interp/value_list.h"

namespace morvith::interp {

// The values of the return statement that raised kReturnSignal on this thread: one value, or
// a Tuple when the statement returned several.
struct ReturnSlot {
  Value value;
};
ReturnSlot& CurrentReturn();

// ---- Dispatch ----
Value Eval(const INode* node, Environment* env);
// Runs a block's statements in a new scope enclosed in env.
Value EvalBlock(const IBlock* block, Environment* env);
// A block's statements; none for an absent block.
inline const std::vector<INode*>& StatementsOf(const IBlock* block) {
  static const std::vector<INode*> kNone;
  return block ? block->stmts : kNone;
}
// Runs a block's statements in `scope` itself.
Value EvalStatements(const std::vector<INode*>& stmts, Environment* scope);
Value EvalProgram(const IProgram* program, Environment* env);

// ---- Errors ----
// An Error carrying a copy of the scope's call stack.
Value NewErrorWithStack(Environment* env, std::string message);
// An Error when the thread's stack is nearly used up (deep recursion), else null.
Value CheckDepth(Environment* env);

// ---- Operators (operators.cc) ----
bool Truthy(const Value& v) noexcept;
Value EvalPrefix(UnOp op, std::string_view opText, const Value& right);
Value EvalInfix(BinOp op, std::string_view opText, const Value& left, const Value& right,
                Environment* env);

// ---- Calls (functions.cc) ----
Value ApplyFunction(const Value& callee, std::span<const Value> args, Environment* env);
Value CallUserFunction(const Function& fn, std::span<const Value> args, Environment* caller);
// A struct method: its body runs in a scope enclosed in `scope`, where its declaration ran.
Value CallMethod(const MethodInfo& method, Environment* scope, const Value& receiver,
                 std::span<const Value> args, Environment* caller);
// Evaluates argument expressions into `out` (a vector or a ValueList); false (with `error`
// set) on the first error.
template <class List>
bool EvalArguments(std::span<INode* const> exprs, Environment* env, List& out, Value& error) {
  for (const INode* e : exprs) {
    Value v = Eval(e, env);
    if (IsError(v)) {
      error = std::move(v);
      return false;
    }
    out.push_back(Present(std::move(v)));
  }
  return true;
}

// ---- Deferred calls (defer.cc) ----
Value PushDeferSafe(Environment* env, const Value& callee, std::vector<Value> args,
                    const syntax::Position* pos);
// Runs and empties the scope's deferred calls: null, or an AggregatedDeferError.
Value SafeExecuteDeferredCalls(Environment* env);

// ---- Expressions (expressions.cc) ----
Value EvalCall(const ICall* call, Environment* env);
Value EvalIndex(const Value& left, const Value& index);
Value EvalSlice(const Value& left, const Value* start, const Value* end);
Value EvalDot(const IDot* dot, Environment* env);
Value EvalMultiAssign(const IMultiAssign* node, Environment* env);
Value EvalArrayLiteral(const IArray* node, Environment* env);
Value EvalMapLiteral(const IMap* node, Environment* env);

// ---- Structs and tasks (structs.cc, tasks.cc) ----
Value EvalTypeDecl(const ITypeDecl* node, Environment* env);
Value EvalMethodDecl(const IMethodDecl* node, Environment* env);
Value EvalStructLiteral(const IStructLit* node, Environment* env);
Value EvalTypedArrayLiteral(const ITypedArrayLit* node, Environment* env);
Value EvalDo(const IDo* node, Environment* env);
// A method of a library object, a map or a task group (methods.cc).
Value EvalObjectMethodCall(const Value& receiver, std::string_view name,
                           std::span<const Value> args, Environment* env);
bool IsMethodReceiver(const Value& v) noexcept;

// ---- Matching (match.cc) ----
Value EvalMatch(const IMatch* node, Environment* env);

// ---- Imports (imports.cc, import_scan.cc) ----
Value EvalImport(const IImport* node, Environment* env);
Value ImportModuleWithAlias(Environment* env, const std::string& path, const std::string& alias,
                            const syntax::Position& pos);
// A function of an imported module: a library function or an exported package function.
bool GetModuleFunction(Environment* env, std::string_view alias, std::string_view name,
                       Value& out);
void CheckUnusedImports(Environment* env);
void ScanStatementForImportUsage(const syntax::Node* stmt, Environment* env);
// The names the scan above would look up in `stmt`, to be marked later without its tree.
void CollectImportUsage(const syntax::Node* stmt, std::unordered_set<const std::string*>& names);
void MarkImportUsage(const std::unordered_set<const std::string*>& names, Environment* env);

// ---- Printing ----
void WriteOut(std::string_view text);

}  // namespace morvith::interp
