// The machine's execution counters and the statistics table built from them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace morvith::vm {

// A statistics table: named numbers and flags, and named sub-tables.
struct Stats {
  using Scalar = std::variant<int64_t, double, bool>;
  std::map<std::string, Scalar> values;
  std::map<std::string, Stats> tables;

  // The entry as a number (0 when absent or of another kind).
  int64_t Int(const std::string& key) const;
  double Float(const std::string& key) const;
  bool Bool(const std::string& key) const;
};

// Counters a machine keeps while it runs. Only the thread running the machine changes them,
// except the frame counters, which a task's first frame may change from the task's thread.
struct PerformanceCounters {
  int64_t instructionsExecuted = 0;
  int64_t poolHits = 0;
  int64_t poolMisses = 0;
  int64_t framePoolHits = 0;
  int64_t framePoolMisses = 0;
  int64_t functionCacheHits = 0;
  int64_t functionCacheMisses = 0;
  int64_t totalCalls = 0;
  int64_t inlineCacheMemoryUsage = 0;
};

// Counters of the function cache itself (its own view: every lookup that missed counts).
struct FunctionCacheCounters {
  int64_t hits = 0;
  int64_t misses = 0;
  int64_t size = 0;
  int64_t accessSum = 0;  // sum of the entries' access counts
};

inline constexpr int64_t kFunctionCacheMaxSize = 256;
inline constexpr int64_t kInlineCacheMaxSize = 256;
inline constexpr int64_t kInlineCacheMaxMemory = 131072;

Stats BuildPerformanceStats(const PerformanceCounters& c, const FunctionCacheCounters& fc,
                            int64_t inlineInvalidations);

}  // namespace morvith::vm
