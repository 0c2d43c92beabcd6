// Calls, multiple assignment, array and map literals, indexing and slicing.
#include <algorithm>
#include <limits>
#include <string>

#include "base/stack_guard.h"
#include "base/utf8.h"
#include "interp/convert.h"
#include "interp/eval.h"
#include "interp/map.h"

namespace morvith::interp {

namespace {

// Pops a frame pushed on a scope when the call ends, whichever way.
class FrameGuard {
 public:
  FrameGuard(Environment* env, FrameName name, const syntax::Position* pos) : env_(env) {
    env_->PushFrame(name, pos);
  }
  ~FrameGuard() { env_->PopFrame(); }
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;

 private:
  Environment* env_;
};

// FindModuleFunction for the names of `dot`, through the site's memo (see IDot::ModuleMemo).
bool findModuleFunctionAt(const IDot* dot, Environment* env, ModuleFunction& out) {
  static const Symbol kArrays = Intern("arrays");
  const Environment* root = nullptr;
  if (!value::ConcurrentUse() && dot->leftSym != kArrays) {
    const Environment* e = env;
    while (e->Outer() != nullptr && !e->HasModules()) e = e->Outer();
    if (e->Outer() == nullptr && e->NamedStamp() != 0) root = e;
  }
  IDot::ModuleMemo& memo = dot->moduleMemo;
  if (root && memo.fn && memo.root == root && memo.stamp == root->NamedStamp() &&
      memo.epoch == Environment::ModuleEpoch()) {
    out.library = memo.fn;
    out.module = Value(memo.module);
    return true;
  }
  if (!FindModuleFunction(env, dot->leftSym, dot->leftName, dot->rightName, out)) return false;
  if (root && out.library && out.module.isObject()) {
    memo = {Environment::ModuleEpoch(), root->NamedStamp(), root, out.library,
            out.module.asObject()};
  }
  return true;
}

Value errorValueMethod(const value::ErrorValue& e, const IDot* dot, const ICall* call,
                       Environment* env) {
  ValueList args;
  Value error;
  if (!EvalArguments(call->args, env, args, error)) return error;
  if (dot->rightName == "Error") {
    if (!args.empty()) return NewErrorWithStack(env, "Error() method takes no arguments");
    return value::MakeString(e.Message());
  }
  return NewErrorWithStack(env, "error type does not have method '" + dot->rightName + "'");
}

// A method call on a struct, its receiver evaluated.
Value structMethodCall(const ICall* call, const IDot* dot, Struct* s, Value receiver,
                       Environment* env) {
  const StructType& type = s->TypeRecord();
  ICall::MethodMemo& memo = call->methodMemo;
  if (!value::ConcurrentUse() && memo.typeSerial == type.Serial() &&
      memo.version == type.MethodsVersion()) {
    // The type keeps the method's scope alive; the call scope holds it before anything runs.
    if (const BodyCode* code = CanCallMethodOn(*memo.method, call->args.size()))
      return CallMethodOn(*memo.method, code, memo.scope, std::move(receiver), call->args, env);
  }
  Ref<Environment> scope;
  const MethodInfo* method;
  const bool single = !value::ConcurrentUse();
  if (single && memo.typeSerial == type.Serial() && memo.version == type.MethodsVersion()) {
    method = memo.method;
    scope = Ref<Environment>(memo.scope);
  } else {
    method = type.FindMethod(dot->rightName, scope);
    if (single && method) memo = {type.Serial(), type.MethodsVersion(), method, scope.get()};
  }
  if (!method) {
    return NewErrorWithStack(env, "method " + dot->rightName + " not found on struct " +
                                      type.Name());
  }
  ValueList args;
  Value error;
  if (!EvalArguments(call->args, env, args, error)) return error;
  return CallMethod(*method, scope.get(), receiver, args, env);
}

// A call whose callee is `left.name`: a module function, a method of a struct, of a library
// object, a map or a task group, or Error() of an error value. False, with nothing evaluated but
// the receiver, when it is none of these (the callee is then evaluated as any other).
[[gnu::always_inline]] inline bool callOnDot(const ICall* call, const IDot* dot, Environment* env,
                                 Value& out) {
  // A module function: `alias.name(...)` (a call on a name that no module can have, the usual
  // method call, skips the search; "arrays" may name the interpreter's own sort functions).
  static const Symbol kArrays = Intern("arrays");
  if (dot->leftSym != kNoSymbol &&
      (dot->leftSym == kArrays || env->Program().MayHaveModule(dot->leftSym))) {
    ModuleFunction fn;
    if (findModuleFunctionAt(dot, env, fn)) {
      FrameGuard frame(env, FrameName{dot->leftName, dot->rightName}, &call->pos());
      ValueList args;
      Value error;
      out = EvalArguments(call->args, env, args, error) ? fn.Call(args, env) : std::move(error);
      return true;
    }
  }
  // A method call.
  Value receiver = Operand(dot->left, env);
  if (IsError(receiver)) {
    out = std::move(receiver);
    return true;
  }
  receiver = Present(std::move(receiver));
  if (Struct* s = AsStruct(receiver)) {
    out = structMethodCall(call, dot, s, std::move(receiver), env);
    return true;
  }
  if (IsMethodReceiver(receiver)) {
    ValueList args;
    Value error;
    out = EvalArguments(call->args, env, args, error)
              ? EvalObjectMethodCall(receiver, dot->rightName, args, env)
              : std::move(error);
    return true;
  }
  if (const auto* e = receiver.as<value::ErrorValue>()) {
    out = errorValueMethod(*e, dot, call, env);
    return true;
  }
  return false;
}

}  // namespace

bool EvalModuleCallForPair(const INode* node, Environment* env, Value& out, bool& number) {
  if (node->ev != Ev::kCallDot) return false;
  const auto* call = static_cast<const ICall*>(node);
  const IDot* dot = call->dot;
  if (!dot || !dot->rightIsIdent || dot->leftSym == kNoSymbol || call->args.size() != 1 ||
      !env->Program().MayHaveModule(dot->leftSym)) {
    return false;
  }
  // As Eval and then ev::Call would go.
  env->SetPosition(&call->position);
  if (base::StackNearlyExhausted()) [[unlikely]]
    return false;
  ModuleFunction fn;
  if (!findModuleFunctionAt(dot, env, fn)) return false;
  const auto floatForm = fn.library ? fn.library->FloatForm() : nullptr;
  if (floatForm && !env->Shared()) {
    // A number from a constant or a bound name of the running scope: nothing runs, nothing can
    // fail and the call's frame is never seen. The position ends where the call leaves it.
    const INode* a = call->args[0];
    const Value* x = a->ev == Ev::kConstant ? &static_cast<const IConstant*>(a)->value
                     : a->ev == Ev::kLocal
                         ? &env->SlotRef(static_cast<const IIdent*>(a)->lookup.first.slot)
                         : nullptr;
    if (x && (x->isFloat() || x->isInteger())) {
      out = fn.library->NumberResult(*x);
      number = true;
      return true;
    }
  }
  FrameGuard frame(env, FrameName{dot->leftName, dot->rightName}, &call->pos());
  ValueList args;
  Value error;
  number = false;
  if (!EvalArguments(call->args, env, args, error)) {
    out = std::move(error);
    return true;
  }
  const value::Value& x = args[0];
  if (fn.library && fn.library->FloatForm() && (x.isFloat() || x.isInteger())) {
    out = fn.library->NumberResult(x);
    number = true;
    return true;
  }
  out = fn.Call(args, env);
  return true;
}

namespace {

// A call, past the forms of CallDot: the callee evaluated as any value.
Value callValue(const ICall* call, Environment* env) {
  Value callee;
  const INode* c = call->callee;
  if (c && c->ev == Ev::kIdent) {
    // A function named outside the running scope (a top-level function, mostly): read at once,
    // and where it stands when the call can take its arguments straight into its scope.
    env->SetPosition(&c->position);
    if (const Value* peek = PeekName(static_cast<const IIdent*>(c)->lookup, env)) {
      if (const Function* fn = AsFunction(*peek)) {
        if (const BodyCode* code = CanCallOn(*fn, call->args.size()))
          return CallUserFunctionOn(*fn, code, call->args, env);
      }
    }
    if (!ReadName(static_cast<const IIdent*>(c)->lookup, env, callee)) [[unlikely]]
      return ev::Ident(c, env);
  } else {
    callee = Operand(c, env);
  }
  if (IsError(callee)) return callee;
  const Function* fn = AsFunction(callee);
  if (fn) {
    if (const BodyCode* code = CanCallOn(*fn, call->args.size()))
      return CallUserFunctionOn(*fn, code, call->args, env);
  }
  ValueList args;
  Value error;
  if (!EvalArguments(call->args, env, args, error)) return error;
  if (fn) return CallUserFunction(*fn, args, env);
  return ApplyFunction(Present(std::move(callee)), args, env);
}

}  // namespace

namespace ev {

Value CallDot(const INode* node, Environment* env) {
  const auto* call = static_cast<const ICall*>(node);
  Value out;
  if (callOnDot(call, call->dot, env, out)) return out;
  return callValue(call, env);
}

Value Call(const INode* node, Environment* env) {
  const auto* call = static_cast<const ICall*>(node);
  const IDot* dot = call->dot;
  if (dot && dot->rightIsIdent) return CallDot(node, env);
  return callValue(call, env);
}

Value ArrayLit(const INode* node, Environment* env) {
  const auto* n = static_cast<const IArray*>(node);
  std::vector<Value> elements;
  elements.reserve(n->elems.size());
  Value error;
  if (!EvalArguments(n->elems, env, elements, error)) return error;
  return Value(value::MakeRef<value::Array>(std::move(elements)));
}

Value MapLit(const INode* node, Environment* env) {
  const auto* n = static_cast<const IMap*>(node);
  Ref<Map> m = value::MakeRef<Map>();
  for (const auto& [k, v] : n->pairs) {
    Value key = Operand(k, env);
    if (IsError(key)) return key;
    key = Present(std::move(key));
    if (!interp::Hashable(key)) return MakePlainError("unusable as map key: " + KindName(key));
    Value val = Operand(v, env);
    if (IsError(val)) return val;
    m->Set(key, Present(std::move(val)));
  }
  return Value(std::move(m));
}

}  // namespace ev

Value EvalIndex(const Value& left, const Value& index) {
  if (const auto* a = left.as<value::Array>()) {
    if (index.isInteger()) {
      int64_t i = index.asInteger();
      value::ReadAccess access(*a);
      if (i < 0 || i >= static_cast<int64_t>(a->Elements().size())) {
        return MakePlainError("index out of bounds: " + std::to_string(i));
      }
      return a->Elements()[static_cast<size_t>(i)];
    }
  } else if (const TypedArray* t = AsTypedArray(left)) {
    if (index.isInteger()) {
      int64_t i = index.asInteger();
      value::ReadAccess access(*t);
      if (i < 0 || i >= static_cast<int64_t>(t->Elements().size())) {
        return MakePlainError("index out of bounds: " + std::to_string(i));
      }
      return t->Elements()[static_cast<size_t>(i)];
    }
  } else if (const Map* m = AsMap(left)) {
    if (!interp::Hashable(index)) return MakePlainError("unusable as map key: " + KindName(index));
    Value v;
    m->Get(index, v);
    return v;
  }
  return MakePlainError("index operator not supported: " + std::string(TypeName(left)));
}

Value EvalSlice(const Value& left, const Value* start, const Value* end) {
  const auto* a = left.as<value::Array>();
  const TypedArray* t = AsTypedArray(left);
  const auto* s = left.as<value::String>();
  if (!a && !t && !s) {
    return MakePlainError("slice operator not supported: " + std::string(TypeName(left)));
  }
  if (start && !start->isInteger()) {
    return MakePlainError("slice start index must be an integer, got " + KindName(*start));
  }
  if (end && !end->isInteger()) {
    return MakePlainError("slice end index must be an integer, got " + KindName(*end));
  }
  auto bounds = [&](int64_t n, int64_t& lo, int64_t& hi) {
    lo = start ? std::clamp<int64_t>(start->asInteger(), 0, n) : 0;
    hi = end ? std::clamp<int64_t>(end->asInteger(), 0, n) : n;
    if (lo > hi) lo = hi;
  };
  int64_t lo, hi;
  if (a) {
    value::ReadAccess access(*a);
    const auto& e = a->Elements();
    bounds(static_cast<int64_t>(e.size()), lo, hi);
    return Value(value::MakeRef<value::Array>(std::vector<Value>(e.begin() + lo, e.begin() + hi)));
  }
  if (t) {
    value::ReadAccess access(*t);
    const auto& e = t->Elements();
    bounds(static_cast<int64_t>(e.size()), lo, hi);
    return Value(value::MakeRef<TypedArray>(t->ElementType(),
                                            std::vector<Value>(e.begin() + lo, e.begin() + hi),
                                            hi - lo));
  }
  std::string_view text = s->view();
  if (s->ascii()) {
    // Bytes and characters coincide.
    bounds(static_cast<int64_t>(text.size()), lo, hi);
    return value::MakeString(text.substr(static_cast<size_t>(lo), static_cast<size_t>(hi - lo)));
  }
  // Characters from lo up to hi, read no further than hi: the bounds as for a list of the
  // characters (negative ones count as 0, past the end as the end).
  lo = start ? std::max<int64_t>(start->asInteger(), 0) : 0;
  hi = end ? std::max<int64_t>(end->asInteger(), 0) : std::numeric_limits<int64_t>::max();
  std::string out;
  for (int64_t i = 0; i < hi && !text.empty(); ++i) {
    base::DecodedRune r = base::DecodeRune(text);
    if (i >= lo) base::AppendRune(out, r.rune);
    text.remove_prefix(static_cast<size_t>(r.size));
  }
  return value::MakeString(out);
}

}  // namespace morvith::interp
