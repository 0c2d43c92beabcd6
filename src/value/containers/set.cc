// Set engine over the map engine's table (elements as keys).
#include "value/containers/set.h"

#include <algorithm>

#include "value/containers/common.h"

namespace morvith::value::containers {

// Keeps a set's elements as the keys of a table with NullValue behind each, so adding, removing
// and testing membership come down to table lookups. Union, intersection and difference leave both
// operands unchanged and fill a new set sized up front for the largest result they can give. The
// bulk calls go element by element and record an outcome for each. InspectTo is the one method
// here that takes the task lock itself.
Ref<Set> Set::NewSetWithCapacity(int64_t capacity) {
  if (capacity < 0) capacity = 16;
  Ref<Set> s = MakeRef<Set>();
  s->presize(capacity);
  return s;
}

void Set::presize(int64_t entries) { table_.Reserve(std::min(entries, kMaxCapacity)); }

bool Set::Add(const Value& v) {
  // An element already present returns before Store, so the stored one stays in place.
  if (!Hashable(v) || table_.Find(v)) return false;
  table_.Store(v, NullValue);
  return true;
}

bool Set::Remove(const Value& v) {
  if (!table_.Find(v)) return false;
  table_.Remove(v);
  return true;
}

bool Set::Contains(const Value& v) const { return table_.Find(v) != nullptr; }

Ref<Set> Set::Union(const Set& other) const {
  Ref<Set> out = NewSetWithCapacity(Size() + other.Size());
  // This set's elements are distinct already and go straight into the table; those of `other` pass
  // through Add, which drops repeats: {1, 2} with {2, 3} asks for room for 4 and stores 3.
  forEach([&](const Value& v) { out->table_.Store(v, NullValue); });
  other.forEach([&](const Value& v) { out->Add(v); });
  return out;
}

Ref<Set> Set::Intersection(const Set& other) const {
  // Walks the smaller set and probes the larger, so sizes 1000 and 3 cost 3 lookups. On a tie this
  // set is walked.
  const Set& walked = other.Size() < Size() ? other : *this;
  const Set& probed = &walked == this ? other : *this;
  Ref<Set> out = NewSetWithCapacity(walked.Size());
  walked.forEach([&](const Value& v) {
    if (probed.Contains(v)) out->table_.Store(v, NullValue);
  });
  return out;
}

Ref<Set> Set::Difference(const Set& other) const {
  Ref<Set> out = NewSetWithCapacity(Size());
  forEach([&](const Value& v) {
    if (!other.Contains(v)) out->table_.Store(v, NullValue);
  });
  return out;
}

bool Set::IsSubset(const Set& other) const {
  if (Size() > other.Size()) return false;
  bool all = true;
  // The walk runs to its end, but once `all` is false the && skips the remaining lookups.
  forEach([&](const Value& v) { all = all && other.Contains(v); });
  return all;
}

std::vector<Value> Set::Elements() const {
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(Size()));
  forEach([&](const Value& v) { out.push_back(v); });
  return out;
}

Ref<Array> Set::ToArray() const { return MakeRef<Array>(Elements()); }

Ref<BulkResult> Set::AddAll(const Array& values) {
  Ref<BulkResult> report = MakeRef<BulkResult>();
  const auto& items = values.Elements();
  if (items.empty()) return report;
  int64_t n = static_cast<int64_t>(items.size());
  // Room is made ahead only when the batch outnumbers the set: 3 elements and a batch of 10 ask
  // for 13, while 100 and 10 ask for nothing here.
  if (Size() < n) presize(Size() + n);
  for (const Value& v : items) {
    if (Hashable(v)) {
      // Add's result is ignored, so an element already present is reported as a success too.
      Add(v);
      report->Succeed(v);
    } else {
      report->Fail(v, "cannot add non-hashable type " + std::string(v.Type()) + " to set");
    }
  }
  return report;
}

Ref<BulkResult> Set::RemoveAll(const Array& values) {
  Ref<BulkResult> report = MakeRef<BulkResult>();
  for (const Value& v : values.Elements()) {
    if (!Hashable(v)) {
      report->Fail(v, "cannot remove non-hashable type " + std::string(v.Type()) + " from set");
    } else if (Remove(v)) {
      report->Succeed(v);
    } else {
      // A value listed twice succeeds the first time and lands here the second.
      report->Fail(v, "element " + v.Inspect() + " not found in set");
    }
  }
  return report;
}

bool Set::ContainsAll(const Array& values) const {
  // An empty array gives true.
  return std::all_of(values.Elements().begin(), values.Elements().end(),
                     [&](const Value& v) { return Contains(v); });
}

void Set::InspectTo(std::string& out) const {
  // Copied under the lock, printed after it is released (elements may be containers).
  std::vector<Value> items;
  {
    TaskGuard guard(*this, TaskGuard::kShared);
    items = Elements();
  }
  InspectSequence(this, items, out, '{', '}');
}

}  // namespace morvith::value::containers
