/*
 * Decides whether a call in tail position may reuse its caller's stack frame, runs such calls, and
 * gathers counters, reports and stack traces about them. The detector judges syntax nodes and the
 * frame manager judges function values, both against the state of the scope they hold. A call goes
 * from PrepareTailCall, which captures it, to ExecuteTailCall, which evaluates the body in a fresh
 * scope and updates the program's shared counters. The reporter and the trace manager are fed
 * separately, through the recording methods of Environment. Those methods, at the end, reach the
 * helper objects through Tco() and build the reporter or trace manager when the first record
 * arrives.
 */
#include "interp/tco.h"

#include <algorithm>
#include <ctime>

#include "base/duration.h"
#include "base/json.h"
#include "base/stdio.h"
#include "base/strconv.h"
#include "base/timefmt.h"
#include "interp/environment.h"
#include "interp/eval.h"
#include "interp/poll.h"

namespace morvith::interp {

namespace S = morvith::syntax;

namespace {

std::string site(const syntax::Position& p) { return p.String(); }

// Splits the time since the epoch into whole seconds and the leftover nanoseconds. For example,
// 1'500'000'000 ns becomes second 1 and 500'000'000 ns.
base::CivilTime civil(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t sec = ns / 1'000'000'000;
  int nanos = static_cast<int>(ns % 1'000'000'000);
  return base::LocalCivil(sec, nanos);
}

std::string duration(std::chrono::nanoseconds d) { return base::FormatDuration(d.count()); }

// The capitalised keys end up in the exported JSON under "call_site", so renaming them changes the
// output format.
base::JsonValue positionJson(const syntax::Position& p) {
  return base::JsonValue::Object({{"Line", base::JsonValue::Int(p.Line)},
                                  {"Column", base::JsonValue::Int(p.Column)},
                                  {"Filename", base::JsonValue::String(std::string(p.Filename))}});
}

}  // namespace

// Each recorded call counts as exactly one saved frame, while the depth is kept as a high-water
// mark. There is no lock in here; Environment::RecordTCOOptimization holds the program's mutex
// around the call.
void OptimizationMetadata::RecordOptimization(int depth, std::chrono::nanoseconds time) {
  ++CallCount;
  ++StackFramesSaved;
  MaxDepthReached = std::max(MaxDepthReached, depth);
  OptimizationTime += time;
}

// Assigning a fresh object also resets fields that are added later.
void OptimizationMetadata::Reset() { *this = OptimizationMetadata{}; }

// ---- Detector ------------------------------------------------------------------------------

TailCallContext TailCallDetector::AnalyzeReturnStatement(const S::ReturnStatement& s) const {
  TailCallContext c;
  // The return must have exactly one value and that value must itself be the call. `return f(x)`
  // qualifies; `return f(x), 1` does not, and neither does `return f(x) + 1`, where work remains
  // after the call.
  c.IsTailPosition = s.Values.size() == 1 && S::As<S::CallExpression>(s.Values[0].get());
  c.HasDeferredCalls = env_->HasPendingDefers();
  c.IsInReturnStmt = true;
  c.ReturnValueCount = static_cast<int>(s.Values.size());
  c.FunctionDepth = static_cast<int>(env_->FrameCount());
  return c;
}

// Looks only at the last statement, since anything earlier has code after it in the block. A
// trailing return yields a context even when its value is not a call, so callers must test
// IsTailPosition and not just whether the list is empty.
std::vector<TailCallContext> TailCallDetector::AnalyzeBlockStatement(
    const S::BlockStatement& block) const {
  if (block.Statements.empty()) return {};
  const S::Statement* last = block.Statements.back().get();
  if (auto* r = S::As<S::ReturnStatement>(last)) return {AnalyzeReturnStatement(*r)};
  // A bare call that ends the block is a tail call too. IsInReturnStmt and ReturnValueCount keep
  // their defaults here, which tells this case from a return.
  if (auto* e = S::As<S::ExpressionStatement>(last); e && S::As<S::CallExpression>(e->Expr.get())) {
    TailCallContext c;
    c.IsTailPosition = true;
    c.HasDeferredCalls = env_->HasPendingDefers();
    c.FunctionDepth = static_cast<int>(env_->FrameCount());
    return {c};
  }
  // Whichever branch runs, its last statement is also the last of the enclosing block, so the
  // search goes on inside the branches.
  if (auto* i = S::As<S::IfStatement>(last)) {
    std::vector<TailCallContext> out;
    if (i->Body) out = AnalyzeBlockStatement(*i->Body);
    if (auto* b = S::As<S::BlockStatement>(i->Alternative.get())) {
      auto more = AnalyzeBlockStatement(*b);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  return {};
}

// Follows a chain of `else if` by recursion and keeps source order. An if, else-if and else that
// each end in a tail call give three contexts.
std::vector<TailCallContext> TailCallDetector::AnalyzeIfStatement(const S::IfStatement& s) const {
  std::vector<TailCallContext> out;
  if (s.Body) out = AnalyzeBlockStatement(*s.Body);
  std::vector<TailCallContext> more;
  if (auto* b = S::As<S::BlockStatement>(s.Alternative.get())) {
    more = AnalyzeBlockStatement(*b);
  } else if (auto* i = S::As<S::IfStatement>(s.Alternative.get())) {
    more = AnalyzeIfStatement(*i);
  }
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// The context must have been made for this same node, which is not checked. Pending defers rule
// the call out because they have to run after it returns, so the caller's frame is still needed.
bool TailCallDetector::IsTailCall(const S::Node* node, const TailCallContext& c) const {
  auto* call = S::As<S::CallExpression>(node);
  return c.IsTailPosition && !c.HasDeferredCalls && call && call->Function;
}

// Detects direct recursion by name alone: the callee must be a plain identifier equal to the
// function name in the top frame. A call through any other expression, or recursion by way of a
// second function, gives false.
bool TailCallDetector::IsRecursiveCall(const S::CallExpression& call) const {
  if (env_->FrameCount() <= 1) return false;
  StackFrame top = env_->TopFrame();
  if (top.Function == "<program>") return false;
  auto* id = S::As<S::Identifier>(call.Function.get());
  return id && id->Value == top.Function;
}

bool TailCallDetector::CanOptimizeCall(const S::CallExpression& call,
                                       const TailCallContext& c) const {
  // One copy of the configuration serves all the tests, so they agree with each other even if it
  // is changed meanwhile.
  TCOConfig config = env_->GetTCOConfig();
  // The depth limit is inclusive: with a limit of 1000, depth 1000 passes and 1001 does not. A
  // recursive call needs nothing beyond the shared conditions, while a call to another function
  // also needs OptimizeMutualCalls.
  return !c.HasDeferredCalls && c.IsTailPosition && call.Function && config.Enabled &&
         config.MaxRecursionDepth >= c.FunctionDepth &&
         (IsRecursiveCall(call) || config.OptimizeMutualCalls);
}

// ---- Frame manager -------------------------------------------------------------------------

bool StackFrameManager::CanOptimizeTailCall(const Value& function,
                                            std::span<const Value> arguments) const {
  const Function* fn = AsFunction(function);
  if (!fn) return false;
  TCOConfig config = env_->GetTCOConfig();
  const FuncInfo& info = fn->Info();
  // A negative limit is clamped to zero before the cast; -1 would otherwise become a huge unsigned
  // number and lift the limit. The argument count must match exactly, and a body containing a
  // defer is turned down before it runs.
  return config.Enabled && !env_->HasPendingDefers() &&
         env_->FrameCount() <= static_cast<size_t>(std::max(config.MaxRecursionDepth, 0)) &&
         arguments.size() == info.params.size() && info.returnTypes.size() <= 1 &&
         !info.body.hasDefer();
}

std::optional<TailCallFrame> StackFrameManager::PrepareTailCall(
    const Value& function, std::span<const Value> arguments) const {
  // Checks nothing and always returns a filled frame; ExecuteTailCall does the validation. The
  // arguments are copied out of the span, so the caller's argument storage need not outlive this
  // call. OriginalFrame is taken now because ReuseTopFrame later overwrites the top frame.
  TailCallFrame frame;
  frame.Function = function;
  frame.Arguments.assign(arguments.begin(), arguments.end());
  frame.Env = env_;
  frame.OriginalFrame = env_->TopFrame();
  frame.CallDepth = static_cast<int>(env_->FrameCount());
  return frame;
}

// Repeats the key checks, since a frame can be prepared without asking CanOptimizeTailCall first.
// Each refusal comes back as an error value, and none of them is counted as an optimization.
Value StackFrameManager::ExecuteTailCall(const std::optional<TailCallFrame>& frame) const {
  MORVITH_INTERP_POLL();
  // An empty optional and a frame whose value is not a function both end in a null pointer here,
  // and so in the same error.
  const Function* fn = frame ? AsFunction(frame->Function) : nullptr;
  if (!fn) return NewErrorWithStack(env_, "invalid tail call frame");
  if (env_->HasPendingDefers()) {
    return NewErrorWithStack(env_, "cannot optimize tail call: pending defer statements");
  }
  const FuncInfo& info = fn->Info();
  if (info.returnTypes.size() >= 2) {
    return NewErrorWithStack(env_, "cannot optimize tail call: function has " +
                                       std::to_string(info.returnTypes.size()) +
                                       " return types, tail call optimization requires single "
                                       "return value");
  }
  // May be null for a function without a prepared body. The scope then gets no layout, parameters
  // are bound by name instead of by slot, and there are no statements to run.
  const BodyCode* code = info.body.get();
  // The call scope without a frame of its own: the caller's top frame is reused instead.
  Ref<Environment> scope = Environment::NewScope(fn->Env(), code ? code->layout : nullptr);
  // The scope is its own defer target, so defers met in the body collect in scope->Defers(), where
  // the loop below drains them, and not in the caller's list.
  scope->SetDeferTarget(scope.get());
  // Must come before the binding loop, which indexes the arguments by parameter number.
  if (frame->Arguments.size() != info.params.size()) {
    return NewErrorWithStack(env_, "wrong number of arguments: want=" +
                                       std::to_string(info.params.size()) + ", got=" +
                                       std::to_string(frame->Arguments.size()));
  }
  for (size_t i = 0; i < info.params.size(); ++i) {
    BindName(code ? code->ParamSlot(i) : Candidate::kByName, info.params[i].sym, scope.get(),
             frame->Arguments[i]);
  }
  // A missing or empty body leaves the position null, and ReuseTopFrame is then given no starting
  // position.
  const IBlock* body = code ? code->block : nullptr;
  const syntax::Position* first =
      body && !body->stmts.empty() ? &body->stmts.front()->pos() : nullptr;
  // Rewrites the caller's frame in place, so it has to follow all the checks above: a refused call
  // leaves that frame as it was.
  env_->ReuseTopFrame(FrameName{"<function>", {}}, first);
  // This is an ordinary nested C++ call. What gets reused is the interpreter's frame record, not
  // native stack space.
  Value result = EvalStatements(StatementsOf(body), scope.get());
  // A return statement leaves its value in CurrentReturn() and hands back only a marker. The value
  // is moved out before the defers run, because a deferred function may execute a return of its
  // own and overwrite it. A body that runs off its end keeps the plain result of its statements.
  if (result.identical(kReturnSignal)) {
    result = Value(value::MakeRef<ReturnValue>(std::vector<Value>{std::move(CurrentReturn())}));
  }
  // The list is taken out first, so a defer registered while these run cannot disturb the vector
  // being walked. The clear() puts the moved-from list into a known empty state.
  std::vector<DeferredCall> pending = std::move(scope->Defers());
  scope->Defers().clear();
  // Last registered runs first. With three entries the index goes 2, 1, 0, and the test before the
  // decrement stops the unsigned counter at zero. The results of the deferred calls are dropped,
  // so they don't replace the body's result.
  for (size_t i = pending.size(); i-- > 0;) {
    ApplyFunction(pending[i].Function, pending[i].Arguments, scope.get());
  }
  // The time is given as zero, so this raises the call count and maximum depth but adds nothing to
  // OptimizationTime. The depth is the one captured in PrepareTailCall.
  env_->RecordTCOOptimization(frame->CallDepth, std::chrono::nanoseconds(0));
  return result;
}

// ---- Reporter ------------------------------------------------------------------------------

TailCallOptimizationReporter::TailCallOptimizationReporter(Environment* env)
    : env_(env), debugLogging_(env ? env->GetTCOConfig().DebugMode : false) {}

void TailCallOptimizationReporter::log(const std::string& message) const {
  base::Err().Write("[TCO] " + base::LogStamp() + " " + message + "\n");
}

void TailCallOptimizationReporter::RecordOptimizationAttempt(
    const std::string& name, const syntax::Position& callSite, bool success,
    const std::string& reason, int depth, std::chrono::nanoseconds time, int framesSaved) {
  // Every attempt, successful or not, adds an entry, and the log keeps growing until Reset.
  optimizationLog_.push_back(OptimizationLogEntry{std::chrono::system_clock::now(), name, callSite,
                                                  success, reason, depth, time, framesSaved});
  // Creates the entry on a function's first attempt.
  FunctionStats& s = functionStats_[name];
  s.FunctionName = name;
  ++s.TotalCalls;
  // Failed attempts add their time as well, so AverageTime below is taken over all attempts.
  s.TotalTime += time;
  if (success) {
    ++s.OptimizedCalls;
    s.StackFramesSaved += framesSaved;
    s.MaxRecursionDepth = std::max(s.MaxRecursionDepth, depth);
    // An estimate at a flat 64 bytes per frame: three saved frames add 192. The 64-bit constant
    // keeps the product from being computed in int.
    performanceMetrics_.MemoryUsageReduction += int64_t{64} * framesSaved;
    if (debugLogging_) {
      log("Optimized tail call to " + name + " at " + site(callSite) + " (depth: " +
          std::to_string(depth) + ", frames saved: " + std::to_string(framesSaved) +
          ", time: " + duration(time) + ")");
    }
  } else {
    ++s.FailedOptimizations;
    ++s.FailureReasons[reason];
    if (debugLogging_) {
      log("Failed to optimize tail call to " + name + " at " + site(callSite) + ": " + reason +
          " (depth: " + std::to_string(depth) + ")");
    }
  }
  // The divisor is at least 1 because TotalCalls was raised above. The division drops the
  // remainder: 10 ns over 3 calls gives 3 ns.
  s.AverageTime = s.TotalTime / s.TotalCalls;
}

void TailCallOptimizationReporter::RecordStackOverflowPrevention() {
  ++performanceMetrics_.StackOverflowsPrevented;
  if (debugLogging_) log("Tail call optimization prevented stack overflow");
}

// Rebuilds the totals from the per-function figures on each call, so the summary needs no upkeep
// while recording. The statistics and log are copied into the report, which later recordings
// therefore don't change.
TailCallOptimizationReport TailCallOptimizationReporter::GenerateReport() const {
  TailCallOptimizationReport r;
  for (const auto& [name, s] : functionStats_) {
    r.Summary.TotalCalls += s.TotalCalls;
    r.Summary.OptimizedCalls += s.OptimizedCalls;
    r.Summary.FailedOptimizations += s.FailedOptimizations;
    r.Summary.StackFramesSaved += s.StackFramesSaved;
    r.Summary.TotalOptimizationTime += s.TotalTime;
    r.Summary.MaxRecursionDepth = std::max(r.Summary.MaxRecursionDepth, s.MaxRecursionDepth);
  }
  if (r.Summary.OptimizedCalls > 0) {
    r.Summary.AverageOptimizationTime = r.Summary.TotalOptimizationTime / r.Summary.OptimizedCalls;
  }
  // With no calls the rate keeps its default instead of dividing zero by zero. Three optimized
  // calls out of four give 75, a percentage and not a fraction.
  if (r.Summary.TotalCalls > 0) {
    r.Summary.OptimizationRate =
        static_cast<double>(r.Summary.OptimizedCalls) / static_cast<double>(r.Summary.TotalCalls) * 100;
  }
  r.FunctionStats = functionStats_;
  r.OptimizationLog = optimizationLog_;
  r.PerformanceMetrics = performanceMetrics_;
  r.GeneratedAt = std::chrono::system_clock::now();
  return r;
}

std::string TailCallOptimizationReporter::PrintReport() const {
  TailCallOptimizationReport r = GenerateReport();
  auto pct = [](double v) { return base::FormatFloat(v, 'f', 2); };
  std::string out = "=== Tail Call Optimization Report ===\n";
  // The layout is the Go reference time, which shows the wanted format by example; its digits are
  // not a date to print.
  out += "Generated at: " + base::FormatTime("2006-01-02T15:04:05Z07:00", civil(r.GeneratedAt)) + "\n\n";
  out += "Summary:\n";
  out += "  Total function calls: " + std::to_string(r.Summary.TotalCalls) + "\n";
  out += "  Optimized calls: " + std::to_string(r.Summary.OptimizedCalls) + "\n";
  out += "  Failed optimizations: " + std::to_string(r.Summary.FailedOptimizations) + "\n";
  out += "  Optimization rate: " + pct(r.Summary.OptimizationRate) + "%\n";
  out += "  Stack frames saved: " + std::to_string(r.Summary.StackFramesSaved) + "\n";
  out += "  Max recursion depth: " + std::to_string(r.Summary.MaxRecursionDepth) + "\n";
  out += "  Total optimization time: " + duration(r.Summary.TotalOptimizationTime) + "\n";
  out += "  Average optimization time: " + duration(r.Summary.AverageOptimizationTime) + "\n\n";
  out += "Performance Metrics:\n";
  out += "  Estimated memory saved: " + std::to_string(r.PerformanceMetrics.MemoryUsageReduction) +
         " bytes\n";
  out += "  Stack overflows prevented: " +
         std::to_string(r.PerformanceMetrics.StackOverflowsPrevented) + "\n\n";
  if (!r.FunctionStats.empty()) {
    out += "Function Statistics:\n";
    // Holds pointers into r.FunctionStats, so r must stay alive and its map unchanged until the
    // loop below is done.
    std::vector<const FunctionStats*> order;
    for (const auto& [name, s] : r.FunctionStats) order.push_back(&s);
    // Puts the functions with the most optimized calls first. The stable sort leaves ties in the
    // map's iteration order.
    std::stable_sort(order.begin(), order.end(), [](const FunctionStats* a, const FunctionStats* b) {
      return a->OptimizedCalls > b->OptimizedCalls;
    });
    for (const FunctionStats* s : order) {
      double share = s->TotalCalls ? static_cast<double>(s->OptimizedCalls) /
                                         static_cast<double>(s->TotalCalls) * 100
                                   : 0;
      out += "  " + s->FunctionName + ":\n";
      out += "    Total calls: " + std::to_string(s->TotalCalls) + "\n";
      out += "    Optimized: " + std::to_string(s->OptimizedCalls) + " (" + pct(share) + "%)\n";
      out += "    Failed: " + std::to_string(s->FailedOptimizations) + "\n";
      out += "    Max depth: " + std::to_string(s->MaxRecursionDepth) + "\n";
      out += "    Frames saved: " + std::to_string(s->StackFramesSaved) + "\n";
      out += "    Average time: " + duration(s->AverageTime) + "\n";
      if (!s->FailureReasons.empty()) {
        out += "    Failure reasons:\n";
        for (const auto& [reason, n] : s->FailureReasons)
          out += "      " + reason + ": " + std::to_string(n) + "\n";
      }
      out += "\n";
    }
  }
  return out;
}

// A positive n below the log's size shows the newest n entries; zero, a negative number or a
// larger n shows the whole log.
std::string TailCallOptimizationReporter::PrintDebugLog(int n) const {
  std::string out = "=== Tail Call Optimization Debug Log ===\n";
  if (optimizationLog_.empty()) return out + "No optimization attempts recorded.\n";
  size_t total = optimizationLog_.size();
  size_t from = 0;
  // The n > 0 test matters for zero, which would otherwise pass the size test and print no
  // entries. With 10 entries and n = 3, `from` becomes 7 and entries 7, 8 and 9 are printed.
  if (n > 0 && static_cast<size_t>(n) < total) {
    out += "Showing last " + std::to_string(n) + " entries (of " + std::to_string(total) +
           " total):\n\n";
    from = total - static_cast<size_t>(n);
  } else {
    out += "Showing all " + std::to_string(total) + " entries:\n\n";
  }
  for (size_t i = from; i < total; ++i) {
    const OptimizationLogEntry& e = optimizationLog_[i];
    out += "[" + base::FormatTime("15:04:05.000", civil(e.Timestamp)) + "] " +
           (e.Success ? "SUCCESS" : "FAILED") + " " + e.FunctionName + " at " + site(e.CallSite) +
           " (depth: " + std::to_string(e.RecursionDepth) + ", time: " +
           duration(e.OptimizationTime) + ")";
    // A failure shows its reason only if one was given, and a success shows its saving only if at
    // least one frame was saved.
    if (!e.Success && !e.FailureReason.empty()) out += " - " + e.FailureReason;
    if (e.Success && e.StackFramesSaved >= 1) {
      out += " - saved " + std::to_string(e.StackFramesSaved) + " frames";
    }
    out += "\n";
  }
  return out;
}

// Works on the same snapshot as PrintReport. The error side of the result can come only from
// WriteJson.
std::expected<std::string, std::string> TailCallOptimizationReporter::ExportReportJSON() const {
  using J = base::JsonValue;
  TailCallOptimizationReport r = GenerateReport();
  auto time = [](std::chrono::system_clock::time_point t) {
    return J::String(base::FormatTime("2006-01-02T15:04:05.999999999Z07:00", civil(t)));
  };
  // Durations are written as whole nanoseconds, unlike the text report, which formats them for
  // reading.
  auto ns = [](std::chrono::nanoseconds d) { return J::Int(d.count()); };
  J stats = J::Object();
  for (const auto& [name, s] : r.FunctionStats) {
    J reasons = J::Object();
    for (const auto& [reason, count] : s.FailureReasons) reasons.set(reason, J::Int(count));
    stats.set(name, J::Object({{"function_name", J::String(s.FunctionName)},
                               {"total_calls", J::Int(s.TotalCalls)},
                               {"optimized_calls", J::Int(s.OptimizedCalls)},
                               {"failed_optimizations", J::Int(s.FailedOptimizations)},
                               {"max_recursion_depth", J::Int(s.MaxRecursionDepth)},
                               {"total_time", ns(s.TotalTime)},
                               {"average_time", ns(s.AverageTime)},
                               {"stack_frames_saved", J::Int(s.StackFramesSaved)},
                               {"failure_reasons", std::move(reasons)}}));
  }
  J log = J::Array();
  for (const OptimizationLogEntry& e : r.OptimizationLog) {
    J entry = J::Object({{"timestamp", time(e.Timestamp)},
                         {"function_name", J::String(e.FunctionName)},
                         {"call_site", positionJson(e.CallSite)},
                         {"success", J::Bool(e.Success)}});
    // The only key of a log entry that may be absent, so readers of the JSON must not count on it.
    if (!e.FailureReason.empty()) entry.set("failure_reason", J::String(e.FailureReason));
    entry.set("recursion_depth", J::Int(e.RecursionDepth));
    entry.set("optimization_time", ns(e.OptimizationTime));
    entry.set("stack_frames_saved", J::Int(e.StackFramesSaved));
    log.array().push_back(std::move(entry));
  }
  J doc = J::Object(
      {{"summary",
        J::Object({{"total_calls", J::Int(r.Summary.TotalCalls)},
                   {"optimized_calls", J::Int(r.Summary.OptimizedCalls)},
                   {"failed_optimizations", J::Int(r.Summary.FailedOptimizations)},
                   {"stack_frames_saved", J::Int(r.Summary.StackFramesSaved)},
                   {"max_recursion_depth", J::Int(r.Summary.MaxRecursionDepth)},
                   {"total_optimization_time", ns(r.Summary.TotalOptimizationTime)},
                   {"average_optimization_time", ns(r.Summary.AverageOptimizationTime)},
                   {"optimization_rate", J::Number(r.Summary.OptimizationRate)}})},
       {"function_stats", std::move(stats)},
       {"optimization_log", std::move(log)},
       {"performance_metrics",
        J::Object({{"memory_usage_reduction", J::Int(r.PerformanceMetrics.MemoryUsageReduction)},
                   {"call_overhead_reduction", J::Number(r.PerformanceMetrics.CallOverheadReduction)},
                   {"stack_overflows_prevented",
                    J::Int(r.PerformanceMetrics.StackOverflowsPrevented)}})},
       {"generated_at", time(r.GeneratedAt)}});
  base::JsonWriteOptions options;
  options.indented = true;
  options.indent = "  ";
  return base::WriteJson(doc, options);
}

// Clears the collected data only; the scope pointer and the debug logging flag stay as they are.
void TailCallOptimizationReporter::Reset() {
  functionStats_.clear();
  optimizationLog_.clear();
  performanceMetrics_ = PerformanceMetrics{};
}

// ---- Stack-trace manager -------------------------------------------------------------------

std::string TailCallStackFrame::String() const {
  // A frame without the optimization prints like an ordinary one. A recursive one ends, for
  // example, in "[tail-recursive: 5 calls, original depth: 3]".
  std::string line = Frame.String();
  if (!OptimizationApplied) return line;
  if (IsRecursive) {
    return line + " [tail-recursive: " + std::to_string(CallCount) +
           " calls, original depth: " + std::to_string(OriginalDepth) + "]";
  }
  return line + " [tail-optimized]";
}

void TailCallStackTraceManager::PreserveTailCallContext(const std::string& name,
                                                        const syntax::Position& position) {
  // The snapshot must be taken first, since the depth and the recursion test below read it. Each
  // call replaces the snapshot, while optimizedFrames_ keeps growing until Reset.
  originalStackFrames_ = env_->GetStackTrace();
  TailCallStackFrame f;
  f.Frame = StackFrame{name, position};
  f.OriginalDepth = static_cast<int>(originalStackFrames_.size());
  // The name may match anywhere in the snapshot, so recursion through other functions counts too,
  // unlike in TailCallDetector::IsRecursiveCall.
  f.IsRecursive = std::any_of(originalStackFrames_.begin(), originalStackFrames_.end(),
                              [&](const StackFrame& s) { return s.Function == name; });
  optimizedFrames_.push_back(std::move(f));
}

void TailCallStackTraceManager::UpdateTailCallContext(const std::string& name,
                                                      const syntax::Position& position) {
  // Does nothing until PreserveTailCallContext has added a first frame.
  if (optimizedFrames_.empty()) return;
  TailCallStackFrame& last = optimizedFrames_.back();
  // Repeated calls of one function fold into a single entry that keeps the latest position, so a
  // long tail-recursive loop doesn't grow the list. Calls alternating between two functions add an
  // entry at each switch.
  if (last.Frame.Function == name) {
    ++last.CallCount;
    last.Frame.Position = position;
    return;
  }
  TailCallStackFrame f;
  f.Frame = StackFrame{name, position};
  // Depth and recursion are measured against the snapshot from the last PreserveTailCallContext;
  // the live stack is not read again.
  f.OriginalDepth = static_cast<int>(originalStackFrames_.size());
  f.IsRecursive = std::any_of(originalStackFrames_.begin(), originalStackFrames_.end(),
                              [&](const StackFrame& s) { return s.Function == name; });
  optimizedFrames_.push_back(std::move(f));
}

std::vector<StackFrame> TailCallStackTraceManager::GetOptimizedStackTrace() const {
  std::vector<StackFrame> out;
  // The snapshot's last frame is left out and the optimized frames take its place. A snapshot of
  // A, B, C with one optimized frame D gives A, B, D.
  if (preserveOriginalTrace_ && originalStackFrames_.size() > 1) {
    out.assign(originalStackFrames_.begin(), originalStackFrames_.end() - 1);
  }
  for (const TailCallStackFrame& f : optimizedFrames_) out.push_back(f.Frame);
  return out;
}

std::string TailCallStackTraceManager::GetDetailedStackTrace() const {
  std::string out = "Stack trace (with tail call optimization info):\n";
  if (!originalStackFrames_.empty()) {
    out += "Original stack depth: " + std::to_string(originalStackFrames_.size()) + " frames\n";
  }
  if (!optimizedFrames_.empty()) {
    out += "Optimized tail calls:\n";
    for (size_t i = 0; i < optimizedFrames_.size(); ++i) {
      out += "  " + std::to_string(i + 1) + ". " + optimizedFrames_[i].String() + "\n";
    }
  }
  // Uses the merged view, so this section follows preserveOriginalTrace_ while the depth printed
  // above always comes from the full snapshot.
  std::vector<StackFrame> effective = GetOptimizedStackTrace();
  if (!effective.empty()) {
    out += "Current effective stack:\n";
    for (const StackFrame& f : effective) out += "  " + f.String() + "\n";
  }
  return out;
}

void TailCallStackTraceManager::Reset() {
  originalStackFrames_.clear();
  optimizedFrames_.clear();
}

// ---- Scope operations ----------------------------------------------------------------------

TCOConfig Environment::GetTCOConfig() const {
  // Access is held only while copying. Callers get their own copy, and changing it has no effect
  // until it goes through SetTCOConfig.
  value::ReadAccess access(*this);
  return tcoConfig_;
}

void Environment::SetTCOConfig(const TCOConfig& config) {
  value::WriteAccess access(*this);
  tcoConfig_ = config;
}

bool Environment::IsTCOEnabled() const { return GetTCOConfig().Enabled; }
bool Environment::IsTailCallDebuggingEnabled() const { return GetTCOConfig().DebugMode; }

void Environment::EnableTailCallOptimization() {
  TCOConfig c = GetTCOConfig();
  c.Enabled = true;
  SetTCOConfig(c);
}

void Environment::DisableTailCallOptimization() {
  TCOConfig c = GetTCOConfig();
  c.Enabled = false;
  SetTCOConfig(c);
}

void Environment::EnableTailCallDebugging() {
  TCOConfig c = GetTCOConfig();
  c.DebugMode = true;
  SetTCOConfig(c);
  // An existing trace manager has a debug flag of its own and must be told. One built later takes
  // the flag from the configuration in PreserveTailCallStackContext.
  if (TcoState& t = Tco(); t.traces) t.traces->SetDebugMode(true);
}

void Environment::DisableTailCallDebugging() {
  TCOConfig c = GetTCOConfig();
  c.DebugMode = false;
  SetTCOConfig(c);
  if (TcoState& t = Tco(); t.traces) t.traces->SetDebugMode(false);
}

// The counters belong to the program, so scopes sharing a program see the same numbers. A copy is
// returned so that the caller can read it after the lock is released.
OptimizationMetadata Environment::GetTCOMetadata() const {
  std::lock_guard lock(program_->tcoMu);
  return *program_->tcoMetadata;
}

void Environment::ResetTCOMetadata() {
  std::lock_guard lock(program_->tcoMu);
  program_->tcoMetadata->Reset();
}

void Environment::RecordTCOOptimization(int depth, std::chrono::nanoseconds time) {
  std::lock_guard lock(program_->tcoMu);
  program_->tcoMetadata->RecordOptimization(depth, time);
}

TailCallDetector& Environment::GetTailCallDetector() { return Tco().detector; }
StackFrameManager& Environment::GetStackFrameManager() { return Tco().frames; }

bool Environment::CanOptimizeTailCall(const Value& fn, std::span<const Value> args) {
  return Tco().frames.CanOptimizeTailCall(fn, args);
}

std::optional<TailCallFrame> Environment::PrepareTailCall(const Value& fn,
                                                          std::span<const Value> args) {
  return Tco().frames.PrepareTailCall(fn, args);
}

Value Environment::ExecuteTailCall(const std::optional<TailCallFrame>& frame) {
  return Tco().frames.ExecuteTailCall(frame);
}

// The pointer is not owned by the caller. It is null until a reporter is set or a first attempt is
// recorded, and it dangles once the reporter is replaced.
TailCallOptimizationReporter* Environment::GetTailCallOptimizationReporter() {
  return Tco().reporter.get();
}

// Takes ownership and destroys the previous reporter with its data. Passing null brings back the
// state in which no data is available.
void Environment::SetTailCallOptimizationReporter(
    std::unique_ptr<TailCallOptimizationReporter> reporter) {
  Tco().reporter = std::move(reporter);
}

void Environment::RecordTailCallOptimizationAttempt(const std::string& name,
                                                    const syntax::Position& callSite,
                                                    bool success, const std::string& reason,
                                                    int depth, std::chrono::nanoseconds time,
                                                    int framesSaved) {
  TcoState& t = Tco();
  // Built on demand, so a program that records no attempts pays nothing for the log and
  // statistics.
  if (!t.reporter) t.reporter = std::make_unique<TailCallOptimizationReporter>(this);
  t.reporter->RecordOptimizationAttempt(name, callSite, success, reason, depth, time, framesSaved);
}

void Environment::PrintTailCallOptimizationReport() {
  TcoState& t = Tco();
  base::Out().Write(t.reporter ? t.reporter->PrintReport()
                               : std::string("No tail call optimization data available.\n"));
}

std::expected<std::string, std::string> Environment::GetTailCallOptimizationReportJSON() {
  TcoState& t = Tco();
  // Having no reporter is not a failure of the call: the result holds a value, a JSON object with
  // an "error" key, so testing the expected alone does not reveal it.
  if (!t.reporter) return std::string("{\"error\":\"No tail call optimization data available\"}");
  return t.reporter->ExportReportJSON();
}

// Keeps the reporter itself, so a report printed afterwards shows zeros and not the message about
// missing data.
void Environment::ResetTailCallOptimizationStats() {
  if (TcoState& t = Tco(); t.reporter) t.reporter->Reset();
}

TailCallStackTraceManager* Environment::GetTailCallStackTraceManager() { return Tco().traces.get(); }

// Ownership passes to the scope's state, and pointers handed out earlier by the getter become
// invalid.
void Environment::SetTailCallStackTraceManager(std::unique_ptr<TailCallStackTraceManager> m) {
  Tco().traces = std::move(m);
}

void Environment::PreserveTailCallStackContext(const std::string& name,
                                               const syntax::Position& position) {
  TcoState& t = Tco();
  if (!t.traces) t.traces = std::make_unique<TailCallStackTraceManager>(this, GetTCOConfig().DebugMode);
  t.traces->PreserveTailCallContext(name, position);
}

void Environment::UpdateTailCallStackContext(const std::string& name,
                                             const syntax::Position& position) {
  // Without a trace manager no context has been preserved, so there is nothing to update and none
  // is created.
  if (TcoState& t = Tco(); t.traces) t.traces->UpdateTailCallContext(name, position);
}

std::vector<StackFrame> Environment::GetOptimizedStackTrace() {
  TcoState& t = Tco();
  // Falls back to the ordinary stack while no trace manager exists.
  return t.traces ? t.traces->GetOptimizedStackTrace() : GetStackTrace();
}

std::string Environment::GetDetailedTailCallStackTrace() {
  TcoState& t = Tco();
  if (t.traces) return t.traces->GetDetailedStackTrace();
  std::string out = "Stack trace:\n";
  for (const StackFrame& f : GetStackTrace()) out += "  " + f.String() + "\n";
  return out;
}

void Environment::ResetTailCallStackTrace() {
  // Only the recorded frames go; the manager and its debug flag remain for the next preserved
  // context.
  if (TcoState& t = Tco(); t.traces) t.traces->Reset();
}

}  // namespace morvith::interp
