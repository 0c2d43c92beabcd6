// The evaluator's internal interface: the dispatch, the record evaluators and the pieces the
// evaluator files share.
#pragma once

#include <new>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/stack_guard.h"
#include "interp/environment.h"
#include "interp/ir.h"
#include "interp/objects.h"
#include "interp/value_list.h"

namespace morvith::interp {

// The values of the return statement that raised kReturnSignal on this thread: one value, or
// a Tuple when the statement returned several. Raw storage (a null value is all zero bytes):
// the thread-local then needs no destructor, so reaching it is one access. The call a return
// ends always takes the values, so nothing is left there when a thread ends.
struct ReturnSlot {
  alignas(Value) unsigned char bytes[sizeof(Value)];
};
inline constinit thread_local ReturnSlot tReturnSlot{};
[[gnu::always_inline]] inline Value& CurrentReturn() {
  return *std::launder(reinterpret_cast<Value*>(tReturnSlot.bytes));
}

// ---- Errors ----
// An Error carrying a copy of the scope's call stack.
Value NewErrorWithStack(Environment* env, std::string message);
// "maximum recursion depth exceeded", with the scope's call stack.
Value DepthError(Environment* env);

// ---- Dispatch ----
// Evaluates a record in the scope object it runs in (see ir.h): the scope's top frame moves to
// it first. Null records give no value.
namespace ev {
Value Local(const INode* n, Environment* env);
Value Constant(const INode* n, Environment* env);
}  // namespace ev

[[gnu::always_inline]] inline Value Eval(const INode* n, Environment* env) {
  if (!n) [[unlikely]]
    return kMissing;
  env->SetPosition(&n->position);
  // Expressions nest as deep as the script writes them, and calls as deep as it recurses.
  if (base::StackNearlyExhausted()) [[unlikely]]
    return DepthError(env);
  return kEvaluators[static_cast<uint8_t>(n->ev)](n, env);
}
// As Eval, for an expression: a name bound in the running scope and a constant need no call.
[[gnu::always_inline]] inline Value Operand(const INode* n, Environment* env) {
  if (n) {
    if (n->ev == Ev::kLocal) {
      env->SetPosition(&n->position);
      const uint32_t slot = static_cast<const IIdent*>(n)->lookup.first.slot;
      if (!env->Shared()) {
        const Value& v = env->SlotRef(slot);
        if (!IsUnbound(v)) [[likely]]
          return v;
      }
      return ev::Local(n, env);
    }
    if (n->ev == Ev::kConstant) {
      env->SetPosition(&n->position);
      return static_cast<const IConstant*>(n)->value;
    }
  }
  return Eval(n, env);
}
// The value a name bound in the running scope holds, read where it stands (no copy), when
// `n` is such a name and only this thread runs script code; null otherwise (also when the slot
// is unbound). Valid until script code runs again.
[[gnu::always_inline]] inline const Value* LocalInPlace(const INode* n, Environment* env) {
  if (n->ev != Ev::kLocal || value::ConcurrentUse()) return nullptr;
  const Value& v = env->SlotRef(static_cast<const IIdent*>(n)->lookup.first.slot);
  return IsUnbound(v) ? nullptr : &v;
}
// The declared field `d` (`name.field`, the name bound in the running scope) of the struct the
// name holds, read where it stands through the site's field key; null when the name holds no
// struct, the key is not this struct type's, or a module may stand under the name (it would come
// first). Only while one thread runs script code; valid until script code runs again.
[[gnu::always_inline]] inline Value* FieldInPlace(const IDot* d, Environment* env) {
  if (d->leftSym != kNoSymbol && env->Program().MayHaveModule(d->leftSym)) return nullptr;
  Struct* s = AsStruct(env->SlotRef(static_cast<const IIdent*>(d->left)->lookup.first.slot));
  return s ? s->FieldAtKey(d->fieldKey.load(std::memory_order_relaxed)) : nullptr;
}
// The element `name[i]` (a record evaluated by kIndexLocal: a name of the running scope indexed
// by a constant or such a name) of the array the name holds, read where it stands; null when the
// name holds no array or the index is no integer in range. Only while one thread runs script
// code; valid until script code runs again.
[[gnu::always_inline]] inline const Value* ElementInPlace(const IIndex* e, Environment* env) {
  const auto* a =
      env->SlotRef(static_cast<const IIdent*>(e->left)->lookup.first.slot).as<value::Array>();
  const INode* i = e->index;
  const Value& at = i->ev == Ev::kConstant
                        ? static_cast<const IConstant*>(i)->value
                        : env->SlotRef(static_cast<const IIdent*>(i)->lookup.first.slot);
  if (!a || !at.isInteger()) return nullptr;
  const auto& elements = a->Elements();
  const uint64_t k = static_cast<uint64_t>(at.asInteger());
  return k < elements.size() ? &elements[k] : nullptr;
}
// Where evaluating an operand that is read in place leaves the scope's position: at the index
// of an element, at the record itself otherwise.
[[gnu::always_inline]] inline const syntax::Position* PlaceEnd(const INode* n) {
  return n->ev == Ev::kIndexLocal ? &static_cast<const IIndex*>(n)->index->position
                                  : &n->position;
}
// Whether `n` is such a `name.field`, decided when the names are known.
inline bool IsLocalField(const INode* n) {
  const auto* d = static_cast<const IDot*>(n);
  return n && n->kind == IK::kDot && n->ev == Ev::kDot && d->rightIsIdent && d->left &&
         d->left->ev == Ev::kLocal;
}
// Runs statements in `scope` itself.
Value EvalStatements(const std::vector<INode*>& stmts, Environment* scope);
// A block's statements; none for an absent block.
inline const std::vector<INode*>& StatementsOf(const IBlock* block) {
  static const std::vector<INode*> kNone;
  return block ? block->stmts : kNone;
}
Value EvalProgram(const IProgram* program, Environment* env);

// ---- Names ----
bool ReadNameSlow(const Lookup& lookup, Environment* env, Value& out);
Value AssignNameSlow(const Lookup& lookup, Environment* env, Value value);
// Reads the binding a lookup finds from the scope object `env`; false when there is none.
[[gnu::always_inline]] inline bool ReadName(const Lookup& lookup, Environment* env, Value& out) {
  const Candidate& c = lookup.first;
  if (lookup.count > 0 && c.hops == 0 && c.slot != Candidate::kByName && !env->Shared()) {
    const Value& v = env->SlotRef(c.slot);
    if (!IsUnbound(v)) [[likely]] {
      out = v;
      return true;
    }
  }
  return ReadNameSlow(lookup, env, out);
}
// The value a lookup finds, read where it stands (no copy), in the two usual cases: a slot of the
// running scope, or a name only a scope binding by name may bind (a top-level function called
// from a body) where the lookup's memo says. Only while one thread runs script code; null in
// any other case. Valid until script code runs again.
[[gnu::always_inline]] inline const Value* PeekName(const Lookup& l, Environment* env) {
  if (l.count != 1 || value::ConcurrentUse()) return nullptr;
  const Candidate& c = l.first;
  if (c.slot != Candidate::kByName) {
    if (c.hops != 0) return nullptr;
    const Value& v = env->SlotRef(c.slot);
    return IsUnbound(v) ? nullptr : &v;
  }
  if (l.memoIndex == Lookup::kAbsent) return nullptr;
  Environment* e = env;
  for (uint32_t i = 0; i < c.hops; ++i) e = e->Outer();
  const uint64_t stamp = e->NamedStamp();
  if (stamp == 0 || stamp != l.memoStamp || e->Layout() != nullptr) return nullptr;
  return &e->NamedValue(l.memoIndex);
}
// The usual fresh binding: a name of the running scope not bound yet, whose only other candidate
// is a top level known (from the lookup's memo, see Lookup::memoStamp) not to bind it either:
// bound in the running scope at once. False, with `value` untouched, in any other case.
[[gnu::always_inline]] inline bool BindFresh(const Lookup& l, Environment* env, Value& value) {
  if (l.count != 2 || l.first.hops != 0 || l.first.slot == Candidate::kByName ||
      l.rest[0].slot != Candidate::kByName || l.memoIndex != Lookup::kAbsent ||
      value::ConcurrentUse() || !IsUnbound(env->SlotRef(l.first.slot))) {
    return false;
  }
  Environment* e = env;
  for (uint32_t i = 0; i < l.rest[0].hops && e; ++i) e = e->Outer();
  if (!e || e->Outer() != nullptr || e->Layout() != nullptr) return false;
  const uint64_t stamp = e->NamedStamp();
  if (stamp == 0 || stamp != l.memoStamp) return false;
  env->BindSlot(l.first.slot, std::move(value));
  return true;
}
// Assigns the nearest binding a lookup finds (a constant is refused with its Error); binds in the
// scope the lookup starts in when there is none. Null on success.
[[gnu::always_inline]] inline Value AssignName(const Lookup& lookup, Environment* env,
                                               Value value) {
  const Candidate& c = lookup.first;
  if (lookup.count > 0 && c.hops == 0 && c.slot != Candidate::kByName && !env->Shared()) {
    Value& v = env->SlotRef(c.slot);
    if (!IsUnbound(v)) {
      if (!env->SlotIsConst(c.slot)) [[likely]] {
        v = std::move(value);
        return Value();
      }
    } else if (lookup.count == 1) {
      // No other scope may bind the name: bound here.
      env->BindSlot(c.slot, std::move(value));
      return Value();
    }
  }
  if (BindFresh(lookup, env, value)) return Value();
  return AssignNameSlow(lookup, env, std::move(value));
}
// Binds in the scope that runs: at `slot` of its object, or by name.
inline void BindName(uint32_t slot, Symbol sym, Environment* env, Value value,
                     bool isConst = false) {
  if (slot != Candidate::kByName) [[likely]] {
    env->BindSlot(slot, std::move(value), isConst);
  } else if (isConst) {
    env->SetConst(sym, std::move(value));
  } else {
    env->Set(sym, std::move(value));
  }
}

// While a scope held by its host runs (see ir.h): the host's top frame is the scope's, and the
// scope's slots are cleared when it ends, however it ends.
class HeldScope {
 public:
  HeldScope(Environment* env, const ScopeInfo& scope)
      : env_(env), saved_(env->Position()), begin_(scope.begin), end_(scope.end) {
    env_->EnterHeldBlock();
  }
  ~HeldScope() {
    env_->LeaveHeldBlock();
    env_->ClearSlots(begin_, end_);
    env_->SetPosition(saved_);
  }
  HeldScope(const HeldScope&) = delete;
  HeldScope& operator=(const HeldScope&) = delete;

 private:
  Environment* env_;
  const syntax::Position* saved_;
  uint32_t begin_, end_;
};

// ---- Record evaluators (set in each record by lower.cc) ----
namespace ev {
Value Program(const INode* n, Environment* env);
Value Block(const INode* n, Environment* env);
Value Statements(const INode* n, Environment* env);  // statements in the scope that runs
Value ExprStmt(const INode* n, Environment* env);
Value IncrementStmt(const INode* n, Environment* env);  // `x++` or `x--` as a statement
Value Decl(const INode* n, Environment* env);
Value Assign(const INode* n, Environment* env);
Value AssignLocal(const INode* n, Environment* env);  // to a slot of the running scope
Value AssignField(const INode* n, Environment* env);  // the same, of a field of a local struct
// `xs = append(xs, v)`, xs a name of the running scope and v quiet (see IIndexAssign::quiet).
Value AppendLocal(const INode* n, Environment* env);
Value Compound(const INode* n, Environment* env);
Value CompoundLocal(const INode* n, Environment* env);  // `+=`, `-=` to a slot of the running scope
Value MultiAssign(const INode* n, Environment* env);
Value IndexAssign(const INode* n, Environment* env);
// A quiet one (IIndexAssign::quiet) at a constant or local index (`xs[i] = ys[j]`).
Value IndexAssignLocal(const INode* n, Environment* env);
Value FieldAssign(const INode* n, Environment* env);
Value If(const INode* n, Environment* env);
Value IfReturn(const INode* n, Environment* env);
Value IfCompare(const INode* n, Environment* env);  // comparing constants or local names
Value For(const INode* n, Environment* env);
Value ForIn(const INode* n, Environment* env);
Value Switch(const INode* n, Environment* env);
Value Break(const INode* n, Environment* env);
Value Continue(const INode* n, Environment* env);
Value Return(const INode* n, Environment* env);
Value Defer(const INode* n, Environment* env);
Value Print(const INode* n, Environment* env);
Value Import(const INode* n, Environment* env);
Value TypeDecl(const INode* n, Environment* env);
Value FuncDecl(const INode* n, Environment* env);
Value MethodDecl(const INode* n, Environment* env);
Value Constant(const INode* n, Environment* env);
Value Local(const INode* n, Environment* env);        // a name bound in the running scope
Value Ident(const INode* n, Environment* env);        // any other name
Value Predeclared(const INode* n, Environment* env);  // a builtin nothing around rebinds
Value Prefix(const INode* n, Environment* env);
Value Infix(const INode* n, Environment* env);
Value Dot(const INode* n, Environment* env);
Value Call(const INode* n, Environment* env);
Value CallName(const INode* n, Environment* env);  // a call of a name, no dot
Value CallDot(const INode* n, Environment* env);   // a call of `left.name`
Value Index(const INode* n, Environment* env);
Value IndexLocal(const INode* n, Environment* env);  // `name[i]`, i a constant or local name
Value Slice(const INode* n, Environment* env);
Value ArrayLit(const INode* n, Environment* env);
Value MapLit(const INode* n, Environment* env);
Value StructLit(const INode* n, Environment* env);
Value TypedArrayLit(const INode* n, Environment* env);
Value FuncLit(const INode* n, Environment* env);
Value Increment(const INode* n, Environment* env);
Value Match(const INode* n, Environment* env);
Value Do(const INode* n, Environment* env);
Value Unknown(const INode* n, Environment* env);
// An infix operator's evaluator, specialised for the operator.
Ev InfixFor(BinOp op);
// The same over operands that are constants or names of the running scope; InfixFor(op) for an
// operator that has none.
Ev LeafFor(BinOp op);
// The same where an operand is a field `name.field` of a struct a name of the running scope holds,
// or an element `name[i]` of an array it holds (kIndexLocal).
Ev FieldLeafFor(BinOp op);
// InfixFor(op) for operands of which one is such a field and the other anything.
Ev InfixFieldsFor(BinOp op);
// The evaluator of an assignment to a name of the running scope (kAssignLocal) whose value is
// `op` over constants or names of the running scope; kAssignLocal when there is none.
Ev AssignLeafFor(BinOp op);
// InfixFor(op) where only the right operand is a constant or a name of the running scope.
Ev RightLeafFor(BinOp op);
// The evaluator of such an assignment whose value is `op` with only its right operand a constant
// or a name of the running scope; kAssignLocal when there is none.
Ev AssignRightLeafFor(BinOp op);
// The rest of an assignment to a name of the running scope (kAssignLocal) once its value is
// known.
Value StoreLocal(const INode* n, Environment* env, Value v);
}  // namespace ev

// ---- Operators (operators.cc) ----
bool Truthy(const Value& v) noexcept;
// Truthy, with a boolean's answer at once.
[[gnu::always_inline]] inline bool TruthyNow(const Value& v) noexcept {
  return v.isBoolean() ? v.asBoolean() : Truthy(v);
}
Value EvalPrefix(UnOp op, std::string_view opText, const Value& right);
Value EvalInfix(BinOp op, std::string_view opText, const Value& left, const Value& right,
                Environment* env);

// ---- Calls (functions.cc) ----
Value ApplyFunction(const Value& callee, std::span<const Value> args, Environment* env);
Value CallUserFunction(const Function& fn, std::span<const Value> args, Environment* caller);
// As CallUserFunction with the arguments still to evaluate (in `caller`), one per parameter,
// for a body with a call scope parked for reuse, while one thread runs script code (see
// CanCallOn).
Value CallUserFunctionOn(const Function& fn, const BodyCode* code, std::span<INode* const> exprs,
                         Environment* caller);
// Whether a call of `fn` with `args` arguments may go through CallUserFunctionOn; its body then.
[[gnu::always_inline]] inline const BodyCode* CanCallOn(const Function& fn, size_t args) {
  const FuncInfo& info = fn.Info();
  const BodyCode* code = info.body.get();
  if (code == nullptr || code->parked.head == nullptr || args != info.params.size() ||
      code->paramSlots.size() != args || value::ConcurrentUse()) {
    return nullptr;
  }
  return code;
}
// As CallUserFunctionOn, for a struct method whose declaration ran in `definition`.
Value CallMethodOn(const MethodInfo& method, const BodyCode* code, Environment* definition,
                   Value receiver, std::span<INode* const> exprs, Environment* caller);
// Whether a call of `method` with `args` arguments may go through CallMethodOn; its body then.
[[gnu::always_inline]] inline const BodyCode* CanCallMethodOn(const MethodInfo& method,
                                                              size_t args) {
  const BodyCode* code = method.body.get();
  if (code == nullptr || code->parked.head == nullptr || args != method.params.size() ||
      code->paramSlots.size() != args || code->receiverSlot == Candidate::kByName ||
      value::ConcurrentUse()) {
    return nullptr;
  }
  return code;
}
// A struct method: its body runs in a scope enclosed in `scope`, where its declaration ran.
Value CallMethod(const MethodInfo& method, Environment* scope, const Value& receiver,
                 std::span<const Value> args, Environment* caller);
// Evaluates argument expressions into `out` (a vector or a ValueList); false (with `error`
// set) on the first error.
template <class List>
bool EvalArguments(std::span<INode* const> exprs, Environment* env, List& out, Value& error) {
  for (const INode* e : exprs) {
    Value v = Operand(e, env);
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
// `alias.f(x)` where `alias.f` is a library function: evaluated as the call would be, but when
// the function has a float form (value::BuiltinFunction::FloatForm) and x is a number, the pair
// (f(x), null) it would return is not made: `out` is f(x) and `number` true. False, with nothing
// evaluated, when the call is not of that kind.
bool EvalModuleCallForPair(const INode* node, Environment* env, Value& out, bool& number);
Value EvalIndex(const Value& left, const Value& index);
Value EvalSlice(const Value& left, const Value* start, const Value* end);

// ---- Structs and tasks (structs.cc, tasks.cc) ----
// A method of a library object, a map or a task group (methods.cc).
Value EvalObjectMethodCall(const Value& receiver, std::string_view name,
                           std::span<const Value> args, Environment* env);
bool IsMethodReceiver(const Value& v) noexcept;

// ---- Imports (imports.cc, import_scan.cc) ----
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
