// The four lock-guarded containers and their batch operations.
#include "value/containers/concurrent_engines.h"

#include "value/containers/common.h"
#include "value/printed_form_match.h"

namespace morvith::value::containers {

// Wraps the sequential engines in guarded containers and runs each batch as one lambda handed to
// Read, Write, ReadBoth or WriteRead, so another thread sees the state before or after a batch,
// not halfway through it. The removal loops of stack and queue share takeBatch, and the batches
// that answer per element share perKey; both leave locking or the choice of lock mode to a single
// outer call. The Snapshot and Print pairs at the end serve Concurrent::InspectTo, which calls
// Snapshot under the shared lock and Print once that lock is released.
Ref<ConcurrentStack> NewConcurrentStackWithCapacity(int64_t capacity) {
  return MakeRef<ConcurrentStack>(Stack::NewStackWithCapacity(capacity));
}

Ref<ConcurrentQueue> NewConcurrentQueueWithCapacity(int64_t capacity) {
  return MakeRef<ConcurrentQueue>(Queue::NewQueueWithCapacity(capacity));
}

Ref<ConcurrentSet> NewConcurrentSetWithCapacity(int64_t capacity) {
  return MakeRef<ConcurrentSet>(Set::NewSetWithCapacity(capacity));
}

Ref<ConcurrentMap> NewConcurrentMapWithCapacity(int64_t capacity) {
  return MakeRef<ConcurrentMap>(Map::NewMapWithCapacity(capacity));
}

void PushBatch(ConcurrentStack& s, std::span<const Value> values) {
  if (values.empty()) return;
  s.Write([&](Stack& e) {
    for (const Value& v : values) e.Push(v);
  });
}

void EnqueueBatch(ConcurrentQueue& q, std::span<const Value> values) {
  if (values.empty()) return;
  q.Write([&](Queue& e) {
    for (const Value& v : values) e.Enqueue(v);
  });
}

namespace {

// Up to `count` single removals by `take`, keeping what is not null.
template <class E, class Take>
Ref<Array> takeBatch(Concurrent<E>& c, int64_t count, Take take) {
  Ref<Array> out = MakeRef<Array>();
  if (count <= 0) return out;
  c.Write([&](E& e) {
    // Emptiness is tested before each take, so a null returned by `take` is a stored null and not
    // the sign of an empty engine.
    for (int64_t i = 0; i < count && !e.IsEmpty(); ++i) {
      Value v = take(e);
      // A stored null is removed and uses up one of the `count` turns, but is left out of the
      // result. With count 3 over a, null, b, the container loses three values and the array holds
      // a and b.
      if (!v.isNull()) out->Elements().push_back(std::move(v));
    }
  });
  return out;
}

// Calls `op` once per key in input order, so result i belongs to keys[i] and duplicates get their
// own entries. It takes no lock itself: callers run it inside Read or Write, which keeps all
// answers on one state.
template <class Op>
Ref<Array> perKey(std::span<const Value> keys, Op op) {
  std::vector<Value> out;
  out.reserve(keys.size());
  for (const Value& k : keys) out.push_back(op(k));
  return MakeRef<Array>(std::move(out));
}

}  // namespace

Ref<Array> PopBatch(ConcurrentStack& s, int64_t count) {
  return takeBatch(s, count, [](Stack& e) { return e.Pop(); });
}

Ref<Array> DequeueBatch(ConcurrentQueue& q, int64_t count) {
  return takeBatch(q, count, [](Queue& e) { return e.Dequeue(); });
}

int64_t AddBatch(ConcurrentSet& s, std::span<const Value> values) {
  if (values.empty()) return 0;
  return s.Write([&](Set& e) {
    int64_t added = 0;
    // Values are added one after another, so a value repeated within the batch counts once: the
    // second Add finds it already stored.
    for (const Value& v : values) added += e.Add(v) ? 1 : 0;
    return added;
  });
}

int64_t RemoveBatch(ConcurrentSet& s, std::span<const Value> values) {
  if (values.empty()) return 0;
  return s.Write([&](Set& e) {
    int64_t removed = 0;
    for (const Value& v : values) removed += e.Remove(v) ? 1 : 0;
    return removed;
  });
}

Ref<Array> ContainsBatch(const ConcurrentSet& s, std::span<const Value> values) {
  if (values.empty()) return MakeRef<Array>();
  return s.Read([&](const Set& e) {
    return perKey(values, [&](const Value& v) { return Value::Boolean(e.Contains(v)); });
  });
}

Ref<ConcurrentSet> Union(const ConcurrentSet& a, const ConcurrentSet& b) {
  // ReadBoth keeps both sets still while the engine builds the result, and takes a single lock
  // when `a` and `b` are the same set. The new container then gets a lock of its own, independent
  // of both operands.
  return MakeRef<ConcurrentSet>(
      ConcurrentSet::ReadBoth(a, b, [](const Set& x, const Set& y) { return x.Union(y); }));
}

Ref<ConcurrentSet> Intersection(const ConcurrentSet& a, const ConcurrentSet& b) {
  return MakeRef<ConcurrentSet>(
      ConcurrentSet::ReadBoth(a, b, [](const Set& x, const Set& y) { return x.Intersection(y); }));
}

Ref<ConcurrentSet> Difference(const ConcurrentSet& a, const ConcurrentSet& b) {
  return MakeRef<ConcurrentSet>(
      ConcurrentSet::ReadBoth(a, b, [](const Set& x, const Set& y) { return x.Difference(y); }));
}

bool IsSubset(const ConcurrentSet& a, const ConcurrentSet& b) {
  return ConcurrentSet::ReadBoth(a, b, [](const Set& x, const Set& y) { return x.IsSubset(y); });
}

Ref<Array> GetBatch(const ConcurrentMap& m, std::span<const Value> keys) {
  if (keys.empty()) return MakeRef<Array>();
  return m.Read(
      [&](const Map& e) { return perKey(keys, [&](const Value& k) { return e.Get(k); }); });
}

Ref<Array> RemoveBatch(ConcurrentMap& m, std::span<const Value> keys) {
  if (keys.empty()) return MakeRef<Array>();
  // Needs the exclusive lock although it returns answers like GetBatch, as `op` changes the map. A
  // key listed twice yields its value first and NullValue the second time.
  return m.Write([&](Map& e) { return perKey(keys, [&](const Value& k) { return e.Remove(k); }); });
}

Ref<Array> ContainsKeysBatch(const ConcurrentMap& m, std::span<const Value> keys) {
  if (keys.empty()) return MakeRef<Array>();
  return m.Read([&](const Map& e) {
    return perKey(keys, [&](const Value& k) { return Value::Boolean(e.ContainsKey(k)); });
  });
}

bool ContainsValue(const ConcurrentMap& m, const Value& v) {
  std::vector<Value> values;
  m.Read([&](const Map& e) {
    // Sized once from the count read under the same lock, so the copy loop does not reallocate
    // while writers wait.
    values.reserve(static_cast<size_t>(e.Size()));
    e.forEach([&](const Value&, const Value& value) { values.push_back(value); });
  });
  // One matcher serves the whole scan, which stops at the first hit; from here on only the private
  // copy is read, so the answer reflects the map as it was when copied.
  InspectMatcher match(v);
  for (const Value& value : values)
    if (match(value)) return true;
  return false;
}

void Merge(ConcurrentMap& target, const ConcurrentMap& other) {
  // When both arguments are one map, WriteRead passes the same engine as `t` and `o` under one
  // exclusive lock, since locking the same mutex twice would be undefined behaviour.
  ConcurrentMap::WriteRead(target, other, [](Map& t, const Map& o) { t.Merge(o); });
}

void ConcurrentTraits<Stack>::Snapshot(const Stack& s, std::vector<Value>& out) {
  out = s.Elements();
}
void ConcurrentTraits<Stack>::Print(std::span<const Value> snapshot, std::string& out) {
  // The unguarded joiner is enough, because Concurrent::InspectTo already holds the cycle guard
  // for this container.
  AppendJoined(snapshot, out, '[', ']');
}

void ConcurrentTraits<Queue>::Snapshot(const Queue& q, std::vector<Value>& out) {
  out = q.Elements();
}
void ConcurrentTraits<Queue>::Print(std::span<const Value> snapshot, std::string& out) {
  AppendJoined(snapshot, out, '[', ']');
}

void ConcurrentTraits<Set>::Snapshot(const Set& s, std::vector<Value>& out) { out = s.Elements(); }
void ConcurrentTraits<Set>::Print(std::span<const Value> snapshot, std::string& out) {
  AppendJoined(snapshot, out, '{', '}');
}

void ConcurrentTraits<Map>::Snapshot(const Map& m, std::vector<Value>& out) {
  // Two slots per entry, matching the key, value, key, value layout that Print walks in steps of
  // two.
  out.reserve(static_cast<size_t>(m.Size()) * 2);
  m.forEach([&](const Value& k, const Value& v) {
    out.push_back(k);
    out.push_back(v);
  });
}
void ConcurrentTraits<Map>::Print(std::span<const Value> snapshot, std::string& out) {
  out += '{';
  // Testing i + 1 keeps both halves of a pair in range and lets an empty snapshot print "{}". Four
  // values k1, v1, k2, v2 give i = 0 and 2, printed as "{k1: v1, k2: v2}".
  for (size_t i = 0; i + 1 < snapshot.size(); i += 2) {
    if (i) out += ", ";
    snapshot[i].InspectTo(out);
    out += ": ";
    snapshot[i + 1].InspectTo(out);
  }
  out += '}';
}

}  // namespace morvith::value::containers
