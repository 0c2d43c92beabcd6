// The dispatch over node kinds, the statements it evaluates itself, and program evaluation.
#include "interp/evaluator.h"

#include "base/stack_guard.h"
#include "base/stdio.h"
#include "interp/body_source.h"
#include "interp/error_place.h"
#include "interp/eval.h"
#include "interp/map.h"
#include "interp/builtins.h"
#include "interp/types.h"
#include "term/trace.h"
#include "value/operators.h"
#include "interp/poll.h"

namespace morvith::interp {

namespace trace = term::trace;

namespace {

thread_local ReturnSlot tReturn;

std::string tupleMessage(std::string_view what, const std::string& name, const value::Tuple& t,
                         const INode* valueNode, std::string_view assign) {
  if (t.size() == 2) {
    return "cannot assign tuple to single " + std::string(what) + " '" + name +
           "'. Functions that can fail return (result, error). Use multiple assignment: " +
           std::string(assign) + "'";
  }
  return "cannot assign tuple with " + std::to_string(t.size()) + " elements to single " +
         std::string(what) + " '" + name +
         "'. Use multiple assignment to handle all returned values";
}

[[gnu::noinline]] Value evalDecl(const IDecl* d, Environment* env) {
  bool isVar = d->kind == IK::kVar;
  Value v;
  if (d->value) {
    v = Eval(d->value, env);
    if (IsError(v)) return v;
    v = Present(std::move(v));
    if (const auto* t = v.as<value::Tuple>()) {
      std::string assign = "'var " + *d->name + ", err = " + *d->valueText;
      return NewErrorWithStack(
          env, tupleMessage(isVar ? "variable" : "const", *d->name, *t, d->value, assign));
    }
    if (d->hasType && !IsTypeCompatible(d->typeText, TypeName(v))) {
      return MakePlainError(std::string(isVar ? "variable" : "const") + " '" + *d->name +
                            "' type mismatch: cannot assign " + std::string(TypeName(v)) + " to " +
                            d->typeText + GetTypeMismatchSuggestion(d->typeText, TypeName(v), v));
    }
  } else {
    v = GetZeroValue(d->typeText, env);
  }
  if (isVar) {
    env->Set(d->sym, std::move(v));
  } else {
    env->SetConst(d->sym, std::move(v));
  }
  return Value();
}

// `xs = append(xs, ...)` where nothing but the variable and the argument holds the array: the
// variable is overwritten with the result at once, so nobody could tell the old array from the
// new one, and the values go in place (amortised constant time instead of a copy per call).
// False, with nothing evaluated, when the callee is not the append builtin; otherwise the
// arguments are evaluated and `result` is what the assignment's value would be (the array
// itself when the values went in place, else the builtin's result).
bool appendInPlace(const IAssign* a, Environment* env, Value& result, bool& inPlace) {
  const auto* call = static_cast<const ICall*>(a->value);
  env->SetPosition(&call->pos());
  Value callee;
  static const Symbol kAppend = Intern("append");
  if (!env->Get(kAppend, callee) || !callee.identical(PredeclaredValue(kAppend))) return false;
  ValueList args;
  Value error;
  if (!EvalArguments(call->args, env, args, error)) {
    result = std::move(error);
    inPlace = false;
    return true;
  }
  auto* array = args[0].as<value::Array>();
  bool isConst = false;
  Value* variable = array && array->refCount() == 2 ? env->NearestBinding(a->sym, isConst) : nullptr;
  inPlace = variable && !isConst && variable->identical(args[0]);
  if (inPlace) {
    std::vector<Value>& elements = array->Elements();
    size_t before = elements.size();
    try {
      for (size_t i = 1; i < args.size(); ++i) elements.push_back(args[i]);
      return true;
    } catch (const std::exception&) {
      elements.resize(before);  // out of memory: the copying path reports it
      inPlace = false;
    }
  }
  result = AsBuiltin(callee)->Call(args, env);
  return true;
}

[[gnu::noinline]] Value evalAssign(const IAssign* a, Environment* env) {
  if (a->appendsToSelf && !value::ConcurrentUse()) {
    Value v;
    bool inPlace = false;
    if (appendInPlace(a, env, v, inPlace)) {
      if (inPlace || IsError(v)) return inPlace ? Value() : v;
      Value err = env->UpdateConst(a->sym, std::move(v));
      if (!err.isNull()) return err;
      return Value();
    }
  }
  Value v = Eval(a->value, env);
  if (IsError(v)) return v;
  if (a->discard) return Value();
  v = Present(std::move(v));
  if (const auto* t = v.as<value::Tuple>()) {
    std::string assign = "'" + *a->name + ", err " + (a->isShort ? ":=" : "=") + " " +
                         *a->valueText;
    return NewErrorWithStack(env, tupleMessage("variable", *a->name, *t, a->value, assign));
  }
  Value err = env->UpdateConst(a->sym, std::move(v));
  if (!err.isNull()) return err;
  return Value();
}

[[gnu::noinline]] Value evalCompound(const ICompound* c, Environment* env) {
  Value current;
  if (!env->Get(c->sym, current)) return NewErrorWithStack(env, "undefined variable: " + *c->name);
  Value v = Eval(c->value, env);
  if (IsError(v)) return v;
  Value r = EvalInfix(c->op, c->opText, current, Present(std::move(v)), env);
  if (IsError(r)) return r;
  Value err = env->UpdateConst(c->sym, Present(std::move(r)));
  if (!err.isNull()) return err;
  return Value();
}

[[gnu::noinline]] Value evalIncrement(const IIncrement* n, Environment* env) {
  if (!n->isIdent) return NewErrorWithStack(env, "increment/decrement only supported on variables");
  Value current;
  if (!env->Get(n->sym, current)) {
    return NewErrorWithStack(env, "undefined variable: " + SymbolName(n->sym));
  }
  if (!current.isInteger()) {
    return NewErrorWithStack(env, "increment/decrement requires integer, got " +
                                      std::string(TypeName(current)));
  }
  int64_t old = current.asInteger();
  int64_t updated = n->isIncrement ? value::WrapAdd(old, 1) : value::WrapSub(old, 1);
  Value err = env->UpdateConst(n->sym, Value::Integer(updated));
  if (!err.isNull()) return err;
  return Value::Integer(n->isPrefix ? updated : old);
}

[[gnu::noinline]] Value evalIndexAssign(const IIndexAssign* n, Environment* env) {
  Value left = Eval(n->left, env);
  if (IsError(left)) return left;
  Value index = Eval(n->index, env);
  if (IsError(index)) return index;
  Value v = Eval(n->value, env);
  if (IsError(v)) return v;
  left = Present(std::move(left));
  index = Present(std::move(index));
  v = Present(std::move(v));
  if (Map* m = AsMap(left)) {
    if (!m->Set(index, std::move(v))) {
      return MakePlainError("map index is not hashable: " + KindName(index));
    }
    return Value();
  }
  auto store = [&](std::vector<Value>& elements, auto& container, std::string_view what) -> Value {
    if (!index.isInteger()) {
      return MakePlainError(std::string(what) + " index must be an integer, got " +
                            KindName(index));
    }
    int64_t i = index.asInteger();
    value::WriteAccess access(container);
    if (i < 0 || i >= static_cast<int64_t>(elements.size())) {
      return MakePlainError(std::string(what) + " index out of range [" + std::to_string(i) +
                            "] with length " + std::to_string(elements.size()));
    }
    elements[static_cast<size_t>(i)] = std::move(v);
    return Value();
  };
  if (auto* a = left.as<value::Array>()) return store(a->Elements(), *a, "array");
  if (TypedArray* t = AsTypedArray(left)) return store(t->Elements(), *t, "typed array");
  return MakePlainError("index assignment not supported for " + KindName(left));
}

[[gnu::noinline]] Value evalFieldAssign(const IFieldAssign* n, Environment* env) {
  Value left = Eval(n->left, env);
  if (IsError(left)) return left;
  Value v = Eval(n->value, env);
  if (IsError(v)) return v;
  left = Present(std::move(left));
  if (Struct* s = AsStruct(left)) {
    s->SetField(n->field, Present(std::move(v)), &n->fieldHint);
    return Value();
  }
  return MakePlainError("field assignment not supported for " + KindName(left));
}

[[gnu::noinline]] Value evalIf(const IIf* n, Environment* env) {
  Value c = Eval(n->cond, env);
  if (IsError(c)) return c;
  if (Truthy(c)) return EvalBlock(n->body, env);
  if (!n->alt) return Value();
  if (n->alt->kind == IK::kBlock) return EvalBlock(static_cast<const IBlock*>(n->alt), env);
  return Eval(n->alt, env);
}

[[gnu::noinline]] Value evalFor(const IFor* n, Environment* env) {
  Ref<Environment> loop = Environment::NewEnclosed(env);
  loop->AddLoopDepth(1);
  if (n->init) {
    Value r = Eval(n->init, loop.get());
    if (IsError(r)) return r;
  }
  Value result;
  for (;;) {
    if (n->cond) {
      Value c = Eval(n->cond, loop.get());
      if (IsError(c)) return c;
      if (!Truthy(c)) return result;
    }
    Value r = EvalBlock(n->body, loop.get());
    if (r.identical(kBreakSignal)) return Value();
    if (r.identical(kContinueSignal)) {
      result = Value();
    } else if (IsAbrupt(r)) {
      return r;  // an error or a return
    } else {
      result = std::move(r);
    }
    if (n->update) {
      Value u = Eval(n->update, loop.get());
      if (IsError(u)) return u;
    }
    MORVITH_INTERP_POLL();  // the loop's back-edge
  }
}

// Raises an environment's loop depth for as long as it lives.
class LoopDepthScope {
 public:
  explicit LoopDepthScope(Environment* env) : env_(env) { env_->AddLoopDepth(1); }
  ~LoopDepthScope() { env_->AddLoopDepth(-1); }
  LoopDepthScope(const LoopDepthScope&) = delete;
  LoopDepthScope& operator=(const LoopDepthScope&) = delete;

 private:
  Environment* env_;
};

// One pass of a for-in loop: the names bound in a fresh scope, then the body. False ends the
// loop with `out` as its result.
bool forInPass(const IForIn* n, Environment* env, const Value* first, const Value& second,
               Value& result) {
  if (value::SafepointRequested()) [[unlikely]] {
    if (Value stop = AtSafepoint(); !stop.isNull()) {
      result = std::move(stop);
      return false;
    }
  }
  Ref<Environment> scope = Environment::NewEnclosed(env);
  if (first) {
    scope->Set(n->names[0], *first);
    scope->Set(n->names[1], second);
  } else {
    scope->Set(n->names[0], second);
  }
  Value r = EvalStatements(StatementsOf(n->body), scope.get());
  if (r.identical(kBreakSignal)) {
    result = Value();
    return false;
  }
  if (r.identical(kContinueSignal)) {
    result = Value();
    return true;
  }
  if (IsAbrupt(r)) {
    result = std::move(r);
    return false;
  }
  result = std::move(r);
  return true;
}

[[gnu::noinline]] Value evalForIn(const IForIn* n, Environment* env) {
  Value it = Eval(n->iterable, env);
  if (IsError(it)) return it;
  it = Present(std::move(it));
  LoopDepthScope depth(env);
  size_t names = n->names.size();
  Value result;
  if (const auto* a = it.as<value::Array>()) {
    if (names != 1 && names != 2) {
      return MakePlainError("array iteration supports 1 or 2 identifiers, got " +
                            std::to_string(names));
    }
    size_t count;
    {
      value::ReadAccess access(*a);
      count = a->Elements().size();
    }
    for (size_t i = 0; i < count; ++i) {
      Value element;
      {
        value::ReadAccess access(*a);
        if (i >= a->Elements().size()) break;  // another task made it shorter
        element = a->Elements()[i];
      }
      Value index = Value::Integer(static_cast<int64_t>(i));
      if (!forInPass(n, env, names == 2 ? &index : nullptr, element, result)) break;
    }
    return result;
  }
  if (const Map* m = AsMap(it)) {
    if (names != 1 && names != 2) {
      return MakePlainError("map iteration supports 1 or 2 identifiers, got " +
                            std::to_string(names));
    }
    // The keys as the loop starts; each pass reads its value when it begins, so a value changed
    // by an earlier pass is seen, and a key removed by then is passed over.
    for (const Value& k : m->Keys()) {
      Value v;
      if (!m->Get(k, v)) continue;
      bool go = names == 2 ? forInPass(n, env, &k, v, result) : forInPass(n, env, nullptr, k, result);
      if (!go) break;
    }
    return result;
  }
  return MakePlainError("for..in loop requires an array or map, got " + std::string(TypeName(it)));
}

[[gnu::noinline]] Value evalSwitch(const ISwitch* n, Environment* env) {
  Value v = Eval(n->value, env);
  if (IsError(v)) return v;
  const IBlock* chosen = nullptr;
  for (const ISwitch::Case& c : n->cases) {
    for (const INode* e : c.values) {
      Value cv = Eval(e, env);
      if (IsError(cv)) return cv;
      if (IsEqual(v, cv)) {
        chosen = c.body;
        break;
      }
    }
    if (chosen) break;
  }
  if (!chosen) chosen = n->def;
  if (!chosen) return Value();
  Value r = EvalBlock(chosen, env);
  if (r.identical(kBreakSignal)) return Value();
  return r;
}

[[gnu::noinline]] Value evalReturn(const IReturn* n, Environment* env) {
  Value single;
  std::vector<Value> values;
  for (const INode* e : n->values) {
    Value v = Eval(e, env);
    if (IsError(v)) return v;
    if (n->values.size() == 1) {
      single = Present(std::move(v));
    } else {
      values.push_back(Present(std::move(v)));
    }
  }
  if (env->FrameCount() == 1) return NewErrorWithStack(env, "top-level return is not allowed");
  Environment* target = env->DeferTarget();
  if (target->HasPendingDefers()) {
    Value agg = SafeExecuteDeferredCalls(target);
    if (!agg.isNull()) {
      const auto* a = As<AggregatedDeferError>(agg, kKinds.aggregatedDeferError);
      return NewErrorWithStack(env, "return statement executed but " +
                                        std::to_string(a->Errors().size()) +
                                        " deferred calls failed: " + a->Error());
    }
  }
  tReturn.value = values.empty() ? std::move(single) : Value(value::Tuple::Make(values));
  return kReturnSignal;
}

[[gnu::noinline]] Value evalPrint(const IPrint* n, Environment* env) {
  env->Program().MarkUsed("fmt");
  // Each argument is written as soon as it is evaluated, so output that evaluating a later
  // argument makes comes after it.
  std::string out;
  for (size_t i = 0; i < n->args.size(); ++i) {
    Value v = Eval(n->args[i], env);
    if (IsError(v)) return v;
    out.clear();
    if (i) out += ' ';
    InspectTo(v, out);
    if (n->newline && i + 1 == n->args.size()) out += '\n';
    WriteOut(out);
  }
  if (n->newline && n->args.empty()) WriteOut("\n");
  return Value();
}

[[gnu::noinline]] Value evalFuncDecl(const IFuncDecl* n, Environment* env) {
  if (n->name == "main" && env->IsEntryScript()) {
    Value existing;
    if (env->Get(n->sym, existing) && AsFunction(existing)) {
      return NewErrorWithStack(
          env, "main function already declared - only one main function is allowed per main "
               "package");
    }
    if (n->hasParams) return NewErrorWithStack(env, "main function cannot have parameters");
    if (n->hasReturns) return NewErrorWithStack(env, "main function cannot have return values");
  }
  env->Set(n->sym, Value(value::MakeRef<Function>(n->fn, Ref<Environment>(env))));
  return Value();
}

[[gnu::noinline]] Value evalDefer(const IDefer* n, Environment* env) {
  if (!n->call) {
    return NewErrorWithStack(env, "defer statement must contain a function call, got " + n->exprKind);
  }
  Value callee = Eval(n->call->callee, env);
  if (IsError(callee)) return callee;
  callee = Present(std::move(callee));
  if (!AsFunction(callee) && !AsBuiltin(callee)) {
    return NewErrorWithStack(env, "defer statement requires a callable function, got " +
                                      KindName(callee));
  }
  std::vector<Value> args;
  Value error;
  if (!EvalArguments(n->call->args, env, args, error)) return error;
  return PushDeferSafe(env->DeferTarget(), callee, std::move(args), &n->pos());
}

}  // namespace

ReturnSlot& CurrentReturn() { return tReturn; }

Value CheckDepth(Environment* env) {
  if (base::StackNearlyExhausted()) [[unlikely]] {
    return NewErrorWithStack(env, "maximum recursion depth exceeded");
  }
  return Value();
}

Value NewErrorWithStack(Environment* env, std::string message) {
  return Value(value::MakeRef<Error>(std::move(message), env->GetStackTrace()));
}

void WriteOut(std::string_view text) {
  if (!text.empty()) base::Out().Write(text);
}

Value EvalBlock(const IBlock* block, Environment* env) {
  if (!block || block->stmts.empty()) return kMissing;
  // A block that binds nothing and reaches nothing outside itself behaves the same in the
  // enclosing scope, provided the position its scope's frame would keep is kept there too, and
  // no pending deferred call could see the positions it moves to.
  if (block->elidable && !env->DeferTarget()->HasPendingDefers()) {
    const syntax::Position* saved = env->Position();
    Value r = EvalStatements(block->stmts, env);
    env->SetPosition(saved);
    return r;
  }
  Ref<Environment> scope = Environment::NewEnclosed(env);
  return EvalStatements(block->stmts, scope.get());
}

Value EvalStatements(const std::vector<INode*>& stmts, Environment* scope) {
  Value result = kMissing;
  for (const INode* s : stmts) {
    result = Eval(s, scope);
    if (IsAbrupt(result)) {
      if (IsError(result)) NoteErrorPlace(result, s->pos());
      return result;
    }
  }
  return result;
}

namespace {

[[gnu::noinline]] Value identifierNotFound(const IIdent* id, Environment* env) {
  return NewErrorWithStack(env, "identifier not found: " + SymbolName(id->sym));
}

// Every node kind but the few that dominate expression evaluation.
[[gnu::noinline]] Value evalOther(const INode* n, Environment* env) {
  switch (n->kind) {
    case IK::kPrefix: {
      const auto* e = static_cast<const IPrefix*>(n);
      Value r = Eval(e->right, env);
      if (IsError(r)) return r;
      return EvalPrefix(e->op, e->opText(), r);
    }
    case IK::kIndex: {
      const auto* e = static_cast<const IIndex*>(n);
      Value l = Eval(e->left, env);
      if (IsError(l)) return l;
      Value i = Eval(e->index, env);
      if (IsError(i)) return i;
      return EvalIndex(Present(std::move(l)), Present(std::move(i)));
    }
    case IK::kSlice: {
      const auto* e = static_cast<const ISlice*>(n);
      Value l = Eval(e->left, env);
      if (IsError(l)) return l;
      Value s, t;
      if (e->start) {
        s = Eval(e->start, env);
        if (IsError(s)) return s;
      }
      if (e->end) {
        t = Eval(e->end, env);
        if (IsError(t)) return t;
      }
      bool hasStart = e->start && !IsMissing(s), hasEnd = e->end && !IsMissing(t);
      return EvalSlice(Present(std::move(l)), hasStart ? &s : nullptr, hasEnd ? &t : nullptr);
    }
    case IK::kArray:
      return EvalArrayLiteral(static_cast<const IArray*>(n), env);
    case IK::kMap:
      return EvalMapLiteral(static_cast<const IMap*>(n), env);
    case IK::kFuncLit:
      return Value(
          value::MakeRef<Function>(static_cast<const IFuncLit*>(n)->fn, Ref<Environment>(env)));
    case IK::kIncrement:
      return evalIncrement(static_cast<const IIncrement*>(n), env);
    case IK::kMatch:
      return EvalMatch(static_cast<const IMatch*>(n), env);
    case IK::kStructLit:
      return EvalStructLiteral(static_cast<const IStructLit*>(n), env);
    case IK::kTypedArrayLit:
      return EvalTypedArrayLiteral(static_cast<const ITypedArrayLit*>(n), env);
    case IK::kDo:
      return EvalDo(static_cast<const IDo*>(n), env);
    case IK::kExprStmt: {
      const auto* s = static_cast<const IExprStmt*>(n);
      if (trace::Enabled()) {
        trace::LogWithTimestamp("EVAL", "%s: %s = %v", "EXPRESSION_STMT", "ExpressionStatement",
                      s->traceText);
      }
      Value v = Eval(s->expr, env);
      if (v.is(value::ObjectKind::kTuple)) return Value();
      return v;
    }
    case IK::kVar:
    case IK::kConst:
      return evalDecl(static_cast<const IDecl*>(n), env);
    case IK::kAssign:
      return evalAssign(static_cast<const IAssign*>(n), env);
    case IK::kCompound:
      return evalCompound(static_cast<const ICompound*>(n), env);
    case IK::kMultiAssign:
      return EvalMultiAssign(static_cast<const IMultiAssign*>(n), env);
    case IK::kIndexAssign:
      return evalIndexAssign(static_cast<const IIndexAssign*>(n), env);
    case IK::kFieldAssign:
      return evalFieldAssign(static_cast<const IFieldAssign*>(n), env);
    case IK::kBlock:
      return EvalBlock(static_cast<const IBlock*>(n), env);
    case IK::kIf:
      return evalIf(static_cast<const IIf*>(n), env);
    case IK::kFor:
      return evalFor(static_cast<const IFor*>(n), env);
    case IK::kForIn:
      return evalForIn(static_cast<const IForIn*>(n), env);
    case IK::kSwitch:
      return evalSwitch(static_cast<const ISwitch*>(n), env);
    case IK::kBreak:
      return kBreakSignal;
    case IK::kContinue:
      if (env->LoopDepth() > 0) return kContinueSignal;
      return NewErrorWithStack(env, "'continue' not within a loop");
    case IK::kReturn:
      return evalReturn(static_cast<const IReturn*>(n), env);
    case IK::kDefer:
      return evalDefer(static_cast<const IDefer*>(n), env);
    case IK::kPrint:
      return evalPrint(static_cast<const IPrint*>(n), env);
    case IK::kImport:
      return EvalImport(static_cast<const IImport*>(n), env);
    case IK::kTypeDecl:
      return EvalTypeDecl(static_cast<const ITypeDecl*>(n), env);
    case IK::kFuncDecl:
      return evalFuncDecl(static_cast<const IFuncDecl*>(n), env);
    case IK::kMethodDecl:
      return EvalMethodDecl(static_cast<const IMethodDecl*>(n), env);
    case IK::kProgram:
      return EvalProgram(static_cast<const IProgram*>(n), env);
    case IK::kUnknown: {
      auto* u = static_cast<const IUnknown*>(n);
      return NewErrorWithStack(env, u->message.empty() ? "unknown node type: " + u->kindName
                                                       : u->message);
    }
    case IK::kConstant:
    case IK::kIdent:
    case IK::kInfix:
    case IK::kDot:
    case IK::kCall:
      return Eval(n, env);  // the dispatch handles these itself
  }
  return kMissing;
}

}  // namespace

Value Eval(const INode* n, Environment* env) {
  if (!n) [[unlikely]]
    return kMissing;
  env->SetPosition(&n->pos());
  // Expressions nest as deep as the script writes them.
  if (base::StackNearlyExhausted()) [[unlikely]]
    return NewErrorWithStack(env, "maximum recursion depth exceeded");
  switch (n->kind) {
    case IK::kConstant:
      return static_cast<const IConstant*>(n)->value;
    case IK::kIdent: {
      const auto* id = static_cast<const IIdent*>(n);
      Value v;
      if (env->Get(id->sym, v)) [[likely]]
        return v;
      return identifierNotFound(id, env);
    }
    case IK::kInfix: {
      const auto* e = static_cast<const IInfix*>(n);
      Value l = Eval(e->left, env);
      if (IsError(l)) return l;
      Value r = Eval(e->right, env);
      if (IsError(r)) return r;
      return EvalInfix(e->op, e->opText(), l, r, env);
    }
    case IK::kCall:
      return EvalCall(static_cast<const ICall*>(n), env);
    case IK::kDot:
      return EvalDot(static_cast<const IDot*>(n), env);
    default:
      return evalOther(n, env);
  }
}

Value EvalProgram(const IProgram* p, Environment* env) {
  if (trace::Enabled()) {
    trace::LogWithTimestamp("EVAL", "%s: %s = %v", "PROGRAM", "Program",
                  std::to_string(p->stmts.size()) + " statements");
  }
  if (p->program) {
    ProgramState& program = env->Program();
    if (auto err = program.mainValidator.ValidatePackage(*p->program,
                                                         std::string(env->ProgramFilename()))) {
      return MakePlainError(err->Message);
    }
  }
  Value result = kMissing;
  std::vector<Value> inits;
  bool importSeen = false;
  for (const INode* s : p->stmts) {
    result = Eval(s, env);
    if (IsError(result)) {
      NoteErrorPlace(result, s->pos());
      return result;
    }
    if (s->kind == IK::kImport) importSeen = true;
    if (result.is(value::ObjectKind::kTuple)) continue;
    if (importSeen && p->program) {
      for (const auto& stmt : p->program->Statements) ScanStatementForImportUsage(stmt.get(), env);
      if (p->source) MarkImportUsage(p->source->ImportUsage(), env);
      importSeen = false;
    }
    if (s->kind == IK::kFuncDecl && static_cast<const IFuncDecl*>(s)->name == "init") {
      Symbol init = static_cast<const IFuncDecl*>(s)->sym;
      Value fn;
      if (env->Get(init, fn) && AsFunction(fn)) {
        inits.push_back(std::move(fn));
        env->Delete(init);
      }
    }
  }
  for (const Value& fn : inits) {
    Value r = CallUserFunction(*AsFunction(fn), {}, env);
    if (IsError(r)) return r;
  }
  if (env->IsEntryScript()) {
    Value main;
    if (env->Get(Intern("main"), main) && AsFunction(main)) {
      Value r = CallUserFunction(*AsFunction(main), {}, env);
      if (IsError(r)) return r;
      if (!IsMissing(r) && !r.isNull()) result = std::move(r);
    }
  }
  CheckUnusedImports(env);
  if (trace::Enabled()) {
    trace::LogWithTimestamp("EVAL", "%s: %s = %v", "PROGRAM_RESULT",
                  IsMissing(result) ? std::string("NULL") : std::string(TypeName(result)),
                  IsMissing(result) ? std::string("nil result") : Inspect(result));
  }
  return result;
}

// ---- Public entry points -------------------------------------------------------------------

Value EvalProgram(const syntax::Program& program, Environment* env, BodySource* bodies) {
  return EvalProgram(Lower(program, bodies), env);
}

Value EvalNode(const syntax::Node* node, Environment* env) { return Eval(LowerNode(node), env); }

}  // namespace morvith::interp
