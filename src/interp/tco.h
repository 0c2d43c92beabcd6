// The tail-call facility every scope carries: configuration, counters, a detector of calls in
// tail position and a frame manager that can run a call in the caller's frame. Nothing in the
// evaluator calls it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace morvith::interp {

class Environment;

// Counters shared by a root scope and the scopes enclosed in it.
struct OptimizationMetadata {
  int64_t CallCount = 0;
  int64_t StackFramesSaved = 0;
  int MaxDepthReached = 0;
  std::chrono::nanoseconds OptimizationTime{0};
  void RecordOptimization(int depth, std::chrono::nanoseconds time);
  void Reset();
};

// The per-scope parts of the facility, made on first use.
class TcoState {
 public:
  explicit TcoState(Environment* env) : env_(env) {}
  Environment* env() const { return env_; }

 private:
  Environment* env_;
};

}  // namespace morvith::interp
