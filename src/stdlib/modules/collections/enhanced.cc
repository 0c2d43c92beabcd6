// Enhanced array and enhanced map: the array and map engines behind method tables.
#include "stdlib/modules/collections/frame.h"
#include "stdlib/modules/collections/results.h"
#include "value/collection.h"

namespace morvith::stdlib::collections {

using value::Array;
using value::EnhancedArray;
using value::EnhancedMap;
using value::MakeRef;
using value::Map;
using value::NullValue;

namespace {

Value stringValue(const value::Object& o) { return value::MakeString(o.Inspect()); }

void installArray(Builder& b) {
  b.CapacityConstructor(
      "new_array", "Creates and returns a new enhanced array with optional capacity", 0,
      Array::kMaxRoom, [](int64_t capacity) {
        return Value(MakeRef<EnhancedArray>(Array::NewArrayWithCapacity(capacity)));
      });

  b.Methods<EnhancedArray>("ENHANCED_ARRAY", "EnhancedArray")
      .ReserveMethod()
      .Method("shrink", "receiver",
              [](const Value& self, Array& a, Args) -> Value {
                a.Shrink();
                return self;
              })
      .Method("insert_at", "receiver, index, value",
              [](const Value& self, Array& a, Args args) -> Value {
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("index"));
                Value r = a.InsertAt(args[1].asInteger(), args[2]);
                return r.isError() ? r : self;
              })
      .Method("remove_at", "receiver, index",
              [](const Value&, Array& a, Args args) -> Value {
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("index"));
                return a.RemoveAt(args[1].asInteger());
              })
      .Method("index_of", "receiver, value",
              [](const Value&, Array& a, Args args) { return IntegerResult(a.IndexOf(args[1])); })
      .Method(
          "last_index_of", "receiver, value",
          [](const Value&, Array& a, Args args) { return IntegerResult(a.LastIndexOf(args[1])); })
      .Method("reverse", "receiver",
              [](const Value& self, Array& a, Args) -> Value {
                a.Reverse();
                return self;
              })
      .Method("size", "receiver",
              [](const Value&, Array& a, Args) { return IntegerResult(a.Size()); })
      .Method("is_empty", "receiver",
              [](const Value&, Array& a, Args) { return BooleanResult(a.IsEmpty()); })
      .Method("clear", "receiver",
              [](const Value& self, Array& a, Args) -> Value {
                a.Clear();
                return self;
              })
      .Method("to_array", "receiver",
              [](const Value&, Array& a, Args) { return Value(a.ToArray()); })
      .Method("inspect", "receiver", [](const Value&, Array& a, Args) { return stringValue(a); })
      .Method("insert_all_at", "receiver, index, array",
              [](const Value&, Array& a, Args args) -> Value {
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("index"));
                const Array* other = args[2].as<Array>();
                if (!other) return RuntimeError(RequiresArray("insert_all_at"));
                return a.InsertAllAt(args[1].asInteger(), other);
              })
      .Method("remove_range", "receiver, start, end",
              [](const Value&, Array& a, Args args) -> Value {
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("start"));
                if (!args[2].isInteger()) return RuntimeError(MustBeInteger("end"));
                return a.RemoveRange(args[1].asInteger(), args[2].asInteger());
              })
      .Method("add_all", "receiver, array",
              [](const Value& self, Array& a, Args args) -> Value {
                const Array* other = args[1].as<Array>();
                if (!other) return RuntimeError(RequiresArray("add_all"));
                a.AddAll(other);
                return self;
              })
      .Method("contains_all", "receiver, array", [](const Value&, Array& a, Args args) -> Value {
        const Array* other = args[1].as<Array>();
        if (!other) return RuntimeError(RequiresArray("contains_all"));
        return BooleanResult(a.ContainsAll(other));
      });
}

void installMap(Builder& b) {
  b.CapacityConstructor("new_map", "Creates and returns a new enhanced map with optional capacity",
                        16, Map::kMaxRoom, [](int64_t capacity) {
                          return Value(MakeRef<EnhancedMap>(Map::NewMapWithCapacity(capacity)));
                        });

  b.Methods<EnhancedMap>("ENHANCED_MAP", "EnhancedMap")
      .ReserveMethod()
      .Method("set", "receiver, key, value",
              [](const Value& self, Map& m, Args args) -> Value {
                Value r = m.Set(args[1], args[2]);
                return r.isError() ? r : self;
              })
      .Method("get", "receiver, key",
              [](const Value&, Map& m, Args args) { return m.Get(args[1]); })
      .Method("contains_key", "receiver, key",
              [](const Value&, Map& m, Args args) { return BooleanResult(m.ContainsKey(args[1])); })
      .Method(
          "contains_value", "receiver, value",
          [](const Value&, Map& m, Args args) { return BooleanResult(m.ContainsValue(args[1])); })
      .Method("keys", "receiver", [](const Value&, Map& m, Args) { return Value(m.Keys()); })
      .Method("values", "receiver", [](const Value&, Map& m, Args) { return Value(m.Values()); })
      .Method("entries", "receiver", [](const Value&, Map& m, Args) { return Value(m.Entries()); })
      .Method("remove", "receiver, key",
              [](const Value&, Map& m, Args args) { return m.Remove(args[1]); })
      .MethodWithOther("merge", "receiver, other_map",
                       [](const Value& self, Map& m, Map& other) -> Value {
                         m.Merge(other);
                         return self;
                       })
      .Method("size", "receiver",
              [](const Value&, Map& m, Args) { return IntegerResult(m.Size()); })
      .Method("is_empty", "receiver",
              [](const Value&, Map& m, Args) { return BooleanResult(m.IsEmpty()); })
      .Method("clear", "receiver",
              [](const Value& self, Map& m, Args) -> Value {
                m.Clear();
                return self;
              })
      .Method("inspect", "receiver", [](const Value&, Map& m, Args) { return stringValue(m); });
}

}  // namespace

void InstallEnhanced(Builder& builder) {
  installArray(builder);
  installMap(builder);
}

}  // namespace morvith::stdlib::collections
