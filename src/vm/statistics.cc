/*
 * Turns a machine's raw counters into a tree of named values and reads single entries back out of
 * it. BuildPerformanceStats writes the top-level entries first and then four named sub-tables,
 * taking figures from the two counter structs and the invalidation count and filling the remaining
 * keys with zeros. Each entry is stored under a definite kind, integer, double or flag, and the
 * three getters answer only for a key stored as their own kind. Rates and averages pass through a
 * check for a zero divisor.
 */
#include "vm/statistics.h"

namespace morvith::vm {
namespace {

// Gives the share of hits as a fraction, not a percentage: 3 hits and 1 miss give 0.75. With no
// lookups yet it gives 0.0, since 0/0 would put a NaN in the table.
double Rate(int64_t hits, int64_t misses) {
  int64_t total = hits + misses;
  return total == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(total);
}

}  // namespace

// No conversion happens between kinds: Int on a rate such as "pool_hit_rate" gives 0 even when the
// rate is not zero. A result of 0 therefore doesn't prove that the key exists.
int64_t Stats::Int(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end()) return 0;
  if (auto* i = std::get_if<int64_t>(&it->second)) return *i;
  return 0;
}

double Stats::Float(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end()) return 0;
  if (auto* d = std::get_if<double>(&it->second)) return *d;
  return 0;
}

bool Stats::Bool(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end()) return false;
  if (auto* b = std::get_if<bool>(&it->second)) return *b;
  return false;
}

Stats BuildPerformanceStats(const PerformanceCounters& c, const FunctionCacheCounters& fc,
                            int64_t inlineInvalidations) {
  Stats s;
  auto& v = s.values;
  v["instructions_executed"] = c.instructionsExecuted;
  // The explicit int64_t fixes which kind the variant holds, and Int depends on that.
  v["gc_cycles"] = int64_t{0};
  v["pool_hits"] = c.poolHits;
  v["pool_misses"] = c.poolMisses;
  v["frame_pool_hits"] = c.framePoolHits;
  v["frame_pool_misses"] = c.framePoolMisses;
  v["frame_pool_size"] = int64_t{0};
  v["frame_pool_max_size"] = int64_t{0};
  v["function_cache_hits"] = c.functionCacheHits;
  v["function_cache_misses"] = c.functionCacheMisses;
  v["function_cache_size"] = int64_t{0};
  v["function_cache_evictions"] = int64_t{0};
  v["inlined_calls"] = int64_t{0};
  v["inline_attempts"] = int64_t{0};
  v["inline_failures"] = int64_t{0};
  v["total_calls"] = c.totalCalls;
  v["total_memory_allocated"] = int64_t{0};
  v["frame_pool_memory"] = int64_t{0};
  v["function_cache_memory"] = int64_t{0};
  v["optimization_savings_ns"] = int64_t{0};
  v["inline_cache_hits"] = int64_t{0};
  v["inline_cache_misses"] = int64_t{0};
  v["inline_cache_invalidations"] = int64_t{0};
  v["inline_cache_memory_usage"] = c.inlineCacheMemoryUsage;
  v["pool_hit_rate"] = Rate(c.poolHits, c.poolMisses);
  v["frame_pool_hit_rate"] = Rate(c.framePoolHits, c.framePoolMisses);
  v["function_cache_hit_rate"] = Rate(c.functionCacheHits, c.functionCacheMisses);
  v["inline_cache_hit_rate"] = 0.0;
  v["inline_rate"] = 0.0;
  v["inline_success_rate"] = 0.0;

  // References into a std::map stay valid as other keys are added, so f can be held while the
  // table grows. Its hits come from the cache's own counters, so they may differ from the
  // top-level function_cache_hits.
  Stats& f = s.tables["function_cache"];
  f.values["enabled"] = true;
  f.values["size"] = fc.size;
  f.values["max_size"] = kFunctionCacheMaxSize;
  // Entries held over the limit of 256, so 64 entries give 0.25.
  f.values["utilization"] =
      static_cast<double>(fc.size) / static_cast<double>(kFunctionCacheMaxSize);
  f.values["hits"] = fc.hits;
  f.values["misses"] = fc.misses;
  f.values["total_requests"] = fc.hits + fc.misses;
  f.values["hit_rate"] = Rate(fc.hits, fc.misses);
  // Mean uses per cached entry: an access sum of 12 over 3 entries gives 4.0, and an empty cache
  // gives 0.0.
  f.values["avg_access_count"] =
      fc.size == 0 ? 0.0 : static_cast<double>(fc.accessSum) / static_cast<double>(fc.size);

  Stats& ic = s.tables["inline_cache"];
  ic.values["enabled"] = true;
  for (const char* key :
       {"size", "hits", "misses", "total_requests", "invalidations", "polymorphic_sites",
        "monomorphic_sites", "type_check_caches", "method_lookup_caches", "attribute_caches",
        "cache_hits", "cache_misses", "memory_usage"}) {
    ic.values[key] = int64_t{0};
  }
  ic.values["max_size"] = kInlineCacheMaxSize;
  ic.values["max_memory_usage"] = kInlineCacheMaxMemory;
  ic.values["utilization"] = 0.0;
  ic.values["hit_rate"] = 0.0;
  ic.values["memory_utilization"] = 0.0;

  Stats& eff = s.tables["inline_cache_effectiveness"];
  // These keys are written as doubles, unlike the integer zeros above, so Float is the getter that
  // matches them.
  for (const char* key :
       {"effectiveness_score", "avg_hits_per_site", "polymorphism_ratio", "memory_efficiency"}) {
    eff.values[key] = 0.0;
  }

  Stats& icc = s.tables["inline_cache_counters"];
  for (const char* key : {"type_check_hits", "type_check_misses", "method_lookup_hits",
                          "method_lookup_misses", "attribute_hits", "attribute_misses",
                          "polymorphic_sites"}) {
    icc.values[key] = int64_t{0};
  }
  // The one figure in this sub-table that comes from the caller.
  icc.values["invalidations"] = inlineInvalidations;
  icc.values["type_check_hit_rate"] = 0.0;
  icc.values["method_lookup_hit_rate"] = 0.0;
  icc.values["attribute_hit_rate"] = 0.0;
  return s;
}

}  // namespace morvith::vm
