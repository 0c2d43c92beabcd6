// Container copies read under the task lock; values are released only after it is dropped.
#include "value/snapshot.h"

#include "value/concurrency.h"

namespace morvith::value {

// Contents are copied out under a ReadAccess, except where ElementsView finds no concurrent use
// and views the array directly. The container builders go through the vector copies, so they fill
// the new object after that access has ended. Separate calls, such as a size and then an element,
// may see different states.
std::vector<Value> SnapshotElements(const Array& a) {
  ReadAccess access(a);
  return a.Elements();
}

Ref<Array> SnapshotArray(const Array& a) { return MakeRef<Array>(SnapshotElements(a)); }

std::vector<KeyValue> SnapshotPairs(const Map& m) {
  std::vector<KeyValue> out;
  ReadAccess access(m);
  out.reserve(static_cast<size_t>(m.Size()));
  m.forEach([&out](const Value& k, const Value& v) { out.push_back(KeyValue{k, v}); });
  return out;
}

Ref<Map> SnapshotMap(const Map& m) {
  Ref<Map> copy = MakeRef<Map>();
  for (const KeyValue& kv : SnapshotPairs(m)) copy->Store(kv.key, kv.value);
  return copy;
}

ElementsView::ElementsView(const Array& a) {
  if (!ConcurrentUse()) {
    view_ = a.Elements();
    return;
  }
  {
    ReadAccess access(a);
    copy_ = a.Elements();
  }
  // Set only once copy_ is filled, as the assignment may replace its storage.
  view_ = copy_;
}

std::vector<StructField> SnapshotFields(const Struct& s) {
  ReadAccess access(s);
  return s.FieldsCopy();
}

int64_t SizeOf(const Array& a) {
  ReadAccess access(a);
  return a.Size();
}

int64_t SizeOf(const Map& m) {
  ReadAccess access(m);
  return m.Size();
}

std::optional<Value> ElementAt(const Array& a, int64_t index) {
  ReadAccess access(a);
  // Tested under the same access as the read; with three elements, -1 and 3 both give nullopt.
  if (index < 0 || index >= a.Size()) return std::nullopt;
  return a.Elements()[static_cast<size_t>(index)];
}

std::optional<Value> LookupString(const Map& m, std::string_view key) {
  ReadAccess access(m);
  if (const Value* v = m.FindString(key)) return *v;
  return std::nullopt;
}

}  // namespace morvith::value
