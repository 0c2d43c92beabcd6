// Set: constructor and method table.
#include "stdlib/modules/collections/frame.h"
#include "stdlib/modules/collections/results.h"
#include "value/containers/wrappers.h"
#include "value/snapshot.h"

namespace morvith::stdlib::collections {

namespace engines = value::containers;
using value::MakeRef;

namespace {

using E = engines::Set;

// Exposes the set engine to scripts as one constructor and one method table. Each method lambda
// gets the engine and the arguments, where args[0] is the receiver, so the first real argument is
// args[1]. Operations that build a new set pass the engine's result through wrap, which moves the
// reference into a fresh value::Set. Yes/no answers become Booleans, and the bulk add and remove
// return a BulkResult.
Value wrap(value::Ref<E> engine) { return Value(MakeRef<value::Set>(std::move(engine))); }

}  // namespace

void InstallSet(Builder& b) {
  // The lambda passes the capacity on as it receives it; the limit E::kMaxCapacity is handed to
  // the builder and not tested here.
  b.CapacityConstructor("new_set", "Creates and returns a new empty set with optional capacity", 16,
                        E::kMaxCapacity,
                        [](int64_t capacity) { return wrap(E::NewSetWithCapacity(capacity)); });

  // MethodWithOther lambdas receive the second set's engine directly, so they need no type test.
  // The array methods use plain Method and must cast args[1] themselves.
  b.Methods<value::Set>("SET", "Set")
      .Method("add", "receiver, value",
              [](const Value&, E& s, Args args) { return BooleanResult(s.Add(args[1])); })
      .Method("remove", "receiver, value",
              [](const Value&, E& s, Args args) { return BooleanResult(s.Remove(args[1])); })
      .Method("contains", "receiver, value",
              [](const Value&, E& s, Args args) { return BooleanResult(s.Contains(args[1])); })
      .MethodWithOther("union", "receiver, other_set",
                       [](const Value&, E& s, E& other) { return wrap(s.Union(other)); })
      .MethodWithOther("intersection", "receiver, other_set",
                       [](const Value&, E& s, E& other) { return wrap(s.Intersection(other)); })
      .MethodWithOther("difference", "receiver, other_set",
                       [](const Value&, E& s, E& other) { return wrap(s.Difference(other)); })
      .MethodWithOther(
          "is_subset", "receiver, other_set",
          [](const Value&, E& s, E& other) { return BooleanResult(s.IsSubset(other)); })
      .MethodWithOther(
          "is_superset", "receiver, other_set",
          [](const Value&, E& s, E& other) { return BooleanResult(s.IsSuperset(other)); })
      .BasicMethods()
      .Method("add_all", "receiver, array",
              [](const Value&, E& s, Args args) -> Value {
                const value::Array* a = args[1].as<value::Array>();
                // The cast gives null for any other type, so this return has to stay ahead of the
                // *a below.
                if (!a) return RuntimeError(RequiresArray("add_all"));
                // Inside the lambda, read only items, the array WithStableArray supplies for the
                // call; going back to *a would bypass it.
                return value::WithStableArray(*a, [&](const value::Array& items) {
                  return Value(MakeRef<value::BulkResult>(s.AddAll(items)));
                });
              })
      .Method("remove_all", "receiver, array",
              [](const Value&, E& s, Args args) -> Value {
                const value::Array* a = args[1].as<value::Array>();
                if (!a) return RuntimeError(RequiresArray("remove_all"));
                return value::WithStableArray(*a, [&](const value::Array& items) {
                  return Value(MakeRef<value::BulkResult>(s.RemoveAll(items)));
                });
              })
      .Method("contains_all", "receiver, array", [](const Value&, E& s, Args args) -> Value {
        const value::Array* a = args[1].as<value::Array>();
        if (!a) return RuntimeError(RequiresArray("contains_all"));
        // WithStableArray returns what its lambda returns, here a plain bool, so the Boolean is
        // built outside the call.
        return BooleanResult(value::WithStableArray(
            *a, [&](const value::Array& items) { return s.ContainsAll(items); }));
      });
}

}  // namespace morvith::stdlib::collections
