// The lock-guarded stack, queue, set and map: constructors and method tables. Argument checks
// run before any lock is taken; each engine call locks for itself.
#include "stdlib/modules/collections/frame.h"
#include "stdlib/modules/collections/results.h"
#include "value/containers/wrappers.h"
#include "value/snapshot.h"

namespace morvith::stdlib::collections {

namespace engines = value::containers;
using value::Array;
using value::MakeRef;

namespace {

using CS = engines::ConcurrentStack;
using CQ = engines::ConcurrentQueue;
using CSet = engines::ConcurrentSet;
using CM = engines::ConcurrentMap;

// A script's array argument, copied under its task lock before the container's own lock is
// taken: one lock at a time.
std::vector<Value> items(const Array& a) { return value::SnapshotElements(a); }

// The common read-only and clearing methods of a guarded stack or queue.
template <class W, class Table>
void addSequenceCommon(Table& t) {
  using C = typename W::EngineType;
  using E = typename C::Engine;
  // Serves the stack and the queue alike; what "peek" looks at is decided by the engine E. The
  // lambdas given to Read take the engine as const, so a method that changes it has to use Write.
  t.Method("peek", "receiver",
           [](const Value&, C& c, Args) { return c.Read([](const E& e) { return e.Peek(); }); })
      .Method("is_empty", "receiver",
              [](const Value&, C& c, Args) {
                // Only the plain bool leaves the lock, and the script value is made from it
                // afterwards. It describes a past moment: another task may fill or empty the
                // container before the script acts on it.
                return BooleanResult(c.Read([](const E& e) { return e.IsEmpty(); }));
              })
      .Method("size", "receiver",
              [](const Value&, C& c, Args) {
                return IntegerResult(c.Read([](const E& e) { return e.Size(); }));
              })
      .Method("clear", "receiver",
              [](const Value& self, C& c, Args) -> Value {
                // Answering the receiver lets a script chain further calls.
                c.Write([](E& e) { e.Clear(); });
                return self;
              })
      .Method("to_array", "receiver",
              [](const Value&, C& c, Args) {
                // The whole array is built inside one Read, so it shows the container at a single
                // moment.
                return Value(c.Read([](const E& e) { return e.ToArray(); }));
              })
      .Method("reserve", "receiver, capacity",
              [](const Value& self, C& c, Args args) -> Value {
                // args[0] is the receiver, so the first argument written by the script is args[1].
                // The same holds in every table here.
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("capacity"));
                int64_t n = args[1].asInteger();
                // Reserve answers None or an error value; it is carried out through Write and
                // looked at once the lock is released.
                Value err = c.Write([n](E& e) { return e.Reserve(n); });
                return err.isNull() ? self : err;
              })
      .Method("inspect", "receiver", [](const Value&, C& c, Args) { return PrintedForm(c); });
}

void installStack(Builder& b) {
  // Without an argument the capacity is 16, and a request above the engine's maximum is refused
  // before this lambda runs.
  b.CapacityConstructor(
      "new_concurrent_stack", "Creates and returns a new thread-safe stack with optional capacity",
      16, engines::Stack::kMaxCapacity, [](int64_t capacity) {
        // Two layers: the guarded engine, and around it the object that scripts hold and whose
        // type the method table belongs to.
        return Value(
            MakeRef<value::ConcurrentStack>(engines::NewConcurrentStackWithCapacity(capacity)));
      });
  auto t = b.Methods<value::ConcurrentStack>("CONCURRENT_STACK", "ConcurrentStack");
  t.Method("push", "receiver, value",
           [](const Value& self, CS& c, Args args) -> Value {
             // The lambda borrows `args` by reference, which is sound because Write runs it before
             // returning.
             c.Write([&](engines::Stack& e) { e.Push(args[1]); });
             return self;
           })
      .Method("pop", "receiver",
              [](const Value&, CS& c, Args) {
                // Looking for an element and removing it happen in one Write, so two tasks cannot
                // pop the same one. A script that calls is_empty and then pop takes two separate
                // locks, and the answer may be out of date between them.
                return c.Write([](engines::Stack& e) { return e.Pop(); });
              })
      .Method("push_batch", "receiver, array",
              [](const Value& self, CS& c, Args args) -> Value {
                const Array* a = args[1].as<Array>();
                if (!a) return RuntimeError(RequiresArray("push_batch"));
                // The copy is complete before PushBatch is entered. Changes made to the script's
                // array afterwards do not reach the stack, and pushing never waits on the array's
                // lock while holding its own.
                engines::PushBatch(c, items(*a));
                return self;
              })
      .Method("pop_batch", "receiver, count", [](const Value&, CS& c, Args args) -> Value {
        if (!args[1].isInteger()) return RuntimeError(MustBeInteger("count"));
        // The count is passed on as given, without a range check here.
        return Value(engines::PopBatch(c, args[1].asInteger()));
      });
  // Adds the shared methods to the same table, after the stack's own.
  addSequenceCommon<value::ConcurrentStack>(t);
}

void installQueue(Builder& b) {
  b.CapacityConstructor(
      "new_concurrent_queue", "Creates and returns a new thread-safe queue with optional capacity",
      16, engines::Queue::kMaxCapacity, [](int64_t capacity) {
        return Value(
            MakeRef<value::ConcurrentQueue>(engines::NewConcurrentQueueWithCapacity(capacity)));
      });
  auto t = b.Methods<value::ConcurrentQueue>("CONCURRENT_QUEUE", "ConcurrentQueue");
  // Has the shape of the stack's table, with enqueue and dequeue in place of push and pop; the
  // shared methods follow at the end.
  t.Method("enqueue", "receiver, value",
           [](const Value& self, CQ& c, Args args) -> Value {
             c.Write([&](engines::Queue& e) { e.Enqueue(args[1]); });
             return self;
           })
      .Method("dequeue", "receiver",
              [](const Value&, CQ& c, Args) {
                // Finding and removing the element is one step under the write lock, as with pop.
                return c.Write([](engines::Queue& e) { return e.Dequeue(); });
              })
      .Method("enqueue_batch", "receiver, array",
              [](const Value& self, CQ& c, Args args) -> Value {
                const Array* a = args[1].as<Array>();
                if (!a) return RuntimeError(RequiresArray("enqueue_batch"));
                // Copies the array first, for the same reason as push_batch.
                engines::EnqueueBatch(c, items(*a));
                return self;
              })
      .Method("dequeue_batch", "receiver, count", [](const Value&, CQ& c, Args args) -> Value {
        if (!args[1].isInteger()) return RuntimeError(MustBeInteger("count"));
        return Value(engines::DequeueBatch(c, args[1].asInteger()));
      });
  addSequenceCommon<value::ConcurrentQueue>(t);
}

// The set operations of the engine return a bare guarded set; this puts it into the object scripts
// can hold. The constructor uses it too, so made and computed sets are of the same type.
Value wrap(value::Ref<CSet> s) { return Value(MakeRef<value::ConcurrentSet>(std::move(s))); }

void installSet(Builder& b) {
  using E = engines::Set;
  b.CapacityConstructor(
      "new_concurrent_set", "Creates and returns a new thread-safe set with optional capacity", 16,
      E::kMaxCapacity,
      [](int64_t capacity) { return wrap(engines::NewConcurrentSetWithCapacity(capacity)); });
  b.Methods<value::ConcurrentSet>("CONCURRENT_SET", "ConcurrentSet")
      .Method("add", "receiver, value",
              [](const Value&, CSet& c, Args args) {
                // Answers the engine's boolean and not the receiver, so add calls cannot be
                // chained the way push calls can. The decision and the change share one Write.
                return BooleanResult(c.Write([&](E& e) { return e.Add(args[1]); }));
              })
      .Method("remove", "receiver, value",
              [](const Value&, CSet& c, Args args) {
                return BooleanResult(c.Write([&](E& e) { return e.Remove(args[1]); }));
              })
      .Method("contains", "receiver, value",
              [](const Value&, CSet& c, Args args) {
                // Needs only Read, since a lookup does not change the set.
                return BooleanResult(c.Read([&](const E& e) { return e.Contains(args[1]); }));
              })
      .MethodWithOther(
          "union", "receiver, other_set",
          [](const Value&, CSet& c, CSet& other) { return wrap(engines::Union(c, other)); })
      .MethodWithOther(
          "intersection", "receiver, other_set",
          [](const Value&, CSet& c, CSet& other) { return wrap(engines::Intersection(c, other)); })
      .MethodWithOther(
          "difference", "receiver, other_set",
          [](const Value&, CSet& c, CSet& other) { return wrap(engines::Difference(c, other)); })
      .MethodWithOther("is_subset", "receiver, other_set",
                       [](const Value&, CSet& c, CSet& other) {
                         // Both sets go to the engine together instead of nesting one Read inside
                         // another here, which leaves the handling of the two locks in one place.
                         return BooleanResult(engines::IsSubset(c, other));
                       })
      .MethodWithOther("is_superset", "receiver, other_set",
                       [](const Value&, CSet& c, CSet& other) {
                         // A set contains another exactly when the other is its subset, so the
                         // operands are swapped: for {1, 2, 3} and {1, 2} the question becomes
                         // whether {1, 2} is a subset of {1, 2, 3}.
                         return BooleanResult(engines::IsSubset(other, c));
                       })
      .Method("is_empty", "receiver",
              [](const Value&, CSet& c, Args) {
                return BooleanResult(c.Read([](const E& e) { return e.IsEmpty(); }));
              })
      .Method("size", "receiver",
              [](const Value&, CSet& c, Args) {
                return IntegerResult(c.Read([](const E& e) { return e.Size(); }));
              })
      .Method("clear", "receiver",
              [](const Value& self, CSet& c, Args) -> Value {
                c.Write([](E& e) { e.Clear(); });
                return self;
              })
      .Method("to_array", "receiver",
              [](const Value&, CSet& c, Args) {
                return Value(c.Read([](const E& e) { return e.ToArray(); }));
              })
      .Method("inspect", "receiver", [](const Value&, CSet& c, Args) { return PrintedForm(c); })
      .Method("add_batch", "receiver, array",
              [](const Value&, CSet& c, Args args) -> Value {
                const Array* a = args[1].as<Array>();
                if (!a) return RuntimeError(RequiresArray("add_batch"));
                // Answers an integer from the engine, where push_batch and enqueue_batch answer
                // the receiver.
                return IntegerResult(engines::AddBatch(c, items(*a)));
              })
      .Method("remove_batch", "receiver, array",
              [](const Value&, CSet& c, Args args) -> Value {
                const Array* a = args[1].as<Array>();
                if (!a) return RuntimeError(RequiresArray("remove_batch"));
                return IntegerResult(engines::RemoveBatch(c, items(*a)));
              })
      .Method("contains_batch", "receiver, array", [](const Value&, CSet& c, Args args) -> Value {
        const Array* a = args[1].as<Array>();
        if (!a) return RuntimeError(RequiresArray("contains_batch"));
        // The array is copied before the set is consulted, so the values looked up stay fixed
        // during the call.
        return Value(engines::ContainsBatch(c, items(*a)));
      });
}

void installMap(Builder& b) {
  using M = value::Map;
  b.CapacityConstructor(
      "new_concurrent_map", "Creates and returns a new thread-safe map with optional capacity", 16,
      M::kMaxRoom, [](int64_t capacity) {
        // As with the stack, the guarded map is wrapped in the object that scripts hold.
        return Value(
            MakeRef<value::ConcurrentMap>(engines::NewConcurrentMapWithCapacity(capacity)));
      });
  b.Methods<value::ConcurrentMap>("CONCURRENT_MAP", "ConcurrentMap")
      .Method("set", "receiver, key, value",
              [](const Value& self, CM& c, Args args) -> Value {
                // Set may refuse the entry and answer an error, which is passed on. Any other
                // answer is dropped in favour of the receiver, so calls can be chained.
                Value r = c.Write([&](M& m) { return m.Set(args[1], args[2]); });
                return r.isError() ? r : self;
              })
      .Method("get", "receiver, key",
              [](const Value&, CM& c, Args args) {
                // The map's own answer is passed through unchanged, also for a missing key. Asking
                // contains_key first and then get takes two locks, and the key may be gone in
                // between.
                return c.Read([&](const M& m) { return m.Get(args[1]); });
              })
      .Method("contains_key", "receiver, key",
              [](const Value&, CM& c, Args args) {
                return BooleanResult(c.Read([&](const M& m) { return m.ContainsKey(args[1]); }));
              })
      .Method("contains_value", "receiver, value",
              [](const Value&, CM& c, Args args) {
                // Handled by the engine's function for the guarded map, not by a Read written
                // here.
                return BooleanResult(engines::ContainsValue(c, args[1]));
              })
      .Method("keys", "receiver",
              [](const Value&, CM& c, Args) {
                // keys and values called one after the other take separate locks, so their results
                // need not match when another task writes in between. entries collects both in a
                // single Read.
                return Value(c.Read([](const M& m) { return m.Keys(); }));
              })
      .Method("values", "receiver",
              [](const Value&, CM& c, Args) {
                return Value(c.Read([](const M& m) { return m.Values(); }));
              })
      .Method("entries", "receiver",
              [](const Value&, CM& c, Args) {
                return Value(c.Read([](const M& m) { return m.Entries(); }));
              })
      .Method("remove", "receiver, key",
              [](const Value&, CM& c, Args args) {
                // Passes on what the map answers, read and removed under one Write.
                return c.Write([&](M& m) { return m.Remove(args[1]); });
              })
      .MethodWithOther("merge", "receiver, other_map",
                       [](const Value& self, CM& c, CM& other) -> Value {
                         // Changes the receiver and answers it, unlike the union of two sets,
                         // which answers a new set.
                         engines::Merge(c, other);
                         return self;
                       })
      .Method("size", "receiver",
              [](const Value&, CM& c, Args) {
                return IntegerResult(c.Read([](const M& m) { return m.Size(); }));
              })
      .Method("is_empty", "receiver",
              [](const Value&, CM& c, Args) {
                return BooleanResult(c.Read([](const M& m) { return m.IsEmpty(); }));
              })
      .Method("clear", "receiver",
              [](const Value& self, CM& c, Args) -> Value {
                c.Write([](M& m) { m.Clear(); });
                return self;
              })
      .Method("reserve", "receiver, capacity",
              [](const Value& self, CM& c, Args args) -> Value {
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("capacity"));
                int64_t n = args[1].asInteger();
                // None means the room was reserved, and the receiver is answered; otherwise the
                // error goes to the script.
                Value err = c.Write([n](M& m) { return m.Reserve(n); });
                return err.isNull() ? self : err;
              })
      .Method("inspect", "receiver", [](const Value&, CM& c, Args) { return PrintedForm(c); })
      .Method("get_batch", "receiver, keys_array",
              [](const Value&, CM& c, Args args) -> Value {
                const Array* a = args[1].as<Array>();
                if (!a) return RuntimeError(RequiresArray("get_batch"));
                // The keys are copied out of the script's array first, then looked up in one
                // engine call instead of one method call per key.
                return Value(engines::GetBatch(c, items(*a)));
              })
      .Method("remove_batch", "receiver, keys_array",
              [](const Value&, CM& c, Args args) -> Value {
                const Array* a = args[1].as<Array>();
                if (!a) return RuntimeError(RequiresArray("remove_batch"));
                // Answers a value built by the engine, while the set's method of the same name
                // answers an integer.
                return Value(engines::RemoveBatch(c, items(*a)));
              })
      .Method("contains_keys_batch", "receiver, keys_array",
              [](const Value&, CM& c, Args args) -> Value {
                const Array* a = args[1].as<Array>();
                if (!a) return RuntimeError(RequiresArray("contains_keys_batch"));
                return Value(engines::ContainsKeysBatch(c, items(*a)));
              });
}

}  // namespace

// The four steps do not depend on each other's order, as each adds its own constructor and fills
// its own table. Registration must happen only once, which CollectionsModule sees to with its
// once-flag.
void InstallConcurrent(Builder& builder) {
  installStack(builder);
  installQueue(builder);
  installSet(builder);
  installMap(builder);
}

}  // namespace morvith::stdlib::collections
