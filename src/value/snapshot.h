// Copies of an array's, map's or struct's contents taken under the object's task lock (see
// concurrency.h). Library code that walks a container a script hands it works on such a copy:
// the lock is held only while the values are copied out, and a task that changes the container
// meanwhile can neither move the storage under the walk nor see a half-made change.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "value/concurrency.h"
#include "value/value.h"

namespace morvith::value {

// One live map entry.
struct KeyValue {
  Value key;
  Value value;
};

// The elements as they are now.
std::vector<Value> SnapshotElements(const Array& a);
// The same copy in a new, private array, for code that takes an `Array` (engines' bulk adds).
Ref<Array> SnapshotArray(const Array& a);
// The live entries in insertion order.
std::vector<KeyValue> SnapshotPairs(const Map& m);
// The same entries in a new, private map (made the way literals are).
Ref<Map> SnapshotMap(const Map& m);
// The fields in definition order.
std::vector<StructField> SnapshotFields(const Struct& s);

// The elements of a script's array for one walk by library code that runs no script code and
// does not change the array: a copy taken under the task lock once tasks run, the array's own
// storage before (no other thread can change it then), so single-threaded walks copy nothing.
class ElementsView {
 public:
  explicit ElementsView(const Array& a);
  ElementsView(const ElementsView&) = delete;
  ElementsView& operator=(const ElementsView&) = delete;

  std::span<const Value> span() const noexcept { return view_; }
  size_t size() const noexcept { return view_.size(); }
  bool empty() const noexcept { return view_.empty(); }
  const Value& operator[](size_t i) const noexcept { return view_[i]; }
  auto begin() const noexcept { return view_.begin(); }
  auto end() const noexcept { return view_.end(); }

 private:
  std::vector<Value> copy_;
  std::span<const Value> view_;
};

// Calls `use` with the array itself while single-threaded, or with a private copy taken under
// the task lock once tasks run; for code that takes an `Array` (engines' bulk adds, searches).
// `use` must run no script code and must not change the array it is given.
template <class F>
decltype(auto) WithStableArray(const Array& a, F&& use) {
  if (!ConcurrentUse()) return use(a);
  Ref<Array> copy = SnapshotArray(a);
  return use(static_cast<const Array&>(*copy));
}

// The same for a map: the map itself, or a private copy of its live entries in insertion order.
template <class F>
decltype(auto) WithStableMap(const Map& m, F&& use) {
  if (!ConcurrentUse()) return use(m);
  Ref<Map> copy = SnapshotMap(m);
  return use(static_cast<const Map&>(*copy));
}

// The element count / entry count as it is now.
int64_t SizeOf(const Array& a);
int64_t SizeOf(const Map& m);

// The element at `index`, or nullopt when it lies outside the array.
std::optional<Value> ElementAt(const Array& a, int64_t index);
// The value stored under the string key, or nullopt when there is none.
std::optional<Value> LookupString(const Map& m, std::string_view key);

}  // namespace morvith::value
