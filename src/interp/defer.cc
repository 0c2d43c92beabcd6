// Deferred calls: registration under limits, running newest first, and gathering failures.
#include <string>

#include "interp/eval.h"

namespace morvith::interp {

namespace {

constexpr size_t kMaxPending = 1000;
constexpr size_t kMaxSameCallee = 10;
constexpr size_t kMaxFrames = 100;
constexpr size_t kMaxPressure = 500;
constexpr size_t kMaxArguments = 10000;

// Two function values with the same Info count as one callee even when they are distinct objects;
// builtins match by identity alone.
bool sameCallee(const Value& a, const Value& b) {
  if (a.identical(b)) return true;
  const Function* f = AsFunction(a);
  const Function* g = AsFunction(b);
  return f && g && &f->Info() == &g->Info();
}

// One failed check before running: every pending call is dropped and none runs.
Value refuseAll(Environment* env, std::string_view name, std::string message) {
  // The scope's list is emptied here, so a refused run leaves nothing to try again; the caller
  // gets one aggregated error whose single entry carries `name` in place of a function's name.
  env->Defers().clear();
  DeferError entry;
  entry.Message = std::move(message);
  entry.FunctionName = std::string(name);
  entry.OriginalError = MakePlainError(entry.Message);
  entry.StackTrace = env->GetStackTrace();
  std::vector<DeferError> errors;
  errors.push_back(std::move(entry));
  return Value(value::MakeRef<AggregatedDeferError>(std::move(errors), std::string(name),
                                                    syntax::Position{}));
}

}  // namespace

// Returns null once the call is registered and an Error otherwise; the checks come before the
// push, so a refusal leaves the pending list as it was. `pos` is kept as a pointer and read
// through when the call runs, so it must be non-null and outlive the run.
Value PushDeferSafe(Environment* env, const Value& callee, std::vector<Value> args,
                    const syntax::Position* pos) {
  std::vector<DeferredCall>& defers = env->Defers();
  if (defers.size() >= kMaxPending) {
    return MakePlainError("defer stack overflow: maximum " + std::to_string(kMaxPending) +
                          " deferred calls exceeded");
  }
  if (!AsFunction(callee) && !AsBuiltin(callee)) {
    return MakePlainError("defer statement requires a callable function, got " +
                          KindName(callee));
  }
  if (AsFunction(callee)) {
    for (const Value& a : args) {
      if (a.identical(callee)) {
        return MakePlainError("potential circular reference detected in deferred call arguments");
      }
    }
  }
  size_t same = 0;
  for (const DeferredCall& d : defers)
    if (sameCallee(d.Function, callee)) ++same;
  // With ten pending calls of one callee the eleventh is refused, and the message reports the ten
  // already there.
  if (same >= kMaxSameCallee) {
    return MakePlainError("potential infinite recursion detected: function appears " +
                          std::to_string(same) + " times in defer stack");
  }
  defers.push_back(DeferredCall{callee, std::move(args), pos});
  return Value();
}

// Returns null when no deferred call failed, else one AggregatedDeferError. The limits are checked
// up front, so a run is refused whole; after that, a call that fails is recorded and the older
// ones still run.
Value SafeExecuteDeferredCalls(Environment* env) {
  std::vector<DeferredCall>& defers = env->Defers();
  size_t frames = env->FrameCount();
  if (frames > kMaxFrames) {
    return refuseAll(env, "stack_overflow_prevention",
                     "stack overflow prevention: call stack depth (" + std::to_string(frames) +
                         ") exceeds safe limit (" + std::to_string(kMaxFrames) + ")");
  }
  // For example, 90 frames and 411 pending calls make 501 and are refused, while 90 and 410 make
  // exactly 500 and pass this check.
  if (frames + defers.size() > kMaxPressure) {
    return refuseAll(env, "stack_overflow_prevention",
                     "stack overflow prevention: combined stack pressure (" +
                         std::to_string(frames + defers.size()) + ") exceeds safe limit (" +
                         std::to_string(kMaxPressure) + ")");
  }
  size_t arguments = 0;
  for (const DeferredCall& d : defers) arguments += d.Arguments.size();
  if (defers.size() > kMaxPending) {
    return refuseAll(env, "system_health_check",
                     "defer system health check failed: defer stack size (" +
                         std::to_string(defers.size()) + ") exceeds error threshold (" +
                         std::to_string(kMaxPending) + ")");
  }
  if (arguments > kMaxArguments) {
    return refuseAll(env, "system_health_check",
                     "defer system health check failed: total deferred call arguments (" +
                         std::to_string(arguments) + ") exceeds limit (" +
                         std::to_string(kMaxArguments) + ")");
  }
  // The calls run from a local list: one that defers again in this scope appends to the scope's
  // own vector, which could otherwise reallocate under `call`.
  std::vector<DeferredCall> pending = std::move(defers);
  defers.clear();
  std::vector<DeferError> errors;
  for (size_t i = pending.size(); i-- > 0;) {
    const DeferredCall& call = pending[i];
    env->PushFrame(FrameName{"deferred call", {}}, call.Position);
    // Taken while the deferred call's frame is on the stack; after PopFrame the trace would no
    // longer show it.
    std::vector<StackFrame> trace = env->GetStackTrace();
    Value r;
    // A standard exception becomes an ordinary error value, so PopFrame below is still reached and
    // the remaining calls run.
    try {
      r = ApplyFunction(call.Function, call.Arguments, env);
    } catch (const std::exception& ex) {
      r = MakePlainError(std::string("panic in deferred call: ") + ex.what());
    }
    env->PopFrame();
    // A return inside the deferred function has been unwrapped by the call.
    if (IsError(r)) {
      DeferError e;
      e.Message = ErrorMessage(r);
      e.Position = *call.Position;
      e.FunctionName = Inspect(call.Function);
      e.OriginalError = MakePlainError(e.Message);
      e.StackTrace = std::move(trace);
      errors.push_back(std::move(e));
    }
  }
  // Calls that ran may have registered new ones in this scope; they are dropped with the run.
  defers.clear();
  if (errors.empty()) return Value();
  StackFrame top = env->TopFrame();
  return Value(value::MakeRef<AggregatedDeferError>(std::move(errors), top.Function, top.Position));
}

}  // namespace morvith::interp
