// The tail-call facility every scope carries: configuration, counters, a detector of calls in
// tail position, a frame manager that can run a call in the caller's frame, and the reporter
// and stack-trace recorder that go with them. Nothing in the evaluator calls it.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "interp/objects.h"
#include "syntax/ast.h"

namespace morvith::interp {

// Declared by name alone because this header holds scopes just as pointers; code that calls into
// one needs its full definition.
class Environment;

struct TCOConfig {
  bool Enabled = true;
  int MaxRecursionDepth = 10000;
  bool DebugMode = false;
  bool OptimizeMutualCalls = true;
};

// Counters shared by a root scope and the scopes enclosed in it.
struct OptimizationMetadata {
  // The counters are plain integers shared by several scopes, with no lock or atomics here, so
  // updates must come from one thread at a time.
  int64_t CallCount = 0;
  int64_t StackFramesSaved = 0;
  int MaxDepthReached = 0;
  std::chrono::nanoseconds OptimizationTime{0};
  void RecordOptimization(int depth, std::chrono::nanoseconds time);
  void Reset();
};

// The defaults describe a node that is not in tail position. Code that fills one in has to set
// IsTailPosition explicitly for the call to count as a candidate.
struct TailCallContext {
  bool IsTailPosition = false;
  bool HasDeferredCalls = false;
  bool IsInReturnStmt = false;
  int ReturnValueCount = 0;
  int FunctionDepth = 0;
};

// One call made ready to run in place of its caller. The function and arguments are held by value,
// so the argument span given to PrepareTailCall need not outlive the frame.
struct TailCallFrame {
  Value Function;
  std::vector<Value> Arguments;
  // Not owned: the scope has to stay alive until the frame has been run or dropped.
  Environment* Env = nullptr;
  StackFrame OriginalFrame;
  int CallDepth = 0;
};

class TailCallDetector {
 public:
  // The scope is borrowed and kept as a raw pointer, so the detector must not outlive it.
  explicit TailCallDetector(Environment* env) : env_(env) {}
  bool IsTailCall(const syntax::Node* node, const TailCallContext& context) const;
  TailCallContext AnalyzeReturnStatement(const syntax::ReturnStatement& statement) const;
  std::vector<TailCallContext> AnalyzeBlockStatement(const syntax::BlockStatement& block) const;
  std::vector<TailCallContext> AnalyzeIfStatement(const syntax::IfStatement& statement) const;
  bool IsRecursiveCall(const syntax::CallExpression& call) const;
  bool CanOptimizeCall(const syntax::CallExpression& call, const TailCallContext& context) const;

 private:
  Environment* env_;
};

class StackFrameManager {
 public:
  explicit StackFrameManager(Environment* env) : env_(env) {}
  bool CanOptimizeTailCall(const Value& function, std::span<const Value> arguments) const;
  // An empty optional means that no frame was made. ExecuteTailCall takes the same optional type,
  // so a result can be handed on without unwrapping it first.
  std::optional<TailCallFrame> PrepareTailCall(const Value& function,
                                               std::span<const Value> arguments) const;
  // The body's result as it is (a return comes back as a ReturnValue), or an Error.
  Value ExecuteTailCall(const std::optional<TailCallFrame>& frame) const;

 private:
  Environment* env_;
};

// ---- Reports ----

struct OptimizationLogEntry {
  // Wall-clock time, for showing when the attempt took place. Durations are kept apart in
  // OptimizationTime, since the system clock may be set back between two readings.
  std::chrono::system_clock::time_point Timestamp;
  std::string FunctionName;
  syntax::Position CallSite;
  bool Success = false;
  std::string FailureReason;
  int RecursionDepth = 0;
  std::chrono::nanoseconds OptimizationTime{0};
  int StackFramesSaved = 0;
};

struct FunctionStats {
  std::string FunctionName;
  int64_t TotalCalls = 0, OptimizedCalls = 0, FailedOptimizations = 0;
  int MaxRecursionDepth = 0;
  // AverageTime is stored beside TotalTime and not computed on reading, so code that changes the
  // total or the number of calls must also renew the average.
  std::chrono::nanoseconds TotalTime{0}, AverageTime{0};
  int64_t StackFramesSaved = 0;
  std::map<std::string, int64_t> FailureReasons;
};

struct PerformanceMetrics {
  int64_t MemoryUsageReduction = 0;
  double CallOverheadReduction = 0;
  int64_t StackOverflowsPrevented = 0;
};

struct OptimizationSummary {
  int64_t TotalCalls = 0, OptimizedCalls = 0, FailedOptimizations = 0, StackFramesSaved = 0;
  int MaxRecursionDepth = 0;
  std::chrono::nanoseconds TotalOptimizationTime{0}, AverageOptimizationTime{0};
  double OptimizationRate = 0;
};

struct TailCallOptimizationReport {
  OptimizationSummary Summary;
  // The member has the same name as its type, which hides the type inside this struct. The
  // interp:: qualifier keeps the type reachable; PerformanceMetrics below needs it for the same
  // reason.
  std::map<std::string, interp::FunctionStats> FunctionStats;
  std::vector<OptimizationLogEntry> OptimizationLog;
  interp::PerformanceMetrics PerformanceMetrics;
  std::chrono::system_clock::time_point GeneratedAt;
};

class TailCallOptimizationReporter {
 public:
  explicit TailCallOptimizationReporter(Environment* env);
  void RecordOptimizationAttempt(const std::string& functionName, const syntax::Position& callSite,
                                 bool success, const std::string& failureReason,
                                 int recursionDepth, std::chrono::nanoseconds time,
                                 int framesSaved);
  void RecordStackOverflowPrevention();
  // The report holds its own maps and log by value, so it is a snapshot: attempts recorded later
  // do not change one already returned.
  TailCallOptimizationReport GenerateReport() const;
  // Texts go to `out` (standard output for the scope operations).
  std::string PrintReport() const;
  std::string PrintDebugLog(int n) const;
  // Failure comes back as the error text of the std::expected, so callers must test the result
  // before they read the JSON.
  std::expected<std::string, std::string> ExportReportJSON() const;
  void Reset();
  void SetDebugLogging(bool on) { debugLogging_ = on; }
  // A reference to the live map, not a copy: later recording or a Reset shows through it, and it
  // is valid no longer than the reporter.
  const std::map<std::string, FunctionStats>& Stats() const { return functionStats_; }
  const PerformanceMetrics& Metrics() const { return performanceMetrics_; }

 private:
  void log(const std::string& message) const;
  Environment* env_;
  std::map<std::string, FunctionStats> functionStats_;
  std::vector<OptimizationLogEntry> optimizationLog_;
  PerformanceMetrics performanceMetrics_;
  bool debugLogging_ = false;
};

// A new entry stands for one call that has been optimized, as the defaults of 1 and true say. Code
// that records anything else must overwrite them.
struct TailCallStackFrame {
  StackFrame Frame;
  bool OptimizationApplied = true;
  int OriginalDepth = 0;
  int CallCount = 1;
  bool IsRecursive = false;
  std::string String() const;
};

class TailCallStackTraceManager {
 public:
  TailCallStackTraceManager(Environment* env, bool debugMode) : env_(env), debugMode_(debugMode) {}
  void PreserveTailCallContext(const std::string& functionName, const syntax::Position& position);
  void UpdateTailCallContext(const std::string& functionName, const syntax::Position& position);
  std::vector<StackFrame> GetOptimizedStackTrace() const;
  std::string GetDetailedStackTrace() const;
  void Reset();
  void SetDebugMode(bool on) { debugMode_ = on; }

 private:
  Environment* env_;
  std::vector<StackFrame> originalStackFrames_;
  std::vector<TailCallStackFrame> optimizedFrames_;
  bool preserveOriginalTrace_ = true;
  // The constructor sets this from its argument, so the initializer here has no effect on a
  // manager built that way.
  bool debugMode_ = false;
};

// The per-scope parts of the facility, made on first use.
class TcoState {
 public:
  // Just the detector and the frame manager are built here. The reporter and the trace manager
  // start as null pointers, so code that reaches for them must test or create them first. The
  // scope pointer is borrowed and must outlive this object.
  explicit TcoState(Environment* env) : detector(env), frames(env) {}
  TailCallDetector detector;
  StackFrameManager frames;
  std::unique_ptr<TailCallOptimizationReporter> reporter;
  std::unique_ptr<TailCallStackTraceManager> traces;
};

}  // namespace morvith::interp
