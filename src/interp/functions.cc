// Calls of script functions and struct methods.
#include <string>
#include <utility>

#include "interp/builtins.h"
#include "interp/error_place.h"
#include "interp/eval.h"
#include "interp/types.h"
#include "interp/poll.h"

namespace morvith::interp {

namespace {

// Takes the result of a body: a return's values, or the body's own result unchanged.
Value unwrapReturn(Value result) {
  if (result.identical(kReturnSignal)) return std::move(CurrentReturn());
  return result;
}

// Runs what is left of the call's deferred calls and folds their failures into the result.
Value finishDefers(Environment* scope, Value result) {
  if (!scope->HasPendingDefers()) return result;
  // The body's returned values must survive the deferred calls, which may return themselves.
  Value returned;
  bool isReturn = result.identical(kReturnSignal);
  if (isReturn) returned = std::move(CurrentReturn());
  Value agg = SafeExecuteDeferredCalls(scope);
  if (agg.isNull()) {
    if (isReturn) CurrentReturn() = std::move(returned);
    return result;
  }
  const auto* a = As<AggregatedDeferError>(agg, kKinds.aggregatedDeferError);
  if (const Error* e = AsError(result)) {
    return Value(value::MakeRef<Error>("function failed: " + e->Message() + "; additionally, " +
                                           std::to_string(a->Errors().size()) +
                                           " deferred calls failed",
                                       e->Trace()));
  }
  if (IsError(result)) return result;  // an aggregated failure of a nested call stays
  return agg;
}

// Imports used inside a function whose scopes keep other import records (a package function)
// count as used for the caller.
[[gnu::noinline]] void passUsageSlow(ProgramState& inner, ProgramState& outer) {
  std::vector<std::string> used;
  {
    std::lock_guard lock(inner.importsMu);
    for (const auto& [alias, info] : inner.imports)
      if (info->Used.load(std::memory_order_relaxed)) used.push_back(alias);
  }
  for (const std::string& alias : used) outer.MarkUsed(alias);
}

inline void passUsage(Environment* scope, Environment* caller) {
  ProgramState& inner = scope->Program();
  ProgramState& outer = caller->Program();
  if (&inner != &outer) [[unlikely]]
    passUsageSlow(inner, outer);
}

[[gnu::noinline]] Value parameterMismatch(const ParamInfo& p, const Value& v) {
  std::string_view actual = TypeName(v);
  return MakePlainError("parameter '" + p.name + "' type mismatch: expected " + p.typeText +
                        ", got " + std::string(actual) +
                        GetTypeMismatchSuggestion(p.typeText, actual, v));
}

[[gnu::noinline]] Value tooManyArguments(size_t got, size_t want) {
  return MakePlainError("wrong number of arguments: got=" + std::to_string(got) +
                        ", want=" + std::to_string(want));
}

[[gnu::noinline]] Value methodArity(Environment* caller, size_t want, size_t got) {
  return NewErrorWithStack(caller, "wrong number of arguments: expected " + std::to_string(want) +
                                       ", got " + std::to_string(got));
}

// Script calls nested on this thread. A runaway recursion ends at the bound with an error long
// before it could use up the stack or much memory: every level costs a call scope and a few
// hundred bytes of stack, pages the process touches for the first time.
thread_local uint32_t tCallDepth = 0;
constexpr uint32_t kMaxCallDepth = 50000;

class CallDepth {
 public:
  CallDepth() { ++tCallDepth; }
  ~CallDepth() { --tCallDepth; }
  CallDepth(const CallDepth&) = delete;
  CallDepth& operator=(const CallDepth&) = delete;
  static bool Exceeded() { return tCallDepth > kMaxCallDepth || base::StackNearlyExhausted(); }
};

// Binds the parameters of a call that leaves some of them to their defaults. Null, or the error.
[[gnu::noinline]] Value bindWithDefaults(const FuncInfo& info, const BodyCode* code,
                                         std::span<const Value> args, Environment* scope,
                                         Environment* caller) {
  size_t params = info.params.size();
  ValueList bound;
  for (size_t i = 0; i < params; ++i) {
    const ParamInfo& p = info.params[i];
    if (i < args.size()) {
      bound.push_back(args[i]);
      continue;
    }
    if (!p.def) return MakePlainError("missing argument for parameter '" + p.name + "'");
    // Defaults see the caller's bindings.
    Value d = Eval(p.def, caller);
    if (IsError(d)) return d;
    bound.push_back(Present(std::move(d)));
  }
  for (size_t i = 0; i < params; ++i) {
    if (!info.params[i].Accepts(bound[i])) return parameterMismatch(info.params[i], bound[i]);
  }
  for (size_t i = 0; i < params; ++i) {
    BindName(code ? code->ParamSlot(i) : Candidate::kByName, info.params[i].sym, scope,
             std::move(bound[i]));
  }
  return Value();
}

// What is left of a call once its body ran: deferred calls, import usage, the returned values.
Value finishCall(Environment* scope, Environment* caller, Value result) {
  if (scope->HasPendingDefers()) [[unlikely]] {
    result = finishDefers(scope, std::move(result));
    if (IsError(result)) return result;
  }
  passUsage(scope, caller);
  return unwrapReturn(std::move(result));
}

// Binds a name in a call scope that nothing else sees yet.
[[gnu::always_inline]] inline void bindFresh(Environment* scope, uint32_t slot, Symbol sym, const Value& v) {
  if (slot != Candidate::kByName) [[likely]] {
    scope->SlotRef(slot) = v;
  } else {
    scope->Set(sym, v);
  }
}

// The scope of a call of `code`: one that an earlier call left, when there is one.
inline Ref<Environment> callScope(const BodyCode* code, Environment* definition,
                                  Environment* stackFrom, std::string_view name) {
  if (code == nullptr) return Environment::NewCall(definition, stackFrom, nullptr, name);
  if (code->parked.head != nullptr && !value::ConcurrentUse()) [[likely]]
    return Environment::ReuseCall(code->parked, definition, stackFrom, name);
  return Environment::NewCall(definition, stackFrom, code->layout, name);
}

// Ends a call: its scope is kept for a later call of its body when nothing else holds it.
inline void endCall(const BodyCode* code, Ref<Environment> scope) {
  if (code != nullptr && code->layout != nullptr)
    Environment::ParkCall(std::move(scope), code->parked);
}

// Runs a call's body in its scope, set up with its parameters bound, and ends the call.
Value runBody(const BodyCode* code, Ref<Environment> scope, Environment* caller) {
  CallDepth depth;
  if (CallDepth::Exceeded()) [[unlikely]]
    return DepthError(scope.get());
  // The body's statements run in the call scope itself: a scope of its own would hold nothing
  // the call scope does not.
  Value result = EvalStatements(StatementsOf(code ? code->block : nullptr), scope.get());
  result = finishCall(scope.get(), caller, std::move(result));
  endCall(code, std::move(scope));
  return result;
}

}  // namespace

Value ApplyFunction(const Value& callee, std::span<const Value> args, Environment* env) {
  if (const Function* fn = AsFunction(callee)) return CallUserFunction(*fn, args, env);
  if (const Builtin* b = AsBuiltin(callee)) return b->Call(args, env);
  return MakePlainError("not a function: " + KindName(callee));
}

Value CallUserFunction(const Function& fn, std::span<const Value> args, Environment* caller) {
  MORVITH_INTERP_POLL();
  const FuncInfo& info = fn.Info();
  size_t params = info.params.size();
  if (args.size() > params) [[unlikely]]
    return tooManyArguments(args.size(), params);
  const BodyCode* code = info.body.get();
  Ref<Environment> scope = callScope(code, fn.Env(), fn.Env(), info.printed);
  if (args.size() == params) [[likely]] {
    // Every parameter has its argument: no defaults to evaluate. The scope is new and seen by
    // nothing else yet: its slots are set directly.
    for (size_t i = 0; i < params; ++i) {
      const ParamInfo& p = info.params[i];
      const bool accepted = !p.hasType || (args[i].isInteger() && p.acceptsInteger) ||
                            (args[i].isFloat() && p.acceptsFloat) || p.Accepts(args[i]);
      if (!accepted) [[unlikely]]
        return parameterMismatch(p, args[i]);
      bindFresh(scope.get(), code ? code->ParamSlot(i) : Candidate::kByName, p.sym, args[i]);
    }
  } else {
    Value failed = bindWithDefaults(info, code, args, scope.get(), caller);
    if (!failed.isNull()) return failed;
  }
  return runBody(code, std::move(scope), caller);
}

namespace {

// Evaluates a call's arguments (in `caller`) straight into the parameter slots of `scope`, a
// scope TakeParked gave that nothing else sees yet; the first error (the scope then given back).
[[gnu::always_inline]] inline Value argumentsInto(Environment* scope, const BodyCode* code,
                                                  std::span<INode* const> exprs,
                                                  Environment* caller) {
  const uint32_t* slots = code->paramSlots.data();
  for (size_t i = 0; i < exprs.size(); ++i) {
    Value v = Operand(exprs[i], caller);
    if (IsError(v)) [[unlikely]] {
      Environment::ParkOrRelease(scope, code->parked);
      return v;
    }
    scope->SlotRef(slots[i]) = Present(std::move(v));
  }
  return Value();
}

// Runs a call's body in `scope`, its parameters bound, with the frame `name` on top of the
// frames of `stackFrom`, and gives the scope back; the call's result.
[[gnu::always_inline]] inline Value runOn(Environment* scope, const BodyCode* code,
                                          Environment* stackFrom, std::string_view name,
                                          Environment* caller) {
  scope->BeginCallFrames(stackFrom, name);
  CallDepth depth;
  if (CallDepth::Exceeded()) [[unlikely]] {
    Value error = DepthError(scope);
    Environment::ParkOrRelease(scope, code->parked);
    return error;
  }
  // The body's statements run in the call scope itself (as EvalStatements runs them).
  Value result = kMissing;
  for (const INode* statement : StatementsOf(code->block)) {
    result = Eval(statement, scope);
    if (IsAbrupt(result)) [[unlikely]] {
      if (IsError(result)) NoteErrorPlace(result, statement->pos());
      break;
    }
  }
  if (scope->HasPendingDefers()) [[unlikely]] {
    result = finishDefers(scope, std::move(result));
    if (IsError(result)) {
      Environment::ParkOrRelease(scope, code->parked);
      return result;
    }
  }
  passUsage(scope, caller);
  Environment::ParkOrRelease(scope, code->parked);
  return unwrapReturn(std::move(result));
}

}  // namespace

namespace {

[[gnu::always_inline]] inline Value callOn(const Function& fn, const BodyCode* code,
                                           std::span<INode* const> exprs, Environment* caller) {
  const FuncInfo& info = fn.Info();
  Environment* definition = fn.Env();
  // The scope holds the function's scope from the start, since an argument may drop the last
  // reference to the function (the caller may have read it where it stands).
  Environment* scope = Environment::TakeParked(code->parked).leak();
  scope->EncloseCall(definition);
  if (Value failed = argumentsInto(scope, code, exprs, caller); !failed.isNull()) [[unlikely]]
    return failed;
  auto giveBack = [&](Value failure) {
    Environment::ParkOrRelease(scope, code->parked);
    return failure;
  };
  if (value::SafepointRequested()) [[unlikely]] {
    if (Value stop = AtSafepoint(); !stop.isNull()) return giveBack(std::move(stop));
  }
  const uint32_t* slots = code->paramSlots.data();
  for (size_t i = 0; i < exprs.size(); ++i) {
    const ParamInfo& p = info.params[i];
    if (!p.hasType) continue;
    const Value& a = scope->SlotRef(slots[i]);
    if (!((a.isInteger() && p.acceptsInteger) || (a.isFloat() && p.acceptsFloat) ||
          p.Accepts(a))) [[unlikely]]
      return giveBack(parameterMismatch(p, a));
  }
  return runOn(scope, code, definition, info.printed, caller);
}

}  // namespace

Value CallUserFunctionOn(const Function& fn, const BodyCode* code,
                         std::span<INode* const> exprs, Environment* caller) {
  return callOn(fn, code, exprs, caller);
}

namespace {

// A call of a builtin by name (`len(xs)`): its arguments, then the builtin, with no second look at
// the name; the general way when `callee` is no builtin.
[[gnu::noinline]] Value callBuiltin(const ICall* call, Value callee, Environment* env) {
  const Builtin* b = AsBuiltin(callee);
  if (!b) return ev::Call(call, env);
  ValueList args;
  Value error;
  if (!EvalArguments(call->args, env, args, error)) return error;
  return b->Call(args, env);
}

}  // namespace

Value ev::CallName(const INode* node, Environment* env) {
  const auto* call = static_cast<const ICall*>(node);
  const INode* c = call->callee;
  // The function is read where it stands; a call that cannot take its arguments straight into
  // its scope goes the general way.
  env->SetPosition(&c->position);
  if (c->ev == Ev::kPredeclared)
    return callBuiltin(call, PredeclaredValue(static_cast<const IIdent*>(c)->lookup.sym), env);
  if (const Value* peek = PeekName(static_cast<const IIdent*>(c)->lookup, env)) {
    if (const Function* fn = AsFunction(*peek)) {
      if (const BodyCode* code = CanCallOn(*fn, call->args.size()))
        return callOn(*fn, code, call->args, env);
    } else if (AsBuiltin(*peek)) {
      return callBuiltin(call, *peek, env);  // held: the arguments may rebind the name
    }
  }
  return Call(node, env);
}

Value CallMethodOn(const MethodInfo& method, const BodyCode* code, Environment* definition,
                   Value receiver, std::span<INode* const> exprs, Environment* caller) {
  // The body sees the names of the scope the method was declared in; its call stack continues
  // the caller's (see CallMethod).
  Environment* scope = Environment::TakeParked(code->parked).leak();
  scope->EncloseCall(definition);
  scope->SlotRef(code->receiverSlot) = std::move(receiver);
  if (Value failed = argumentsInto(scope, code, exprs, caller); !failed.isNull()) [[unlikely]]
    return failed;
  if (value::SafepointRequested()) [[unlikely]] {
    if (Value stop = AtSafepoint(); !stop.isNull()) {
      Environment::ParkOrRelease(scope, code->parked);
      return stop;
    }
  }
  return runOn(scope, code, caller, method.name, caller);
}

Value CallMethod(const MethodInfo& method, Environment* definition, const Value& receiver,
                 std::span<const Value> args, Environment* caller) {
  MORVITH_INTERP_POLL();
  // The body sees the names of the scope the method was declared in, never the caller's: a
  // method calling itself must not share its locals with the activation that called it. Its
  // call stack continues the caller's.
  const BodyCode* code = method.body.get();
  if (args.size() != method.params.size()) [[unlikely]]
    return methodArity(caller, method.params.size(), args.size());
  Ref<Environment> scope = callScope(code, definition, caller, method.name);
  // The scope is new and seen by nothing else yet: its slots are set directly.
  bindFresh(scope.get(), code ? code->receiverSlot : Candidate::kByName, method.receiverSym,
            receiver);
  for (size_t i = 0; i < args.size(); ++i)
    bindFresh(scope.get(), code ? code->ParamSlot(i) : Candidate::kByName, method.params[i].sym,
              args[i]);
  return runBody(code, std::move(scope), caller);
}

}  // namespace morvith::interp
