/*
 * Takes copies and views of arrays, maps and structs, changes some of the originals, and checks
 * that what was taken keeps the earlier contents. ElementAt, LookupString and SizeOf read single
 * answers, which are checked against known contents. The tests that need private copies call
 * BeginConcurrentUse before they take a view. The last test sets a writer thread against a copying
 * reader, then checks final sizes that follow from the round count.
 */
#include "value/snapshot.h"

#include <gtest/gtest.h>

#include <thread>

#include "value/concurrency.h"

namespace morvith::value {
namespace {

Ref<Array> ints(std::initializer_list<int64_t> xs) {
  auto a = MakeRef<Array>();
  for (int64_t x : xs) a->Append(Value::Integer(x));
  return a;
}

TEST(SnapshotTest, CopiesAreIndependentOfLaterChanges) {
  auto a = ints({1, 2, 3});
  std::vector<Value> copy = SnapshotElements(*a);
  Ref<Array> private_copy = SnapshotArray(*a);
  // One change overwrites a slot in place and the other alters the length, so a copy that shared
  // either with the array would show it.
  a->Elements()[0] = Value::Integer(9);
  a->Append(Value::Integer(4));
  EXPECT_EQ(MakeArray(copy).Inspect(), "[1, 2, 3]");
  EXPECT_EQ(private_copy->Inspect(), "[1, 2, 3]");
  EXPECT_NE(private_copy.get(), a.get());
  EXPECT_EQ(SizeOf(*a), 4);
}

TEST(SnapshotTest, MapPairsSkipRemovedEntriesInInsertionOrder) {
  auto m = Map::NewMap();
  for (const char* k : {"a", "b", "c"}) m->SetString(k, MakeString(std::string(k) + "!"));
  m->Remove(MakeString("b"));
  std::vector<KeyValue> pairs = SnapshotPairs(*m);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].key.Inspect() + pairs[0].value.Inspect(), "aa!");
  EXPECT_EQ(pairs[1].key.Inspect() + pairs[1].value.Inspect(), "cc!");
  EXPECT_EQ(SizeOf(*m), 2);
  EXPECT_EQ(LookupString(*m, "c")->Inspect(), "c!");
  EXPECT_FALSE(LookupString(*m, "b").has_value());
}

TEST(SnapshotTest, ElementAtAndFields) {
  auto a = ints({5, 6});
  struct Row {
    int64_t index;
    std::optional<int64_t> expected;
  };
  // Indexes 0 and 1 exist; 2 equals the size and -1 lies before the start, and both must give no
  // value.
  for (Row r : std::vector<Row>{{0, 5}, {1, 6}, {2, std::nullopt}, {-1, std::nullopt}}) {
    std::optional<Value> v = ElementAt(*a, r.index);
    ASSERT_EQ(v.has_value(), r.expected.has_value()) << r.index;
    if (v) {
      EXPECT_EQ(v->asInteger(), *r.expected);
    }
  }
  Ref<Struct> s = Struct::Make("Point", {{"x", Value::Integer(1)}, {"y", Value::Integer(2)}});
  std::vector<StructField> fields = SnapshotFields(*s);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].name, "y");
  EXPECT_EQ(fields[1].value.asInteger(), 2);
}

// Single-threaded, the views are the containers themselves; the answers are the same either way.
TEST(SnapshotTest, ViewsGiveTheContents) {
  auto a = ints({1, 2, 3});
  ElementsView view(*a);
  ASSERT_EQ(view.size(), 3u);
  EXPECT_EQ(view[2].asInteger(), 3);
  EXPECT_EQ(WithStableArray(*a, [](const Array& e) { return e.IndexOf(Value::Integer(2)); }), 1);
  auto m = Map::NewMap();
  m->SetString("k", Value::Integer(7));
  EXPECT_TRUE(WithStableMap(*m, [](const Map& e) { return e.ContainsValue(Value::Integer(7)); }));
}

// Once tasks run, the views are private copies: later changes do not reach them.
TEST(SnapshotTest, ConcurrentViewsArePrivateCopies) {
  BeginConcurrentUse();
  auto a = ints({1, 2, 3});
  ElementsView view(*a);
  a->Elements()[0] = Value::Integer(9);
  a->Clear();
  ASSERT_EQ(view.size(), 3u);
  EXPECT_EQ(view[0].asInteger(), 1);
  // The array was emptied above, so the copy made for the next call holds only this 4, while the
  // earlier view still holds three elements.
  a->Append(Value::Integer(4));
  WithStableArray(*a, [&](const Array& e) {
    EXPECT_NE(&e, a.get());
    EXPECT_EQ(e.Inspect(), "[4]");
  });
  auto m = Map::NewMap();
  for (const char* k : {"x", "y", "z"}) m->SetString(k, MakeString(k));
  m->Remove(MakeString("y"));
  WithStableMap(*m, [&](const Map& e) {
    EXPECT_NE(&e, m.get());
    EXPECT_EQ(e.Inspect(), "{x: x, z: z}");
  });
}

// One thread grows and rewrites an array and a map the way the VM does (under WriteAccess)
// while this one keeps copying them: no torn reads, no use of freed storage.
TEST(SnapshotTest, ConcurrentCopiesWhileAnotherThreadWrites) {
  auto a = MakeRef<Array>();
  auto m = Map::NewMap();
  BeginConcurrentUse();
  constexpr int kRounds = 2000;
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      {
        // The inner block ends the array's access before the map's begins, so the writer holds one
        // container at a time.
        WriteAccess access(*a);
        a->Append(MakeString(std::to_string(i)));
        if (i % 64 == 63) a->Clear();
      }
      WriteAccess access(*m);
      m->Store(Value::Integer(i % 100), MakeString(std::to_string(i)));
      if (i % 50 == 49) m->Remove(Value::Integer(i % 100));
    }
  });
  // Every copy must hold whole values: strings only, never torn or freed ones.
  int torn = 0;
  for (int i = 0; i < kRounds; ++i) {
    for (const Value& v : SnapshotElements(*a)) torn += v.as<String>() ? 0 : 1;
    for (const KeyValue& kv : SnapshotPairs(*m)) torn += kv.value.as<String>() ? 0 : 1;
    // The writer may clear the array between these calls, so finding no first element is a valid
    // answer and is not counted as torn.
    if (std::optional<Value> first = ElementAt(*a, 0)) torn += first->as<String>() ? 0 : 1;
    // The array is cleared on its 64th append and the map's keys run from 0 to 99, so larger sizes
    // cannot come from whole updates.
    torn += SizeOf(*a) > 64 || SizeOf(*m) > 100 ? 1 : 0;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  // The last clear is at i = 1983, and rounds 1984 to 1999 then append 16 strings, which is 2000 %
  // 64.
  EXPECT_EQ(SnapshotElements(*a).size(), size_t{kRounds % 64});
  // Keys 49 and 99 are removed in the same round that stores them, the last times at i = 1949 and
  // 1999, leaving 98 of 100.
  EXPECT_EQ(SnapshotPairs(*m).size(), 98u);
}

}  // namespace
}  // namespace morvith::value
