// The interpreter's hash keys and its map. A key is a type name and a 64-bit number; the number
// picks the bucket, and keys that share it are told apart by comparing the key values
// themselves (floats by value, arrays element by element, structs field by field), so two
// different keys never overwrite each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "interp/objects.h"

namespace morvith::interp {

struct HashKey {
  std::string_view Type;  // the hashed value's type name
  uint64_t Value = 0;
  friend bool operator==(const HashKey&, const HashKey&) = default;
};

// Integers, floats, strings, booleans, UUIDs, arrays and structs are hashable.
bool Hashable(const Value& v) noexcept;
std::optional<HashKey> HashKeyOf(const Value& v);
// Whether two hashable keys denote one map entry.
bool SameKey(const Value& a, const Value& b);
// What picks the bucket of `key`, whose hash key is k: type and number mixed.
uint64_t BucketHash(const Value& key, const HashKey& k);

class Map final : public value::Traced<value::Object> {
 public:
  struct Entry {
    Value key;  // null after removal (and then skipped)
    Value value;
    uint64_t hash = 0;
  };

  Map() : Traced(kKinds.map) { Track(); }
  ~Map() override;

  // False when the key is not hashable.
  bool Set(const Value& key, Value value);
  // Copies the stored value into out; false when there is none (or the key is unhashable).
  bool Get(const Value& key, Value& out) const;
  bool Contains(const Value& key) const;
  bool Remove(const Value& key);
  size_t Size() const noexcept { return count_; }
  // Entries in insertion order; the caller holds the lock while tasks run.
  const std::vector<Entry>& Entries() const noexcept { return entries_; }
  // A copy of the live entries, taken under the map's lock.
  std::vector<std::pair<Value, Value>> Snapshot() const;
  // The live keys in order, taken under the map's lock.
  std::vector<Value> Keys() const;

  std::string_view Type() const override { return "MAP"; }
  void InspectTo(std::string& out) const override;
  value::SpinSharedMutex& accessLock() const noexcept { return access_; }
  void VisitRefs(value::RefVisitor& visit) const override;
  void ClearRefs() override;

 private:
  int64_t findSlot(const Value& key, uint64_t hash) const;
  void rebuild(size_t buckets);

  std::vector<Entry> entries_;
  std::vector<uint32_t> index_;  // per bucket: entry + 1, 0 empty, kTomb removed
  size_t count_ = 0;
  size_t used_ = 0;  // buckets not empty (live or removed)
  mutable value::SpinSharedMutex access_;
};

inline Map* AsMap(const Value& v) noexcept { return As<Map>(v, kKinds.map); }

}  // namespace morvith::interp
