// The four lock-guarded containers (stack, queue, set, map) over their sequential engines, and
// their batch operations, each of which runs under one acquisition of the lock.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "value/containers/concurrent.h"
#include "value/containers/queue.h"
#include "value/containers/set.h"
#include "value/containers/stack.h"
#include "value/value.h"

namespace morvith::value::containers {

using ConcurrentStack = Concurrent<Stack>;
using ConcurrentQueue = Concurrent<Queue>;
using ConcurrentSet = Concurrent<Set>;
using ConcurrentMap = Concurrent<Map>;

// Negative capacities count as 16.
Ref<ConcurrentStack> NewConcurrentStackWithCapacity(int64_t capacity);
Ref<ConcurrentQueue> NewConcurrentQueueWithCapacity(int64_t capacity);
Ref<ConcurrentSet> NewConcurrentSetWithCapacity(int64_t capacity);
// Load factor 0.75, threshold capacity x 0.75.
Ref<ConcurrentMap> NewConcurrentMapWithCapacity(int64_t capacity);

// Pushes (enqueues) in order, growing one element at a time; an empty list takes no lock.
void PushBatch(ConcurrentStack& s, std::span<const Value> values);
void EnqueueBatch(ConcurrentQueue& q, std::span<const Value> values);
// Removes min(count, size) values one at a time (top or front first) and returns them without
// the stored nulls; a count of 0 or less takes no lock.
Ref<Array> PopBatch(ConcurrentStack& s, int64_t count);
Ref<Array> DequeueBatch(ConcurrentQueue& q, int64_t count);

// How many values were newly stored / removed; an empty list takes no lock.
int64_t AddBatch(ConcurrentSet& s, std::span<const Value> values);
int64_t RemoveBatch(ConcurrentSet& s, std::span<const Value> values);
// One Boolean per value, all from one state of the set.
Ref<Array> ContainsBatch(const ConcurrentSet& s, std::span<const Value> values);
// A new guarded set around the engine's algebra of the two sets.
Ref<ConcurrentSet> Union(const ConcurrentSet& a, const ConcurrentSet& b);
Ref<ConcurrentSet> Intersection(const ConcurrentSet& a, const ConcurrentSet& b);
Ref<ConcurrentSet> Difference(const ConcurrentSet& a, const ConcurrentSet& b);
bool IsSubset(const ConcurrentSet& a, const ConcurrentSet& b);

// One result per key, in order: the value or NullValue / the removed value or NullValue /
// a Boolean.
Ref<Array> GetBatch(const ConcurrentMap& m, std::span<const Value> keys);
Ref<Array> RemoveBatch(ConcurrentMap& m, std::span<const Value> keys);
Ref<Array> ContainsKeysBatch(const ConcurrentMap& m, std::span<const Value> keys);
// Whether some value prints like `v`. The values are copied under the shared lock and printed
// after it is released, as printing may take the locks of guarded containers stored as values.
bool ContainsValue(const ConcurrentMap& m, const Value& v);
// Copies every entry of `other` into `target`; the growth rule runs once afterwards.
void Merge(ConcurrentMap& target, const ConcurrentMap& other);

template <>
struct ConcurrentTraits<Stack> {
  static constexpr std::string_view kName = "ConcurrentStack";
  static constexpr std::string_view kCyclic = "[...]";
  static void Snapshot(const Stack& s, std::vector<Value>& out);
  static void Print(std::span<const Value> snapshot, std::string& out);
};

template <>
struct ConcurrentTraits<Queue> {
  static constexpr std::string_view kName = "ConcurrentQueue";
  static constexpr std::string_view kCyclic = "[...]";
  static void Snapshot(const Queue& q, std::vector<Value>& out);
  static void Print(std::span<const Value> snapshot, std::string& out);
};

template <>
struct ConcurrentTraits<Set> {
  static constexpr std::string_view kName = "ConcurrentSet";
  static constexpr std::string_view kCyclic = "{...}";
  static void Snapshot(const Set& s, std::vector<Value>& out);
  static void Print(std::span<const Value> snapshot, std::string& out);
};

template <>
struct ConcurrentTraits<Map> {
  static constexpr std::string_view kName = "ConcurrentMap";
  static constexpr std::string_view kCyclic = "{...}";
  // Keys and values alternate.
  static void Snapshot(const Map& m, std::vector<Value>& out);
  static void Print(std::span<const Value> snapshot, std::string& out);
};

}  // namespace morvith::value::containers
