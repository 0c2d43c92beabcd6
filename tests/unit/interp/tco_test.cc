// The tail-call facility: configuration, detection, frame reuse, reports and stack traces.
#include <gtest/gtest.h>

#include "interp/tco.h"
#include "unit/interp/interp_support.h"

namespace morvith::interp::testing {
namespace {

// The block of the first function declared in `source`, parsed and kept alive.
const syntax::BlockStatement* FirstBody(const std::string& source) {
  syntax::Lexer lexer(source);
  syntax::Parser parser(lexer);
  // The function returns a raw pointer into this tree, so the tree must outlive the local parser
  // and lexer.
  const syntax::Program* program = Keep(parser.ParseProgram());
  for (const auto& s : program->Statements)
    if (auto* f = syntax::As<syntax::FunctionStatement>(s.get())) return f->Body.get();
  // The tests dereference the result at once, so the source they pass must declare a function at
  // the top level.
  return nullptr;
}

// The counters are shared along the scope chain, but the on/off switch is not. One record on root
// and one on inner give a count of 2 and a maximum depth of 7, the larger of 3 and 7. A reset
// through root clears what inner sees, while disabling inner leaves root enabled.
TEST(TcoTest, RootConfigurationAndCounters) {
  Ref<Environment> root = Environment::NewRoot();
  EXPECT_TRUE(root->IsTCOEnabled());
  EXPECT_FALSE(root->IsTailCallDebuggingEnabled());
  EXPECT_EQ(root->GetTCOConfig().MaxRecursionDepth, 10000);
  EXPECT_TRUE(root->GetTCOConfig().OptimizeMutualCalls);
  Ref<Environment> inner = Environment::NewEnclosed(root.get());
  root->RecordTCOOptimization(3, std::chrono::nanoseconds(5));
  inner->RecordTCOOptimization(7, std::chrono::nanoseconds(5));
  EXPECT_EQ(inner->GetTCOMetadata().CallCount, 2);
  EXPECT_EQ(inner->GetTCOMetadata().MaxDepthReached, 7);
  root->ResetTCOMetadata();
  OptimizationMetadata m = inner->GetTCOMetadata();
  EXPECT_EQ(m.CallCount + m.StackFramesSaved + m.MaxDepthReached, 0);
  EXPECT_EQ(m.OptimizationTime.count(), 0);
  inner->DisableTailCallOptimization();
  EXPECT_FALSE(inner->IsTCOEnabled());
  EXPECT_TRUE(root->IsTCOEnabled());
}

TEST(TcoTest, Detection) {
  Ref<Environment> root = Environment::NewRoot();
  TailCallDetector& d = root->GetTailCallDetector();
  auto one = d.AnalyzeBlockStatement(*FirstBody("func f(n) { return g(n) }"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].IsTailPosition);
  EXPECT_TRUE(one[0].IsInReturnStmt);
  // The call is still reported, but it is not in tail position: after g returns, the function has
  // to combine its result with the 1.
  auto two = d.AnalyzeBlockStatement(*FirstBody("func f(n) { return g(n), 1 }"));
  ASSERT_EQ(two.size(), 1u);
  EXPECT_FALSE(two[0].IsTailPosition);
  EXPECT_EQ(two[0].ReturnValueCount, 2);
  EXPECT_TRUE(d.AnalyzeBlockStatement(*FirstBody("func f(n) { x = 1 }")).empty());
  // Both branches are searched, and the bare g(2) that ends the else block is listed beside the
  // returned g(1).
  auto branches =
      d.AnalyzeBlockStatement(*FirstBody("func f(n) { if n { return g(1) } else { g(2) } }"));
  EXPECT_EQ(branches.size(), 2u);
}

TEST(TcoTest, FrameReuse) {
  Ref<Environment> root = Environment::NewRoot();
  // The functions are declared by running a script in this same root, so that the lookups below
  // can fetch them as values.
  Eval("func count(n int) int { return n + 1 }\n"
       "func pair(a, b) (int, int) { return a, b }\n"
       "func deferring(n) { if n { defer count(1) } }",
       root);
  Value count, pair, deferring;
  root->Get(Intern("count"), count);
  root->Get(Intern("pair"), pair);
  root->Get(Intern("deferring"), deferring);
  Value one[1] = {Value::Integer(1)};
  Value two[2] = {Value::Integer(1), Value::Integer(2)};
  EXPECT_TRUE(root->CanOptimizeTailCall(count, one));
  // The argument count has to match the parameters; here one is wanted and none is given.
  EXPECT_FALSE(root->CanOptimizeTailCall(count, {}));
  // A function containing a defer keeps its own frame, because the deferred calls still have to
  // run when its body ends.
  EXPECT_FALSE(root->CanOptimizeTailCall(deferring, one));
  root->PushFrame(FrameName{"caller", {}}, StartPosition());
  size_t frames = root->FrameCount();
  // The callee takes over the top frame instead of pushing one: the count stays the same, while
  // the name on top changes from "caller" to "<function>".
  Value r = root->ExecuteTailCall(root->PrepareTailCall(count, one));
  EXPECT_EQ(Inspect(r), "2");  // a ReturnValue of one value prints as the value
  EXPECT_EQ(root->FrameCount(), frames);
  EXPECT_EQ(root->TopFrame().Function, "<function>");
  EXPECT_EQ(root->GetTCOMetadata().CallCount, 1);
  // Preparing a frame does not reject a callee that cannot be optimized. The check comes in
  // ExecuteTailCall, which returns an error value for two return types here and for a wrong
  // argument count below.
  Value e = root->ExecuteTailCall(root->PrepareTailCall(pair, two));
  EXPECT_EQ(ErrorMessage(e),
            "cannot optimize tail call: function has 2 return types, tail call optimization "
            "requires single return value");
  EXPECT_EQ(ErrorMessage(root->ExecuteTailCall(std::nullopt)), "invalid tail call frame");
  EXPECT_EQ(ErrorMessage(root->ExecuteTailCall(root->PrepareTailCall(count, two))),
            "wrong number of arguments: want=1, got=2");
}

TEST(TcoTest, Reports) {
  Ref<Environment> root = Environment::NewRoot();
  // Before the first recorded attempt there is no report, and the export gives a small JSON object
  // with an error instead.
  EXPECT_EQ(*root->GetTailCallOptimizationReportJSON(),
            "{\"error\":\"No tail call optimization data available\"}");
  syntax::Position at{2, 3, {}};
  // One optimized call and two refused ones, both refused for the same reason, so the reason's
  // counter reaches 2 and the rate is 1 of 3, printed as 33.33%.
  root->RecordTailCallOptimizationAttempt("f", at, true, "", 4, std::chrono::nanoseconds(10), 3);
  root->RecordTailCallOptimizationAttempt("g", at, false, "busy", 1, std::chrono::nanoseconds(0), 0);
  root->RecordTailCallOptimizationAttempt("g", at, false, "busy", 1, std::chrono::nanoseconds(0), 0);
  TailCallOptimizationReporter* r = root->GetTailCallOptimizationReporter();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Metrics().MemoryUsageReduction, 192);
  EXPECT_EQ(r->Stats().at("g").FailureReasons.at("busy"), 2);
  EXPECT_EQ(r->Stats().at("g").OptimizedCalls, 0);
  TailCallOptimizationReport report = r->GenerateReport();
  EXPECT_NEAR(report.Summary.OptimizationRate, 100.0 / 3, 1e-9);
  std::string text = r->PrintReport();
  EXPECT_NE(text.find("  Optimization rate: 33.33%\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      busy: 2\n"), std::string::npos) << text;
  // A positive argument limits the log to that many of the latest entries, and 0 prints them all.
  std::string log = r->PrintDebugLog(2);
  EXPECT_NE(log.find("Showing last 2 entries (of 3 total):\n\n"), std::string::npos) << log;
  EXPECT_NE(r->PrintDebugLog(0).find("Showing all 3 entries:"), std::string::npos);
  auto json = r->ExportReportJSON();
  ASSERT_TRUE(json.has_value());
  EXPECT_NE(json->find("\"call_site\": {\n"), std::string::npos);
  EXPECT_NE(json->find("\"failure_reason\": \"busy\""), std::string::npos);
  r->Reset();
  // Asking for a report straight after a reset also covers a rate over zero calls.
  EXPECT_EQ(r->GenerateReport().Summary.TotalCalls, 0);
}

TEST(TcoTest, StackTraces) {
  Ref<Environment> root = Environment::NewRoot();
  // With no tail calls noted, the detailed trace is just the ordinary call stack.
  EXPECT_EQ(root->GetDetailedTailCallStackTrace(), "Stack trace:\n    at <program> (line 1:1)\n");
  syntax::Position at{5, 1, {}};
  root->PushFrame(FrameName{"f", {}}, StartPosition());
  // Two Preserve calls for the same function and position give two entries with running counts of
  // 1 and 2. The original depth of 2 matches the frames on the stack, <program> and f.
  root->PreserveTailCallStackContext("f", at);
  root->PreserveTailCallStackContext("f", at);
  root->UpdateTailCallStackContext("f", at);
  TailCallStackTraceManager* m = root->GetTailCallStackTraceManager();
  ASSERT_NE(m, nullptr);
  std::string detail = root->GetDetailedTailCallStackTrace();
  EXPECT_NE(detail.find("  1.   at f (line 5:1) [tail-recursive: 1 calls, original depth: 2]\n"),
            std::string::npos)
      << detail;
  EXPECT_NE(detail.find("  2.   at f (line 5:1) [tail-recursive: 2 calls, original depth: 2]\n"),
            std::string::npos)
      << detail;
  // Moving on to a different function is not recursion, so the entry is marked as tail-optimized
  // instead of tail-recursive.
  root->UpdateTailCallStackContext("g", at);
  EXPECT_NE(root->GetDetailedTailCallStackTrace().find("  at g (line 5:1) [tail-optimized]"),
            std::string::npos);
  // The reset drops the recorded tail calls, so the optimized trace is empty even though the frame
  // of f was never popped.
  root->ResetTailCallStackTrace();
  EXPECT_TRUE(root->GetOptimizedStackTrace().empty());
}

}  // namespace
}  // namespace morvith::interp::testing
