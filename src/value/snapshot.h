// Copies of an array's, map's or struct's contents taken under the object's task lock (see
// concurrency.h). Library code that walks a container a script hands it works on such a copy:
// the lock is held only while the values are copied out, and a task that changes the container
// meanwhile can neither move the storage under the walk nor see a half-made change.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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
// The fields in definition order.
std::vector<StructField> SnapshotFields(const Struct& s);

// The element count / entry count as it is now.
int64_t SizeOf(const Array& a);
int64_t SizeOf(const Map& m);

// The element at `index`, or nullopt when it lies outside the array.
std::optional<Value> ElementAt(const Array& a, int64_t index);
// The value stored under the string key, or nullopt when there is none.
std::optional<Value> LookupString(const Map& m, std::string_view key);

}  // namespace morvith::value
