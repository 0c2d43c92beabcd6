// Enhanced array and enhanced map: the array and map engines behind method tables.
#include "stdlib/modules/collections/frame.h"
#include "stdlib/modules/collections/results.h"
#include "value/collection.h"
#include "value/concurrency.h"
#include "value/snapshot.h"

namespace morvith::stdlib::collections {

using value::Array;
using value::EnhancedArray;
using value::EnhancedMap;
using value::MakeRef;
using value::Map;
using value::NullValue;

namespace {

// Installs two script-facing wrappers, the enhanced array and the enhanced map, each as a
// constructor plus a table of small lambdas around one engine. The adapter checks the argument
// count and the receiver first, so a body gets a live engine and finds the script's own arguments
// from args[1] on. A body tests argument types, then reaches the engine through a locking helper
// or a stable copy. It answers with the engine's result, an Error, or the receiver itself so that
// calls can be chained.
Value stringValue(const value::Object& o) { return value::MakeString(o.Inspect()); }

// The engines are plain arrays and maps, and a wrapper may be shared between tasks: every method
// reads or changes its engine under the engine's task lock (value/concurrency.h). Searches that
// print or compare elements, and arrays or maps handed in by the script, use copies taken under
// the lock once tasks run (value/snapshot.h), so no lock is held while values are printed and
// no two locks are held at once.

// Runs `change` on the array under its write lock.
template <class F>
auto writeArray(Array& a, F change) {
  // The guard needs a name: an unnamed temporary would be destroyed at the end of this statement,
  // and `change` would run unlocked. The plain `auto` return type also matters, since it drops
  // references: the caller gets a value and not a reference into the array that outlives the lock.
  value::WriteAccess access(a);
  return change(a);
}

// None of the lambdas below captures the builder or a local of this function, so the installed
// functions work from their arguments alone and stay valid after it returns.
void installArray(Builder& b) {
  // With no argument the capacity is 0. One above Array::kMaxRoom is answered with an Error by
  // CapacityArg before the lambda runs, so the lambda needs no upper check of its own.
  b.CapacityConstructor(
      "new_array", "Creates and returns a new enhanced array with optional capacity", 0,
      Array::kMaxRoom, [](int64_t capacity) {
        return Value(MakeRef<EnhancedArray>(Array::NewArrayWithCapacity(capacity)));
      });

  b.Methods<EnhancedArray>("ENHANCED_ARRAY", "EnhancedArray")
      .ReserveMethod()
      .Method("shrink", "receiver",
              [](const Value& self, Array& a, Args) -> Value {
                writeArray(a, [](Array& e) { e.Shrink(); });
                return self;
              })
      .Method("insert_at", "receiver, index, value",
              [](const Value& self, Array& a, Args args) -> Value {
                // The parameter string fixes the count: "receiver, index, value" means three
                // arguments, so inserting 9 at index 2 arrives as args[1] = 2 and args[2] = 9. The
                // type is tested before asInteger and before the lock is taken; judging the index
                // against the array is left to InsertAt, which sees the length under the lock.
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("index"));
                Value r = writeArray(
                    a, [&](Array& e) { return e.InsertAt(args[1].asInteger(), args[2]); });
                // Only an Error from the engine is passed on; any other result is replaced by the
                // receiver.
                return r.isError() ? r : self;
              })
      .Method("remove_at", "receiver, index",
              [](const Value&, Array& a, Args args) -> Value {
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("index"));
                // Unlike insert_at, the engine's answer goes back unchanged, whether it is an
                // Error or not.
                return writeArray(a, [&](Array& e) { return e.RemoveAt(args[1].asInteger()); });
              })
      .Method("index_of", "receiver, value",
              [](const Value&, Array& a, Args args) {
                // The index describes the array as it was during the search. Once tasks run,
                // another task may shift elements before the script uses it.
                return IntegerResult(
                    value::WithStableArray(a, [&](const Array& e) { return e.IndexOf(args[1]); }));
              })
      .Method("last_index_of", "receiver, value",
              [](const Value&, Array& a, Args args) {
                return IntegerResult(value::WithStableArray(
                    a, [&](const Array& e) { return e.LastIndexOf(args[1]); }));
              })
      .Method("reverse", "receiver",
              [](const Value& self, Array& a, Args) -> Value {
                writeArray(a, [](Array& e) { e.Reverse(); });
                return self;
              })
      .Method("size", "receiver",
              [](const Value&, Array& a, Args) { return IntegerResult(value::SizeOf(a)); })
      .Method("is_empty", "receiver",
              [](const Value&, Array& a, Args) { return BooleanResult(value::SizeOf(a) == 0); })
      .Method("clear", "receiver",
              [](const Value& self, Array& a, Args) -> Value {
                writeArray(a, [](Array& e) { e.Clear(); });
                return self;
              })
      .Method("to_array", "receiver",
              [](const Value&, Array& a, Args) { return Value(value::SnapshotArray(a)); })
      .Method("inspect", "receiver", [](const Value&, Array& a, Args) { return stringValue(a); })
      .Method("insert_all_at", "receiver, index, array",
              [](const Value&, Array& a, Args args) -> Value {
                // Arguments are checked from left to right, so a call with both a bad index and a
                // bad array reports the index.
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("index"));
                const Array* other = args[2].as<Array>();
                if (!other) return RuntimeError(RequiresArray("insert_all_at"));
                // The incoming array is made stable first and the write lock is taken inside. With
                // the nesting reversed, two tasks inserting each other's arrays could each hold
                // one write lock while waiting for the other.
                return value::WithStableArray(*other, [&](const Array& incoming) {
                  return writeArray(
                      a, [&](Array& e) { return e.InsertAllAt(args[1].asInteger(), &incoming); });
                });
              })
      .Method("remove_range", "receiver, start, end",
              [](const Value&, Array& a, Args args) -> Value {
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("start"));
                if (!args[2].isInteger()) return RuntimeError(MustBeInteger("end"));
                // Both bounds go to the engine in one locked call, so they are judged against the
                // same length that the removal works on.
                return writeArray(a, [&](Array& e) {
                  return e.RemoveRange(args[1].asInteger(), args[2].asInteger());
                });
              })
      .Method("add_all", "receiver, array",
              [](const Value& self, Array& a, Args args) -> Value {
                const Array* other = args[1].as<Array>();
                if (!other) return RuntimeError(RequiresArray("add_all"));
                // Same nesting as insert_all_at. Nothing is read back from AddAll, so past the
                // type check the answer is the receiver.
                value::WithStableArray(*other, [&](const Array& incoming) {
                  writeArray(a, [&](Array& e) { e.AddAll(&incoming); });
                });
                return self;
              })
      .Method("contains_all", "receiver, array", [](const Value&, Array& a, Args args) -> Value {
        const Array* other = args[1].as<Array>();
        if (!other) return RuntimeError(RequiresArray("contains_all"));
        // The two stable views are taken one after the other, so with tasks running the answer may
        // compare the arrays as they stood at slightly different moments.
        return BooleanResult(value::WithStableArray(a, [&](const Array& e) {
          return value::WithStableArray(
              *other, [&](const Array& wanted) { return e.ContainsAll(&wanted); });
        }));
      });
}

// Runs `change` on the map under its write lock.
template <class F>
auto writeMap(Map& m, F change) {
  value::WriteAccess access(m);
  return change(m);
}

// Runs `read` on the map under its read lock; `read` must only look up or copy values out.
template <class F>
auto readMap(const Map& m, F read) {
  // The result leaves by value here too, so nothing returned refers into the map after the lock is
  // released.
  value::ReadAccess access(m);
  return read(m);
}

void installMap(Builder& b) {
  // The default capacity is 16 here, not 0 as for the array: new_map without an argument builds
  // with 16, with 100 it builds with 100.
  b.CapacityConstructor("new_map", "Creates and returns a new enhanced map with optional capacity",
                        16, Map::kMaxRoom, [](int64_t capacity) {
                          return Value(MakeRef<EnhancedMap>(Map::NewMapWithCapacity(capacity)));
                        });

  b.Methods<EnhancedMap>("ENHANCED_MAP", "EnhancedMap")
      .ReserveMethod()
      .Method("set", "receiver, key, value",
              [](const Value& self, Map& m, Args args) -> Value {
                // Set may refuse with an Error, which must reach the script; otherwise its result
                // gives way to the receiver.
                Value r = writeMap(m, [&](Map& e) { return e.Set(args[1], args[2]); });
                return r.isError() ? r : self;
              })
      .Method("get", "receiver, key",
              [](const Value&, Map& m, Args args) {
                return readMap(m, [&](const Map& e) { return e.Get(args[1]); });
              })
      .Method(
          "contains_key", "receiver, key",
          [](const Value&, Map& m, Args args) {
            return BooleanResult(readMap(m, [&](const Map& e) { return e.ContainsKey(args[1]); }));
          })
      .Method("contains_value", "receiver, value",
              [](const Value&, Map& m, Args args) {
                // A key lookup can run under the read lock, but this search compares stored
                // values, so it goes through a stable map instead.
                return BooleanResult(value::WithStableMap(
                    m, [&](const Map& e) { return e.ContainsValue(args[1]); }));
              })
      .Method("keys", "receiver",
              [](const Value&, Map& m, Args) {
                return Value(readMap(m, [](const Map& e) { return e.Keys(); }));
              })
      .Method("values", "receiver",
              [](const Value&, Map& m, Args) {
                return Value(readMap(m, [](const Map& e) { return e.Values(); }));
              })
      .Method("entries", "receiver",
              [](const Value&, Map& m, Args) {
                // Keys and values are gathered under one lock, so the pairs belong together.
                // Separate calls to keys and values can straddle another task's write and no
                // longer match.
                return Value(readMap(m, [](const Map& e) { return e.Entries(); }));
              })
      .Method("remove", "receiver, key",
              [](const Value&, Map& m, Args args) {
                return writeMap(m, [&](Map& e) { return e.Remove(args[1]); });
              })
      .MethodWithOther("merge", "receiver, other_map",
                       [](const Value& self, Map& m, Map& other) -> Value {
                         // Engine addresses are compared, so merging a map into itself is caught
                         // here. It takes the one write lock once and passes the map as both
                         // target and source, which Merge must accept.
                         if (&other == &m) {
                           writeMap(m, [](Map& e) { e.Merge(e); });
                           return self;
                         }
                         // MethodWithOther has already proved that `other` is an enhanced map with
                         // an engine. The source is made stable before the target is locked, for
                         // the same reason as in insert_all_at.
                         value::WithStableMap(other, [&](const Map& incoming) {
                           writeMap(m, [&](Map& e) { e.Merge(incoming); });
                         });
                         return self;
                       })
      .Method("size", "receiver",
              [](const Value&, Map& m, Args) { return IntegerResult(value::SizeOf(m)); })
      .Method("is_empty", "receiver",
              [](const Value&, Map& m, Args) { return BooleanResult(value::SizeOf(m) == 0); })
      .Method("clear", "receiver",
              [](const Value& self, Map& m, Args) -> Value {
                writeMap(m, [](Map& e) { e.Clear(); });
                return self;
              })
      .Method("inspect", "receiver", [](const Value&, Map& m, Args) { return stringValue(m); });
}

}  // namespace

// Both installers write through the same builder, each adding its own constructor and table;
// neither depends on the other having run.
void InstallEnhanced(Builder& builder) {
  installArray(builder);
  installMap(builder);
}

}  // namespace morvith::stdlib::collections
