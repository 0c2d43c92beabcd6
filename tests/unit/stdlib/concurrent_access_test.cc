// Library functions walking arrays, maps and structs that another task thread changes at the
// same time. Run under the thread sanitizer this must report nothing; in any build it must not
// crash and every answer must be a whole, well-formed value.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "stdlib/registry.h"
#include "value/concurrency.h"
#include "value/method_table.h"
#include "value/value.h"

namespace morvith::stdlib {
namespace {

using value::Value;

Value S(std::string_view s) { return value::MakeString(s); }
Value I(int64_t i) { return Value::Integer(i); }

Value call(std::string_view module, std::string_view fn, std::vector<Value> args) {
  const value::Module* m = FindModule(module);
  const value::BuiltinFunction* f = m ? m->Functions().Find(fn) : nullptr;
  EXPECT_NE(f, nullptr) << module << "." << fn;
  return f ? f->Call(args) : Value();
}

Value method(const Value& receiver, std::string_view name, std::vector<Value> args = {}) {
  const value::BuiltinFunction* f = value::FindMethod(receiver, name);
  EXPECT_NE(f, nullptr) << name;
  args.insert(args.begin(), receiver);
  return f ? f->Call(args) : Value();
}

// The value slot of a (value, error) result when the error slot is None, else null.
Value okValue(const Value& result) {
  const auto* t = result.as<value::Tuple>();
  if (!t || t->size() < 2 || !(*t)[t->size() - 1].isNull()) return Value();
  return (*t)[0];
}

// The containers a script would share between two tasks, and the library objects over them.
struct Shared {
  value::Ref<value::Array> words = value::MakeRef<value::Array>();  // strings only
  value::Ref<value::Map> table = value::Map::NewMap();
  value::Ref<value::Struct> record = value::Struct::Make("Record");
  value::Ref<value::Array> pairs = value::MakeRef<value::Array>();  // [key, value] arrays
  // Structs that get a new field (and so a new layout) all the time.
  std::vector<value::Ref<value::Struct>> growing = [] {
    std::vector<value::Ref<value::Struct>> v;
    for (int i = 0; i < 30; ++i) v.push_back(value::Struct::Make("Growing"));
    return v;
  }();
  Value box = okValue(call("box", "New", {S("start")}));
  Value enhancedArray = call("collections", "new_array", {});
  Value enhancedMap = call("collections", "new_map", {});
};

// One task's side: changes the containers directly, as the machine's own instructions do
// (under WriteAccess), and through library methods.
void change(Shared& s, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    std::string n = std::to_string(i);
    {
      value::WriteAccess access(*s.words);
      s.words->Append(S("w" + n));
      if (i % 3 == 0) s.words->Elements()[0] = S("v" + n);
      if (i % 97 == 96) s.words->Clear();
    }
    {
      value::WriteAccess access(*s.table);
      s.table->Store(S("k" + std::to_string(i % 50)), S("t" + n));
      if (i % 40 == 0) s.table->Remove(S("k" + std::to_string((i + 7) % 50)));
    }
    {
      value::WriteAccess access(*s.record);
      s.record->SetField("f" + std::to_string(i % 20), I(i));
    }
    {
      value::Struct& grown = *s.growing[static_cast<size_t>(i) % s.growing.size()];
      value::WriteAccess access(grown);
      grown.SetField("g" + std::to_string(static_cast<size_t>(i) / s.growing.size()), I(i));
    }
    {
      value::WriteAccess access(*s.pairs);
      if (s.pairs->Size() < 32) s.pairs->Append(value::MakeArray({S("p" + n), I(i)}));
    }
    {
      // One pair at a time grows to three elements and back.
      Value pair;
      {
        value::ReadAccess access(*s.pairs);
        pair = s.pairs->Elements()[static_cast<size_t>(i) % s.pairs->Elements().size()];
      }
      auto* inner = pair.as<value::Array>();
      value::WriteAccess access(*inner);
      if (inner->Size() == 2)
        inner->Append(I(i));
      else
        inner->RemoveAt(2);
    }
    call("box", "Set", {s.box, S("b" + n)});
    method(s.enhancedArray, "insert_at", {I(0), S("e" + n)});
    method(s.enhancedArray, "add_all", {Value(s.words)});
    if (okValue(call("arrays", "length", {method(s.enhancedArray, "to_array")})).asInteger() > 300)
      method(s.enhancedArray, "clear");
    method(s.enhancedMap, "set", {S("m" + std::to_string(i % 30)), S("x" + n)});
    if (i % 10 == 0) method(s.enhancedMap, "remove", {S("m" + std::to_string(i % 30))});
    method(s.enhancedMap, "reserve", {I(i % 64)});
  }
}

// The other task's side: library functions over the same containers. Returns the number of
// answers that were not what a whole value would give.
int walk(Shared& s) {
  int bad = 0;
  auto expect = [&bad](bool ok) { bad += ok ? 0 : 1; };
  Value words(s.words), table(s.table), record(s.record), pairs(s.pairs);

  expect(okValue(call("arrays", "contains", {words, S("w5")})).isBoolean());
  expect(okValue(call("arrays", "index", {words, S("w7")})).isInteger());
  expect(okValue(call("arrays", "length", {words})).isInteger());
  expect(okValue(call("arrays", "copy", {words})).isArray());
  expect(okValue(call("arrays", "push", {words, S("z"), I(0)})).isArray());
  expect(okValue(call("arrays", "equal", {words, words})).isBoolean());
  expect(okValue(call("arrays", "memory", {words})).isInteger());
  expect(okValue(call("arrays", "tojson", {words})).isString());
  expect(okValue(call("arrays", "tostring", {words})).isString());
  call("arrays", "pop", {words, I(0)});  // fails on an empty array: only whole answers matter
  call("arrays", "replace", {words, I(0), S("r")});
  call("arrays", "sort", {words, S("asc")});

  expect(okValue(call("strings", "Join", {words, S(",")})).isString());
  expect(call("fmt", "Sprint", {words, table, record, s.enhancedArray, s.enhancedMap}).isString());
  expect(call("fmt", "Sprintf", {S("%v %v %v"), words, table, record}).isString());

  expect(okValue(call("cast", "ToArray", {table})).isArray());
  expect(okValue(call("cast", "ToMap", {record})).isMap());
  expect(okValue(call("cast", "ToBool", {words})).isBoolean());
  call("cast", "ToMap", {pairs});  // fails while a pair has three elements
  expect(okValue(call("cast", "CanCast", {pairs, S("map")})).isBoolean());

  expect(call("reflect", "TypeOf", {record}).isMap());
  for (const auto& grown : s.growing) {
    expect(call("reflect", "TypeOf", {Value(grown)}).isMap());
    call("reflect", "TypeName", {Value(grown)});
  }
  expect(call("fmt", "Sprint", {Value(s.growing[0])}).isString());
  call("reflect", "ValueInterface", {table});
  call("reflect", "TypeName", {table});
  expect(call("assert", "AssertLengthIsGreaterThan", {words, I(-1)}).is(value::ObjectKind::kTuple));
  expect(okValue(call("box", "Get", {s.box})).isString());

  expect(method(s.enhancedArray, "index_of", {S("w3")}).isInteger());
  expect(method(s.enhancedArray, "contains_all", {words}).isBoolean());
  expect(method(s.enhancedArray, "size").isInteger());
  expect(method(s.enhancedArray, "inspect").isString());
  expect(method(s.enhancedMap, "contains_value", {S("x1")}).isBoolean());
  Value got = method(s.enhancedMap, "get", {S("m1")});
  expect(got.isNull() || got.isString());
  expect(method(s.enhancedMap, "keys").isArray());
  expect(method(s.enhancedMap, "entries").isArray());
  Value otherMap = call("collections", "new_map", {});
  method(otherMap, "merge", {s.enhancedMap});
  method(s.enhancedMap, "merge", {s.enhancedMap});

  Value set = call("collections", "new_set", {});
  method(set, "add_all", {words});
  expect(method(set, "contains_all", {words}).isBoolean());
  Value list = call("collections", "new_linked_list", {});
  method(list, "add_all_last", {words});
  Value stack = call("collections", "new_stack", {});
  method(stack, "push_all", {words});
  Value guarded = call("collections", "new_concurrent_map", {});
  expect(method(guarded, "get_batch", {words}).isArray());
  Value guardedSet = call("collections", "new_concurrent_set", {});
  expect(method(guardedSet, "add_batch", {words}).isInteger());
  return bad;
}

TEST(ConcurrentLibraryAccessTest, LibraryWalksContainersAnotherThreadChanges) {
  Shared s;
  s.pairs->Append(value::MakeArray({S("a"), I(1)}));
  ASSERT_TRUE(s.enhancedArray.isObject());
  ASSERT_TRUE(s.enhancedMap.isObject());

  value::BeginConcurrentUse();  // as the machine does before its first task thread starts
  std::atomic<bool> done{false};
  std::thread writer([&] {
    change(s, 1500);
    done.store(true);
  });
  int bad = 0;
  int walks = 0;
  while (!done.load() || walks < 20) {
    bad += walk(s);
    ++walks;
  }
  writer.join();
  EXPECT_EQ(bad, 0) << "of " << walks << " walks";

  // Once the writer is done the answers are the ordinary ones.
  std::string joined;
  for (const Value& w : s.words->Elements()) joined += (joined.empty() ? "" : ",") + w.Inspect();
  EXPECT_EQ(okValue(call("strings", "Join", {Value(s.words), S(",")})).Inspect(), joined);
  EXPECT_EQ(okValue(call("arrays", "length", {Value(s.words)})).asInteger(), s.words->Size());
  EXPECT_EQ(okValue(call("box", "Get", {s.box})).Inspect(), "b1499");
  Value keys = method(s.enhancedMap, "keys");
  EXPECT_EQ(method(s.enhancedMap, "size").asInteger(),
            okValue(call("arrays", "length", {keys})).asInteger());
}

}  // namespace
}  // namespace morvith::stdlib
