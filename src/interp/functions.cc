// Calls of script functions and struct methods.
#include <string>

#include "interp/eval.h"
#include "interp/types.h"
#include "interp/poll.h"

namespace morvith::interp {

namespace {

// Takes the result of a body: a return's values, or the body's own result unchanged.
Value unwrapReturn(Value result) {
  if (result.identical(kReturnSignal)) return std::move(CurrentReturn().value);
  return result;
}

// Runs what is left of the call's deferred calls and folds their failures into the result.
Value finishDefers(Environment* scope, Value result) {
  if (!scope->HasPendingDefers()) return result;
  // The body's returned values must survive the deferred calls, which may return themselves.
  Value returned;
  bool isReturn = result.identical(kReturnSignal);
  if (isReturn) returned = std::move(CurrentReturn().value);
  Value agg = SafeExecuteDeferredCalls(scope);
  if (agg.isNull()) {
    if (isReturn) CurrentReturn().value = std::move(returned);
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
void passUsage(Environment* scope, Environment* caller) {
  ProgramState& inner = scope->Program();
  ProgramState& outer = caller->Program();
  if (&inner == &outer) return;
  std::vector<std::string> used;
  {
    std::lock_guard lock(inner.importsMu);
    for (const auto& [alias, info] : inner.imports)
      if (info->Used.load(std::memory_order_relaxed)) used.push_back(alias);
  }
  for (const std::string& alias : used) outer.MarkUsed(alias);
}

[[gnu::noinline]] Value parameterMismatch(const ParamInfo& p, const Value& v) {
  std::string_view actual = TypeName(v);
  return MakePlainError("parameter '" + p.name + "' type mismatch: expected " + p.typeText +
                        ", got " + std::string(actual) +
                        GetTypeMismatchSuggestion(p.typeText, actual, v));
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
  if (args.size() > info.params.size()) {
    return MakePlainError("wrong number of arguments: got=" + std::to_string(args.size()) +
                          ", want=" + std::to_string(info.params.size()));
  }
  Ref<Environment> scope = Environment::NewEnclosed(fn.Env());
  scope->SetDeferTarget(scope.get());
  size_t params = info.params.size();
  if (args.size() == params) {
    // Every parameter has its argument: no defaults to evaluate.
    for (size_t i = 0; i < params; ++i) {
      const ParamInfo& p = info.params[i];
      if (!p.Accepts(args[i])) return parameterMismatch(p, args[i]);
    }
    for (size_t i = 0; i < params; ++i) scope->Set(info.params[i].sym, args[i]);
  } else {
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
    for (size_t i = 0; i < params; ++i) scope->Set(info.params[i].sym, std::move(bound[i]));
  }
  scope->PushFrame(FrameName{info.printed, {}}, StartPosition());
  if (Value deep = CheckDepth(scope.get()); !deep.isNull()) return deep;
  // The body's statements run in the call scope itself: a scope of its own would hold nothing
  // the call scope does not.
  Value result = EvalStatements(StatementsOf(info.body.get()), scope.get());
  if (scope->HasPendingDefers()) {
    result = finishDefers(scope.get(), std::move(result));
    if (IsError(result)) return result;
  }
  passUsage(scope.get(), caller);
  return unwrapReturn(std::move(result));
}

Value CallMethod(const MethodInfo& method, Environment* definition, const Value& receiver,
                 std::span<const Value> args, Environment* caller) {
  MORVITH_INTERP_POLL();
  // The body sees the names of the scope the method was declared in, never the caller's: a
  // method calling itself must not share its locals with the activation that called it.
  Ref<Environment> scope = Environment::NewMethodScope(definition, caller);
  scope->SetDeferTarget(scope.get());
  scope->Set(method.receiverSym, receiver);
  if (args.size() != method.params.size()) {
    return NewErrorWithStack(caller, "wrong number of arguments: expected " +
                                         std::to_string(method.params.size()) + ", got " +
                                         std::to_string(args.size()));
  }
  for (size_t i = 0; i < args.size(); ++i) scope->Set(method.params[i].sym, args[i]);
  scope->PushFrame(FrameName{method.name, {}}, StartPosition());
  if (Value deep = CheckDepth(scope.get()); !deep.isNull()) return deep;
  Value result =
      EvalStatements(StatementsOf(method.body.get()), scope.get());
  if (scope->HasPendingDefers()) {
    result = finishDefers(scope.get(), std::move(result));
    if (IsError(result)) return result;
  }
  passUsage(scope.get(), caller);
  return unwrapReturn(std::move(result));
}

}  // namespace morvith::interp
