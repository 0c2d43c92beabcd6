#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <tuple>

#include "value/value.h"

namespace morvith::value {
namespace {

Value I(int64_t i) { return Value::Integer(i); }
Value S(std::string_view s) { return MakeString(s); }

TEST(MapTest, ThresholdSeries) {
  auto m = Map::NewMap();
  EXPECT_EQ(m->loadFactor(), 0.75);
  EXPECT_EQ(m->threshold(), 12);
  std::map<int, int64_t> expected = {{12, 12}, {13, 19}, {19, 19}, {20, 30}, {30, 30}, {31, 46}};
  for (int i = 1; i <= 31; ++i) {
    m->Set(I(i), I(i));
    if (expected.contains(i)) {
      EXPECT_EQ(m->threshold(), expected[i]) << "after entry " << i;
    }
  }

  struct Row {
    int64_t capacity;
    int64_t threshold;
    int64_t thresholdAfterFirstSet;
  };
  for (Row r : std::vector<Row>{{-5, 12, 12}, {0, 0, 12}, {10, 7, 7}, {16, 12, 12}}) {
    auto c = Map::NewMapWithCapacity(r.capacity);
    EXPECT_EQ(c->threshold(), r.threshold) << r.capacity;
    c->Set(I(1), I(1));
    EXPECT_EQ(c->threshold(), r.thresholdAfterFirstSet) << r.capacity;
  }
  auto ten = Map::NewMapWithCapacity(10);
  for (int i = 0; i < 8; ++i) ten->Set(I(i), I(i));
  EXPECT_EQ(ten->threshold(), 12);  // the 8th entry rebuilds to 16
}

TEST(MapTest, ReserveAndClearKeepTheirBookkeeping) {
  auto m = Map::NewMap();
  for (int i = 0; i < 13; ++i) m->Set(I(i), I(i));
  ASSERT_EQ(m->threshold(), 19);
  EXPECT_TRUE(m->Reserve(14).isNull());
  EXPECT_EQ(m->threshold(), 10);
  m->Set(I(100), I(1));
  EXPECT_EQ(m->threshold(), 21);
  EXPECT_TRUE(m->Reserve(3).isNull());  // fewer than the count: nothing
  EXPECT_EQ(m->threshold(), 21);
  Value err = m->Reserve(int64_t{1} << 40);
  ASSERT_TRUE(err.isError());
  EXPECT_EQ(err.Inspect(), "ERROR: capacity 1099511627776 exceeds the maximum of 16777216");
  m->Clear();
  EXPECT_EQ(m->Size(), 0);
  EXPECT_EQ(m->threshold(), 21);
  EXPECT_EQ(m->Inspect(), "{}");
}

TEST(MapTest, KeysAreTypedAndNonHashableKeysFailOnlyOnSet) {
  auto m = Map::NewMap();
  m->Set(I(1), S("int"));
  m->Set(TrueValue, S("bool"));
  m->Set(S("1"), S("string"));
  m->Set(I(1), S("int again"));
  EXPECT_EQ(m->Size(), 3);
  EXPECT_EQ(m->Get(I(1)).Inspect(), "int again");
  EXPECT_EQ(m->Get(TrueValue).Inspect(), "bool");
  EXPECT_EQ(m->Get(S("1")).Inspect(), "string");
  // An integer whose number equals a string's hash is still another key.
  m->Set(I(static_cast<int64_t>(StringHash("k"))), S("by number"));
  m->Set(S("k"), S("by text"));
  EXPECT_EQ(m->Get(S("k")).Inspect(), "by text");
  EXPECT_EQ(m->Size(), 5);

  for (const Value& bad : {Value::Float(1.5), MakeArray({}), NullValue}) {
    Value err = m->Set(bad, I(1));
    ASSERT_TRUE(err.isError());
    EXPECT_EQ(err.Inspect(),
              "ERROR: cannot use " + std::string(bad.Type()) + " as map key (not hashable)");
    EXPECT_TRUE(m->Get(bad).isNull());
    EXPECT_FALSE(m->ContainsKey(bad));
    EXPECT_TRUE(m->Remove(bad).isNull());
  }
  EXPECT_EQ(m->Size(), 5);
}

TEST(MapTest, TextsWithOneFnvHashStayTwoEntries) {
  // Two texts whose 64-bit FNV-1a values agree.
  const char* first = "c5bde799c2362419";
  const char* second = "a1a9a9bf38687075";
  ASSERT_EQ(StringHash(first), StringHash(second));
  for (int filler : {0, 100}) {  // a small scanned map, and one with a hash index
    auto m = Map::NewMap();
    for (int i = 0; i < filler; ++i) m->Set(I(i), I(i));
    m->Set(S(first), I(1));
    m->Set(S(second), I(2));
    EXPECT_EQ(m->Size(), filler + 2);
    EXPECT_EQ(m->Get(S(first)).asInteger(), 1);
    EXPECT_EQ(m->Get(S(second)).asInteger(), 2);
    EXPECT_EQ(m->FindString(second)->asInteger(), 2);
    EXPECT_EQ(m->Remove(S(first)).asInteger(), 1);
    EXPECT_FALSE(m->ContainsKey(S(first)));
    EXPECT_EQ(m->Get(S(second)).asInteger(), 2);
  }
}

TEST(MapTest, KeysOfEveryShortLengthAreFoundThroughAnotherEqualString) {
  // Lengths 0 to 24 cover each way short keys' bytes are compared; every lookup key is a string
  // of its own, so no lookup is settled by the stored string's address.
  for (int filler : {0, 100}) {
    auto m = Map::NewMap();
    for (int i = 0; i < filler; ++i) m->Set(I(i), I(i));
    std::string text;
    for (int n = 0; n <= 24; ++n) {
      m->Set(S(text), I(n));
      text += static_cast<char>('a' + n);
    }
    text.clear();
    for (int n = 0; n <= 24; ++n) {
      const Value* v = m->Find(S(text));
      ASSERT_NE(v, nullptr) << "length " << n;
      EXPECT_EQ(v->asInteger(), n);
      EXPECT_EQ(m->FindString(text)->asInteger(), n);
      text += static_cast<char>('a' + n);
    }
  }
}

// A literal's or a decoded object's pairs stored at once give the map that storing them one by
// one gives: with the later pair winning (key object and value), or the first pair staying. Runs
// of equal text in separate objects, the same object twice, keys of other kinds, and more keys
// than the stored-hash bits can tell apart.
TEST(MapTest, PairsStoredAtOnceAsOneByOne) {
  struct Case {
    int keys;     // distinct texts
    int repeats;  // pairs whose text was met before
    bool mixed;   // integer and Boolean keys among them
  };
  for (Case c : {Case{3, 0, false}, Case{5, 3, false}, Case{7, 4, true}, Case{40, 0, false},
                 Case{200, 120, true}}) {
    for (bool laterWins : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.keys << " keys, " << c.repeats << " repeats, "
                                      << (laterWins ? "later wins" : "first stays"));
      std::vector<Value> pairs;
      std::vector<Value> texts;
      for (int i = 0; i < c.keys + c.repeats; ++i) {
        Value key;
        if (i < c.keys) {
          key = c.mixed && i % 3 == 2 ? (i % 2 ? I(i) : Value::Boolean(i % 4 == 1))
                                      : S("k" + std::to_string(i));
          texts.push_back(key);
        } else {
          // Alternately the very object met before and an equal string of its own.
          const Value& before = texts[static_cast<size_t>(i * 7) % texts.size()];
          key = i % 2 || !before.isString() ? before : S(before.Inspect());
        }
        pairs.push_back(key);
        pairs.push_back(I(i));
      }
      auto model = Map::NewMap();
      for (size_t i = 0; i < pairs.size(); i += 2) {
        if (laterWins || !model->Find(pairs[i])) model->Store(pairs[i], pairs[i + 1]);
      }
      auto map = MakeRef<Map>();
      map->StorePairs(pairs.data(), pairs.size() / 2, laterWins);
      ASSERT_EQ(map->Size(), model->Size());
      ASSERT_EQ(map->slotCount(), model->slotCount());
      for (size_t i = 0; i < model->slotCount(); ++i) {
        Value k = model->slotKey(i);
        EXPECT_TRUE(map->slotKey(i).identical(k)) << "slot " << i;
        EXPECT_TRUE(map->slotValue(i).identical(model->slotValue(i))) << "slot " << i;
        ASSERT_NE(map->Find(k), nullptr);
        if (k.isString()) {
          EXPECT_NE(map->FindString(k.Inspect()), nullptr);
        }
      }
    }
  }
}

TEST(MapTest, StoringOverAnEntryOfAMapOfOneKeyKind) {
  for (int n : {3, 40}) {  // scanned, and indexed
    SCOPED_TRACE(n);
    auto words = Map::NewMap();
    auto numbers = Map::NewMap();
    std::vector<Value> keys;
    for (int i = 0; i < n; ++i) {
      keys.push_back(S("w" + std::to_string(i)));
      words->Store(keys.back(), I(i));
      numbers->Store(I(i * 1000), I(i));
    }
    Value first = keys[1];
    keys.clear();
    ASSERT_EQ(first.asObject()->refCount(), 2u);  // ours and the map's
    // The same string object, then an equal one: the value is replaced in place, and the equal
    // string becomes the key kept while the first goes with its last holder.
    words->Store(first, I(-1));
    EXPECT_EQ(words->Get(S("w1")).asInteger(), -1);
    Value again = S("w1");
    words->Store(again, I(-2));
    EXPECT_EQ(first.asObject()->refCount(), 1u);
    EXPECT_EQ(again.asObject()->refCount(), 2u);
    EXPECT_EQ(words->slotKey(1).asObject(), again.asObject());
    EXPECT_EQ(words->slotValue(1).asInteger(), -2);
    numbers->Store(I(1000), S("one thousand"));
    EXPECT_EQ(numbers->Get(I(1000)).Inspect(), "one thousand");
    EXPECT_EQ(words->Size(), n);
    EXPECT_EQ(numbers->Size(), n);
    // New keys of the same kind go last; one of another kind makes the map's kinds mixed.
    words->Store(S("new"), I(7));
    numbers->Store(I(-5), I(7));
    EXPECT_EQ(words->slotKey(static_cast<size_t>(n)).Inspect(), "new");
    EXPECT_EQ(numbers->slotKey(static_cast<size_t>(n)).asInteger(), -5);
    words->Store(I(1), I(8));
    numbers->Store(S("1000"), I(8));
    EXPECT_EQ(words->Get(I(1)).asInteger(), 8);
    EXPECT_EQ(words->Get(S("w1")).asInteger(), -2);
    EXPECT_EQ(numbers->Get(S("1000")).asInteger(), 8);
    EXPECT_EQ(numbers->Get(I(1000)).Inspect(), "one thousand");
    EXPECT_EQ(words->Size(), n + 2);
    EXPECT_EQ(numbers->Size(), n + 2);
  }
}

// Entry growth past a megabyte gives the old block's pages back once the entries have moved.

// The entry at a slot answers only for the key stored there, as that very string or number;
// every other case is left to a look-up.
TEST(MapTest, EntryAtSlotAnswersOnlyForTheKeyStoredThere) {
  auto m = Map::NewMap();
  Value a = S("alpha");
  Value b = S("beta");
  m->Store(a, I(1));
  m->Store(b, I(2));
  m->Store(I(7), I(3));
  m->Store(Value::Boolean(true), I(4));
  const Value* at = m->entryAtSlot(0, a);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->asInteger(), 1);
  ASSERT_NE(m->entryAtSlot(2, I(7)), nullptr);
  EXPECT_EQ(m->entryAtSlot(2, I(7))->asInteger(), 3);
  struct Case {
    const char* what;
    size_t slot;
    Value key;
  };
  const Case misses[] = {
      {"an equal string of its own", 0, S("alpha")},
      {"another slot's key", 1, a},
      {"an integer over a string", 0, I(7)},
      {"a Boolean", 3, Value::Boolean(true)},
      {"past the slots", 4, a},
  };
  for (const Case& c : misses) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(m->entryAtSlot(c.slot, c.key), nullptr);
    EXPECT_NE(m->Find(c.key), nullptr);  // there all the same, or for "past the slots" at 0
  }
  m->Remove(b);
  EXPECT_EQ(m->entryAtSlot(1, b), nullptr);
  m->Store(b, I(5));  // back, in a new slot
  EXPECT_EQ(m->entryAtSlot(1, b), nullptr);
  ASSERT_NE(m->entryAtSlot(4, b), nullptr);
  EXPECT_EQ(m->entryAtSlot(4, b)->asInteger(), 5);
}
// A noted key (FindNoting) lets FindNoted and StoreNoted skip the probe. Random runs of
// accesses through a few key objects, each with equal-text twins, mixed with removals, stores
// through twins, clears and integer keys, must agree with a model at every step: a note that
// outlives the change that made it wrong shows as a lost, doubled or misplaced entry.
TEST(MapTest, NotedKeysStayTrueThroughEveryChange) {
  // Keys are strings (with twins: equal texts in other objects), integers (negative ones too),
  // or both, drawn from few keys (scanned) or many (indexed, with compaction). Case 7 stores a
  // key of the other kind, so the map keeps a kind per entry from there on.
  enum Kinds { kStrings, kIntegers, kBoth };
  for (Kinds kinds : {kStrings, kIntegers, kBoth}) {
    for (int keyRange : {5, 60}) {
      SCOPED_TRACE(testing::Message() << kinds << " " << keyRange);
      std::mt19937_64 rng(11);
      auto m = Map::NewMap();
      std::map<std::string, int64_t> model;
      std::vector<Value> keys, twins, others;
      auto integer = [&](int i) { return kinds == kIntegers || (kinds == kBoth && i % 2); };
      for (int i = 0; i < keyRange; ++i) {
        if (integer(i)) {
          keys.push_back(I(i * 7 - 20));
          twins.push_back(I(i * 7 - 20));
          others.push_back(S("key" + std::to_string(i)));
        } else {
          keys.push_back(S("key" + std::to_string(i)));
          twins.push_back(S("key" + std::to_string(i)));
          others.push_back(I(i));
        }
      }
      auto id = [](const Value& k) { return (k.isString() ? "s" : "i") + k.Inspect(); };
      for (int step = 0; step < 20000; ++step) {
        int i = static_cast<int>(rng() % keyRange);
        const Value& key = rng() % 4 ? keys[i] : twins[i];
        auto it = model.find(id(key));
        switch (rng() % 9) {
          case 0:
          case 1: {
            const Value* v = m->FindNoting(key);
            ASSERT_EQ(v != nullptr, it != model.end()) << step;
            if (v) {
              ASSERT_EQ(v->asInteger(), it->second) << step;
            }
            break;
          }
          case 2: {
            Value* v = m->FindNoted(key);
            ASSERT_EQ(v != nullptr, it != model.end()) << step;
            if (v) {
              ASSERT_EQ(v->asInteger(), it->second) << step;
              *v = I(it->second + 1);  // what the engines' in-place updates do
              ++it->second;
            }
            break;
          }
          case 3:
          case 4:
            m->StoreNoted(key, I(step));
            model[id(key)] = step;
            break;
          case 5: {
            Value removed = m->Remove(key);
            ASSERT_EQ(removed.isNull(), it == model.end()) << step;
            if (it != model.end()) model.erase(it);
            break;
          }
          case 6:
            m->Store(rng() % 2 ? keys[i] : twins[i], I(-step));
            model[id(key)] = -step;
            break;
          case 7:
            m->Set(others[i], I(step));
            model[id(others[i])] = step;
            break;
          case 8:
            if (rng() % 50 == 0) {
              m->Clear();
              model.clear();
            }
            break;
        }
        ASSERT_EQ(m->Size(), static_cast<int64_t>(model.size())) << step;
      }
      int64_t entries = 0;
      m->forEach([&](const Value& k, const Value& v) {
        ASSERT_TRUE(model.contains(id(k))) << id(k);
        EXPECT_EQ(v.asInteger(), model[id(k)]) << id(k);
        ++entries;
      });
      EXPECT_EQ(entries, static_cast<int64_t>(model.size()));
    }
  }
}

// The note holds its key: a key string freed after its look-up cannot come back as another text
// at the same address and be taken for the noted one.
TEST(MapTest, ANotedKeyOutlivesItsHolders) {
  auto m = Map::NewMap();
  m->Store(S("old"), I(1));
  const Object* noted;
  {
    Value key = S("gone");
    EXPECT_EQ(m->FindNoting(key), nullptr);
    noted = key.asObject();
  }
  for (int i = 0; i < 100; ++i) {
    Value other = S("old");  // same size class: would reuse a freed block
    EXPECT_NE(other.asObject(), noted);
    ASSERT_NE(m->FindNoted(other), nullptr);
    m->StoreNoted(other, I(i));
  }
  EXPECT_EQ(m->Size(), 1);
}

// A key found as the very string its entry keeps is noted without a reference of its own. When
// the entry lets that string go (removed, or an equal string stored in its place), a new text
// that lands at the freed address must not be taken for the noted key.
TEST(MapTest, ANoteOnAnEntrysOwnKeyEndsWithTheEntry) {
  for (bool removal : {false, true}) {
    SCOPED_TRACE(removal ? "removed" : "key replaced");
    auto m = Map::NewMap();
    for (int i = 0; i < 40; ++i) m->Store(S("fill" + std::to_string(i)), I(i));  // indexed
    const Object* noted;
    {
      Value key = S("kept");
      m->Store(key, I(1));
      ASSERT_NE(m->FindNoting(key), nullptr);
      noted = key.asObject();
    }
    if (removal) {
      m->Remove(S("kept"));
    } else {
      m->Store(S("kept"), I(2));  // the entry now keeps the new, equal string
    }
    // New texts of the same size, each kept alive, until one takes the freed block.
    std::vector<Value> others;
    for (int i = 0; i < 100; ++i) {
      std::string text = std::to_string(1000 + i);  // four digits
      others.push_back(S(text));
      const Value& other = others.back();
      EXPECT_EQ(m->FindNoted(other), nullptr) << i;
      m->StoreNoted(other, I(i));
      ASSERT_NE(m->Find(other), nullptr) << i;
      EXPECT_EQ(m->Find(other)->asInteger(), i);
      if (other.asObject() == noted) break;
    }
    EXPECT_EQ(others.back().asObject(), noted) << "the freed block was never reused";
    EXPECT_EQ(m->Size(), 40 + static_cast<int64_t>(others.size()) + (removal ? 0 : 1));
    if (!removal) {
      EXPECT_EQ(m->Find(S("kept"))->asInteger(), 2);
    }
  }
}

TEST(MapTest, LargeGrowthKeepsEveryEntry) {
  auto m = Map::NewMap();
  constexpr int64_t kCount = 200000;  // the last growth moves a 4 MB block of entries
  for (int64_t i = 0; i < kCount; ++i) {
    if (i % 2) m->Set(I(i), S(std::to_string(i)));
    else m->Set(S(std::to_string(i)), I(i));
  }
  ASSERT_EQ(m->Size(), kCount);
  for (int64_t i = 0; i < kCount; ++i) {
    const Value* v = i % 2 ? m->Find(I(i)) : m->Find(S(std::to_string(i)));
    ASSERT_NE(v, nullptr) << "key " << i;
    ASSERT_EQ(v->Inspect(), std::to_string(i)) << "key " << i;
  }
}

TEST(MapTest, ReadingOperations) {
  auto m = Map::NewMap();
  EXPECT_EQ(m->Entries()->Inspect(), "[]");
  EXPECT_EQ(m->Keys()->Inspect(), "[]");
  m->Set(S("a"), I(1));
  EXPECT_EQ(m->Entries()->Inspect(), "[[a, 1]]");
  m->Set(S("b"), I(5));
  EXPECT_EQ(m->Keys()->Inspect(), "[a, b]");
  EXPECT_EQ(m->Keys()->room(), 2);
  EXPECT_EQ(m->Values()->Inspect(), "[1, 5]");
  EXPECT_TRUE(m->ContainsValue(S("5")));
  EXPECT_TRUE(m->ContainsValue(Value::Float(1.0)));
  EXPECT_FALSE(m->ContainsValue(I(7)));
  EXPECT_TRUE(m->ContainsKey(S("a")));
  EXPECT_EQ(m->Remove(S("a")).Inspect(), "1");
  EXPECT_TRUE(m->Remove(S("a")).isNull());
  EXPECT_EQ(m->Size(), 1);
  EXPECT_EQ(m->Inspect(), "{b: 5}");
  EXPECT_FALSE(m->IsEmpty());
}

TEST(MapTest, MergeRebuildsOnceAndSelfMergeIsHarmless) {
  auto m = Map::NewMap();
  m->Set(S("x"), I(1));
  m->Merge(*m);
  EXPECT_EQ(m->Inspect(), "{x: 1}");

  auto other = Map::NewMap();
  for (int i = 0; i < 20; ++i) other->Set(I(i), I(i * i));
  other->Set(S("x"), I(2));
  m->Merge(*other);
  EXPECT_EQ(m->Size(), 21);
  EXPECT_EQ(m->Get(S("x")).asInteger(), 2);
  EXPECT_EQ(m->threshold(), 31);  // one rebuild for 21 entries: 42 * 0.75
}

TEST(MapTest, DirectlyBuiltMapsWork) {
  Map m;  // loadFactor 0, threshold 0, like a literal
  EXPECT_TRUE(m.Get(S("a")).isNull());
  EXPECT_EQ(m.Keys()->Size(), 0);
  EXPECT_EQ(m.Inspect(), "{}");
  m.SetString("name", S("x"));
  m.Store(I(3), I(4));
  EXPECT_TRUE(m.Set(S("z"), I(1)).isNull());
  EXPECT_EQ(m.threshold(), 0);
  EXPECT_EQ(m.Size(), 3);
  EXPECT_EQ(m.Inspect(), "{name: x, 3: 4, z: 1}");
  ASSERT_NE(m.FindString("name"), nullptr);
  EXPECT_EQ(m.FindString("name")->Inspect(), "x");
  EXPECT_EQ(m.FindString("nope"), nullptr);
  EXPECT_EQ(m.Get(S("name")).Inspect(), "x");
}

// Few keys keep the map small and full of reused tombstones; many keys make it grow its index
// through several sizes while removals leave holes behind. Keys are integers and strings mixed,
// or of one kind only (a map whose keys all have one kind keeps no kind per entry).
enum class Keys { kMixed, kIntegers, kStrings };
class MapModelTest : public testing::TestWithParam<std::tuple<int64_t, Keys>> {};

TEST_P(MapModelTest, AgreesWithAReferenceModelUnderRandomEdits) {
  const auto [keyRange, kinds] = GetParam();
  std::mt19937_64 rng(7);
  auto m = Map::NewMap();
  std::map<std::string, int64_t> model;  // "i:<n>" / "s:<text>" -> value
  std::vector<std::string> order;        // insertion order of live keys
  for (int step = 0; step < 20000; ++step) {
    int64_t k = static_cast<int64_t>(rng() % keyRange);
    bool text = kinds == Keys::kMixed ? rng() % 2 : kinds == Keys::kStrings;
    Value key = text ? S("k" + std::to_string(k)) : I(k);
    std::string id = (text ? "s:" : "i:") + std::to_string(k);
    if (rng() % 3 == 0) {
      Value removed = m->Remove(key);
      auto it = model.find(id);
      if (it == model.end()) {
        EXPECT_TRUE(removed.isNull());
      } else {
        EXPECT_EQ(removed.asInteger(), it->second);
        model.erase(it);
        std::erase(order, id);
      }
    } else {
      int64_t v = static_cast<int64_t>(rng() % 1000);
      m->Set(key, I(v));
      if (!model.contains(id)) order.push_back(id);
      model[id] = v;
    }
    ASSERT_EQ(m->Size(), static_cast<int64_t>(model.size())) << "step " << step;
  }
  for (auto& [id, v] : model) {
    Value key = id[0] == 's' ? S("k" + id.substr(2)) : I(std::stoll(id.substr(2)));
    ASSERT_EQ(m->Get(key).asInteger(), v) << id;
  }
  // Insertion order survives removals and compaction.
  std::vector<std::string> seen;
  m->forEach([&](const Value& k, const Value&) {
    seen.push_back((k.isString() ? "s:" + k.Inspect().substr(1) : "i:" + k.Inspect()));
  });
  EXPECT_EQ(seen, order);
}

INSTANTIATE_TEST_SUITE_P(KeyRanges, MapModelTest,
                         testing::Combine(testing::Values(6, 300, 30000),
                                          testing::Values(Keys::kMixed, Keys::kIntegers,
                                                          Keys::kStrings)));

// A removed slot keeps nothing of its key, so no later key matches it; a map that had keys of one
// kind answers for keys of another, also after it starts keeping a kind per entry.
TEST(MapTest, RemovedSlotsAndKeysOfAnotherKind) {
  for (int n : {3, 40}) {  // scanned, and indexed
    SCOPED_TRACE(n);
    auto m = Map::NewMap();
    for (int i = 0; i < n; ++i) m->Set(I(i), I(i + 100));
    EXPECT_TRUE(m->Get(FalseValue).isNull());
    EXPECT_TRUE(m->Get(S("0")).isNull());
    EXPECT_EQ(m->Remove(I(0)).asInteger(), 100);
    EXPECT_FALSE(m->ContainsKey(I(0)));
    // A boolean and a string beside integers with the same bits and hash.
    m->Set(FalseValue, S("false"));
    m->Set(I(0), S("zero"));
    Value text = S("1");
    m->Set(text, S("one"));
    m->Set(I(static_cast<int64_t>(StringHash("1"))), S("hash of one"));
    EXPECT_EQ(m->Get(FalseValue).Inspect(), "false");
    EXPECT_EQ(m->Get(I(0)).Inspect(), "zero");
    EXPECT_EQ(m->Get(S("1")).Inspect(), "one");
    EXPECT_EQ(m->Get(I(1)).asInteger(), 101);
    EXPECT_EQ(m->Size(), n + 3);
    // An equal string replaces the key object kept; the first one goes with its last holder.
    Value again = S("1");
    m->Set(again, S("one again"));
    size_t slot = 0;
    while (!m->slotLive(slot) || !m->slotKey(slot).isString()) ++slot;
    EXPECT_EQ(m->slotKey(slot).asObject(), again.asObject());
    EXPECT_EQ(m->slotValue(slot).Inspect(), "one again");
    std::string keys;
    m->forEach([&](const Value& k, const Value&) { keys += std::string(k.Type()) + " "; });
    EXPECT_EQ(keys.substr(0, 16), "INTEGER INTEGER ");
    EXPECT_NE(keys.find("BOOLEAN INTEGER STRING INTEGER "), std::string::npos);
    // Emptied, the map starts over with whatever kind comes next.
    for (int i = 1; i < n; ++i) m->Remove(I(i));
    for (const Value& k : {FalseValue, I(0), S("1"), I(static_cast<int64_t>(StringHash("1")))})
      m->Remove(k);
    EXPECT_EQ(m->Size(), 0);
    m->Set(S("a"), I(1));
    EXPECT_EQ(m->Inspect(), "{a: 1}");
    m->Clear();
    m->Set(TrueValue, I(2));
    EXPECT_EQ(m->Inspect(), "{true: 2}");
    EXPECT_TRUE(m->Get(I(1)).isNull());
  }
}

// Keys that differ only in their high bits must still land in different buckets, or a table of
// them degrades into one long probe cluster. Buckets are the mixed number's low bits.
TEST(MapTest, BucketHashSpreadsEveryKeyBit) {
  for (int shift : {0, 16, 32, 48}) {
    std::set<uint32_t> buckets;
    for (uint64_t j = 0; j < 65536; ++j) buckets.insert(BucketHash(j << shift) & 0xffff);
    // A random function fills about 63% of the buckets.
    EXPECT_GT(buckets.size(), 38000u) << "keys j << " << shift;
  }
  auto m = Map::NewMap();
  for (int64_t j = 0; j < 4096; ++j) m->Set(I(j << 48), I(j));
  for (int64_t j = 0; j < 4096; ++j) ASSERT_EQ(m->Get(I(j << 48)).asInteger(), j);
}

}  // namespace
}  // namespace morvith::value
