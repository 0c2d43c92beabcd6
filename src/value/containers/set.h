// Set engine: distinct hashable values (integers, strings, booleans) addressed by hash key, with
// the set algebra and per-element bulk reports. An element once stored is never replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/containers/bulk_result.h"
#include "value/containers/task_lock.h"
#include "value/value.h"

namespace morvith::value::containers {

class Set final : public RefCounted, public TaskLocked {
 public:
  static constexpr int64_t kMaxCapacity = Map::kMaxRoom;

  // `capacity` only sizes the table; negative counts as 16, above kMaxCapacity is clamped.
  static Ref<Set> NewSetWithCapacity(int64_t capacity);

  // True when `v` was hashable and absent and is now stored.
  bool Add(const Value& v);
  // True when `v` was hashable and present and is now removed.
  bool Remove(const Value& v);
  bool Contains(const Value& v) const;
  Ref<Set> Union(const Set& other) const;
  Ref<Set> Intersection(const Set& other) const;
  Ref<Set> Difference(const Set& other) const;
  bool IsSubset(const Set& other) const;
  bool IsSuperset(const Set& other) const { return other.IsSubset(*this); }
  bool IsEmpty() const noexcept { return table_.IsEmpty(); }
  int64_t Size() const noexcept { return table_.Size(); }
  void Clear() { table_.Clear(); }
  Ref<Array> ToArray() const;
  Ref<BulkResult> AddAll(const Array& values);
  Ref<BulkResult> RemoveAll(const Array& values);
  bool ContainsAll(const Array& values) const;

  // The elements in iteration order.
  std::vector<Value> Elements() const;
  template <class F>
  void forEach(F&& f) const {
    table_.forEach([&](const Value& key, const Value&) { f(key); });
  }
  void InspectTo(std::string& out) const;

 private:
  void presize(int64_t entries);
  // Keys are the elements; the values are unused.
  Map table_;
};

}  // namespace morvith::value::containers
