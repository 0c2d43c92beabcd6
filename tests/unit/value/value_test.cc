#include "value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "unit/rerun_support.h"
#include "value/collection.h"
#include "value/concurrency.h"
#include "value/duration.h"
#include "value/external_resource.h"
#include "value/string_builder.h"
#include "value/task.h"

namespace morvith::value {
namespace {

struct Printed {
  Value value;
  std::string_view type;
  std::string_view text;
};

Ref<Tuple> tupleOf(std::initializer_list<Value> v) { return Tuple::Make(v); }

TEST(ValueTest, TypeNamesAndPrintedForms) {
  auto cellWithFive = MakeRef<Cell>(Value::Integer(5));
  auto point = Struct::Make("Point");
  auto pair = Struct::Make(
      "Pair", std::vector<StructField>{{"a", Value::Integer(1)}, {"b", MakeString("x")}});
  auto task = MakeRef<Task>();
  auto doneTask = MakeRef<Task>();
  doneTask->Complete(Value::Integer(42));
  auto emptyTask = MakeRef<Task>();
  emptyTask->Complete(NullValue);
  auto group = MakeRef<TaskGroup>();
  group->Add(task);
  group->Add(doneTask);
  auto builder = MakeRef<StringBuilder>();
  builder->Append("hello");
  auto map = Map::NewMap();
  map->Set(MakeString("a"), Value::Integer(1));
  map->Set(Value::Integer(2), MakeString("b"));

  std::vector<Printed> rows = {
      {NullValue, "NULL", "None"},
      {TrueValue, "BOOLEAN", "true"},
      {Value::Boolean(false), "BOOLEAN", "false"},
      {Value::Integer(-7), "INTEGER", "-7"},
      {Value::Integer(std::numeric_limits<int64_t>::min()), "INTEGER", "-9223372036854775808"},
      {Value::Float(2.0), "FLOAT64", "2"},
      {Value::Float(1000000.0), "FLOAT64", "1e+06"},
      {Value::Float(999999.0), "FLOAT64", "999999"},
      {Value::Float(2.5e-05), "FLOAT64", "2.5e-05"},
      {Value::Float(0.0001), "FLOAT64", "0.0001"},
      {Value::Float(1234567.0), "FLOAT64", "1.234567e+06"},
      {Value::Float(1e100), "FLOAT64", "1e+100"},
      {Value::Float(0.1 + 0.2), "FLOAT64", "0.30000000000000004"},
      {Value::Float(-0.0), "FLOAT64", "-0"},
      {Value::Float(INFINITY), "FLOAT64", "+Inf"},
      {Value::Float(-INFINITY), "FLOAT64", "-Inf"},
      {Value::Float(NAN), "FLOAT64", "NaN"},
      {MakeString("a b"), "STRING", "a b"},
      {MakeString(""), "STRING", ""},
      {MakeError("boom"), "ERROR", "ERROR: boom"},
      {MakeErrorValue("boom"), "ERROR_VALUE", "boom"},
      {Value(tupleOf({Value::Integer(1), MakeString("a"), NullValue})), "TUPLE", "(1, a, None)"},
      {Value(tupleOf({})), "TUPLE", "()"},
      {MakeArray({Value::Integer(1), MakeString("x"), Value::Float(1.5)}), "ARRAY", "[1, x, 1.5]"},
      {MakeArray({}), "ARRAY", "[]"},
      {Value(map), "MAP", "{a: 1, 2: b}"},
      {Value(Map::NewMap()), "MAP", "{}"},
      {Value(point), "STRUCT", "Point{}"},
      {Value(pair), "STRUCT", "Pair{a: 1, b: x}"},
      {Value(MakeRef<Cell>()), "CELL", "<cell: nil>"},
      {Value(cellWithFive), "CELL", "<cell: 5>"},
      {Value(MakeRef<Duration>(3, "minutes")), "DURATION", "[duration 3m]"},
      {Value(MakeRef<Duration>(2, "days")), "DURATION", "[duration 2d]"},
      {Value(MakeRef<Duration>(4, "hours")), "DURATION", "[duration 4h]"},
      {Value(MakeRef<Duration>(5, "seconds")), "DURATION", "[duration 5s]"},
      {Value(MakeRef<Duration>(3, "weeks")), "DURATION", "[duration 3weeks]"},
      {Value(task), "TASK", "[task pending]"},
      {Value(doneTask), "TASK", "[task done result=42]"},
      {Value(emptyTask), "TASK", "[task done result=None]"},
      {Value(group), "TASK_GROUP", "[task_group size=2]"},
      {Value(MakeRef<CancelToken>()), "CANCEL_TOKEN", "[cancel_token]"},
      {Value(builder), "STRING_BUILDER", "[StringBuilder len=5]"},
      {Value(MakeRef<BuiltinFunction>("len", "", nullptr)), "BUILTIN", "[builtin function: len]"},
      {Value(MakeRef<BuiltinFunction>("", "", nullptr)), "BUILTIN", "[builtin function: ]"},
      {Value(MakeRef<ExternalResource>("DBConnection", nullptr)), "DBConnection", "[DBConnection]"},
      {Value(MakeRef<EnhancedArray>(Array::NewArrayWithCapacity(0))), "ENHANCED_ARRAY",
       "EnhancedArray[]"},
      {Value(MakeRef<EnhancedArray>(Ref<Array>())), "ENHANCED_ARRAY", "EnhancedArray[]"},
      {Value(MakeRef<EnhancedMap>(map)), "ENHANCED_MAP", "EnhancedMap{a: 1, 2: b}"},
      {Value(MakeRef<EnhancedMap>(Ref<Map>())), "ENHANCED_MAP", "EnhancedMap{}"},
  };
  for (const Printed& row : rows) {
    EXPECT_EQ(row.value.Type(), row.type) << row.text;
    EXPECT_EQ(row.value.Inspect(), row.text) << row.type;
  }
}

TEST(ValueTest, DurationToSeconds) {
  struct Row {
    int64_t amount;
    const char* unit;
    int64_t seconds;
  };
  for (Row r : std::vector<Row>{{3, "minutes", 180},
                                {2, "hours", 7200},
                                {1, "days", 86400},
                                {9, "seconds", 9},
                                {3, "weeks", 3},
                                {3, "Minutes", 3}}) {
    EXPECT_EQ(Duration(r.amount, r.unit).ToSeconds(), r.seconds) << r.unit;
  }
}

TEST(ValueTest, HashKeys) {
  struct Row {
    Value value;
    HashKeyType type;
    uint64_t number;
    std::string_view typeName;
  };
  std::vector<Row> rows = {
      {Value::Integer(-7), HashKeyType::kInteger, 0xFFFFFFFFFFFFFFF9ull, "INTEGER"},
      {Value::Integer(1), HashKeyType::kInteger, 1, "INTEGER"},
      {TrueValue, HashKeyType::kBoolean, 1, "BOOLEAN"},
      {FalseValue, HashKeyType::kBoolean, 0, "BOOLEAN"},
      {MakeString(""), HashKeyType::kString, 0xcbf29ce484222325ull, "STRING"},
      {MakeString("a"), HashKeyType::kString, 0xaf63dc4c8601ec8cull, "STRING"},
      {MakeString("foobar"), HashKeyType::kString, 0x85944171f73967e8ull, "STRING"},
  };
  for (const Row& r : rows) {
    auto key = KeyOf(r.value);
    ASSERT_TRUE(key.has_value()) << r.value.Inspect();
    EXPECT_EQ(key->type, r.type);
    EXPECT_EQ(key->value, r.number) << r.value.Inspect();
    EXPECT_EQ(key->TypeName(), r.typeName);
    EXPECT_TRUE(Hashable(r.value));
  }
  EXPECT_NE(KeyOf(MakeString("1")), KeyOf(Value::Integer(1)));
  EXPECT_NE(KeyOf(TrueValue), KeyOf(Value::Integer(1)));
  EXPECT_EQ(KeyOf(MakeString("abc")), KeyOf(MakeString("abc")));
  EXPECT_EQ(StringHash("foobar"), 0x85944171f73967e8ull);
  for (const Value& v : {Value::Float(1.0), NullValue, MakeArray({}), MakeErrorValue("e"),
                         Value(Tuple::Make(size_t{0}))}) {
    EXPECT_FALSE(Hashable(v)) << v.Type();
    EXPECT_FALSE(KeyOf(v).has_value()) << v.Type();
  }
}

TEST(ValueTest, InspectEquality) {
  struct Row {
    Value a, b;
    bool equal;
  };
  std::vector<Row> rows = {
      {Value::Integer(2), Value::Float(2.0), true},
      {Value::Integer(2), MakeString("2"), true},
      {Value::Float(2.0), MakeString("2"), true},
      {Value::Integer(1000000), Value::Float(1e6), false},
      {Value::Integer(1), TrueValue, false},
      {MakeString("true"), TrueValue, true},
      {MakeString("None"), NullValue, true},
      {NullValue, NullValue, true},
      {Value::Float(NAN), Value::Float(-NAN), true},
      {Value::Float(0.0), Value::Float(-0.0), false},
      {Value::Float(0.5), Value::Float(0.5), true},
      {MakeString("ab"), MakeString("ab"), true},
      {MakeString("ab"), MakeString("abc"), false},
      {MakeArray({Value::Integer(1)}), MakeString("[1]"), true},
      {MakeArray({Value::Integer(1)}), MakeArray({Value::Float(1.0)}), true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(InspectEqual(r.a, r.b), r.equal) << r.a.Inspect() << " vs " << r.b.Inspect();
    EXPECT_EQ(InspectEqual(r.b, r.a), r.equal) << r.b.Inspect() << " vs " << r.a.Inspect();
  }
}

TEST(ValueTest, CopiesShareObjectsAndCountReferences) {
  Ref<Array> a = MakeRef<Array>();
  EXPECT_EQ(a->refCount(), 1u);
  Value v1(a);
  Value v2 = v1;
  EXPECT_EQ(a->refCount(), 3u);
  v2.as<Array>()->Append(Value::Integer(1));
  EXPECT_EQ(v1.Inspect(), "[1]");
  Value v3 = std::move(v2);
  EXPECT_TRUE(v2.isNull());
  EXPECT_EQ(a->refCount(), 3u);
  v3 = Value::Integer(4);
  EXPECT_EQ(a->refCount(), 2u);
  v1 = v1;  // self-assignment keeps the object alive
  EXPECT_EQ(a->refCount(), 2u);
  EXPECT_EQ(v1.as<Map>(), nullptr);
  EXPECT_EQ(Value::Integer(3).as<Array>(), nullptr);
  EXPECT_TRUE(Value(static_cast<Object*>(nullptr)).isNull());
}

TEST(ValueTest, SelfContainingValuesPrintWithACycleGuard) {
  auto a = MakeRef<Array>();
  a->Append(Value::Integer(1));
  a->Append(Value(a));
  EXPECT_EQ(Value(a).Inspect(), "[1, [...]]");

  auto m = Map::NewMap();
  m->Set(MakeString("self"), Value(m));
  EXPECT_EQ(Value(m).Inspect(), "{self: {...}}");

  auto s = Struct::Make("Node");
  s->SetField("next", Value(s));
  EXPECT_EQ(Value(s).Inspect(), "Node{next: Node{...}}");

  auto c = MakeRef<Cell>();
  c->Set(Value(c));
  EXPECT_EQ(Value(c).Inspect(), "<cell: <cell: ...>>");

  // A cycle closed far below the top (the guard keeps the outer levels apart from the rest).
  auto bottom = MakeRef<Array>();
  Value top(bottom);
  for (int i = 0; i < 40; ++i) top = MakeArray({top});
  bottom->Append(top);
  std::string deep = top.Inspect();
  EXPECT_EQ(deep, std::string(41, '[') + "[...]" + std::string(41, ']'));
  bottom->Clear();

  // The same array twice side by side is not a cycle.
  auto inner = MakeRef<Array>(std::vector<Value>{Value::Integer(7)});
  EXPECT_EQ(MakeArray({Value(inner), Value(inner)}).Inspect(), "[[7], [7]]");

  // Break the cycles so the objects are freed.
  a->Clear();
  m->Clear();
  s->SetField("next", NullValue);
  c->Set(NullValue);
}

TEST(ValueTest, DeepNestingPrintsAndFreesWithoutOverflow) {
  Value v = MakeArray({});
  for (int i = 0; i < 200000; ++i) v = MakeArray({v});
  std::string text = v.Inspect();
  EXPECT_EQ(text.substr(0, 3), "[[[");
  EXPECT_NE(text.find("[...]"), std::string::npos);
  v = NullValue;  // frees 200000 nested arrays iteratively
}

TEST(ValueTest, StringsKeepBytesAndHash) {
  std::string bytes("a\0b", 3);
  Ref<String> s = String::Make(bytes);
  EXPECT_EQ(s->size(), 3u);
  EXPECT_EQ(s->view(), bytes);
  EXPECT_EQ(s->hash(), StringHash(bytes));
  EXPECT_EQ(s->hash(), s->hash());
  Ref<String> u = String::MakeUninitialized(2);
  u->mutableData()[0] = 'o';
  u->mutableData()[1] = 'k';
  EXPECT_EQ(u->view(), "ok");
  // Every length around the word sizes that short copies use, made whole and cut from a longer
  // text at each offset: the bytes and the terminating zero come out exact.
  std::string text;
  for (int i = 0; i < 40; ++i) text.push_back(static_cast<char>('!' + i * 7 % 90));
  Ref<String> source = String::Make(text);
  for (size_t n = 0; n <= 20; ++n) {
    std::string_view want = std::string_view(text).substr(3, n);
    Ref<String> whole = String::Make(want);
    EXPECT_EQ(whole->view(), want) << n;
    EXPECT_EQ(whole->data()[n], '\0') << n;
    for (size_t pos = 0; n > 0 && pos + n <= text.size(); ++pos) {
      Ref<String> piece = source->AsciiPiece(pos, n);
      ASSERT_EQ(piece->view(), std::string_view(text).substr(pos, n)) << pos << " " << n;
      ASSERT_EQ(piece->data()[n], '\0') << pos << " " << n;
    }
  }
}

TEST(ValueTest, ShortStringsAreSharedAndAsciiIsKnownOnce) {
  // The empty string and one-byte ASCII strings are one object each; a byte above 0x7F and
  // anything longer is a string of its own.
  EXPECT_EQ(String::Make("x").get(), String::Make("x").get());
  EXPECT_EQ(String::Make("").get(), String::Make(std::string_view()).get());
  EXPECT_NE(String::Make("xy").get(), String::Make("xy").get());
  EXPECT_NE(String::Make("\xff").get(), String::Make("\xff").get());
  EXPECT_EQ(String::Make("\xff")->view(), "\xff");
  EXPECT_EQ(String::Make("\x80")->view(), "\x80");
  EXPECT_EQ(String::Make("\x7f")->view(), "\x7f");
  EXPECT_EQ(String::Make(std::string_view("\0", 1))->size(), 1u);
  struct Case {
    std::string text;
    bool ascii;
  };
  const Case cases[] = {
      {"", true},
      {"plain text over more than eight bytes", true},
      {"caf\xc3\xa9", false},
      {"seven b\xc3\xa9", false},                   // the high byte in the first eight
      {"exactly eight bytes then \xe2\x82\xac", false},  // in the tail after the words
      {std::string("nul\0inside", 10), true},
  };
  for (const Case& c : cases) {
    Ref<String> s = String::Make(c.text);
    EXPECT_EQ(s->ascii(), c.ascii) << c.text;
    EXPECT_EQ(s->ascii(), c.ascii) << c.text << " (the remembered answer)";
  }
}

// Makes strings of every size from 2 below `below`, all alive at once, and checks each kept its
// bytes (blocks handed back by freed strings must not be shared); returns them.
std::vector<Ref<String>> ExpectShortStringsKeepTheirBytes(size_t below, char c) {
  std::vector<Ref<String>> kept;
  for (size_t n = 2; n < below; ++n) kept.push_back(String::Make(std::string(n, c)));
  for (size_t n = 2; n < below; ++n) EXPECT_EQ(kept[n - 2]->view(), std::string(n, c));
  return kept;
}

// A string made with room to grow (the first step of a chain of concatenations) takes a block of
// the room's class, fills it in place and gives it back to that class: strings of every short
// size made afterwards keep their bytes.
TEST(ValueTest, StringsMadeWithRoomGoBackToTheirClass) {
  for (size_t room : {size_t{8}, size_t{40}, size_t{100}, size_t{240}, size_t{400}}) {
    SCOPED_TRACE(room);
    Ref<String> s = String::Concat("ab", "cd", room);
    std::string expect = "abcd";
    while (expect.size() + 3 <= room) {
      s = s->AppendUnshared("xyz");
      expect += "xyz";
    }
    EXPECT_EQ(s->view(), expect);
    s = nullptr;
    ExpectShortStringsKeepTheirBytes(260, 'q');
  }
}

TEST(ValueTest, FreedShortStringsLeaveNothingToTheirSuccessors) {
  // A short string's block is reused for the next string of its size: the newcomer has its own
  // hash and its own answer to ascii(), whatever the last holder had learnt.
  for (size_t n : {2u, 6u, 15u, 40u, 94u, 95u, 96u, 200u, 231u, 232u}) {
    std::string plain(n, 'a');
    std::string high = std::string(n - 2, 'b') + "\xc3\xa9";
    Ref<String> first = String::Make(plain);
    EXPECT_TRUE(first->ascii());
    EXPECT_EQ(first->hash(), StringHash(plain));
    Ref<String> slice = first->AsciiPiece(1, n - 1);
    EXPECT_EQ(slice->view(), plain.substr(1));
    first = nullptr;
    slice = nullptr;
    Ref<String> next = String::Make(high);
    EXPECT_EQ(next->view(), high);
    EXPECT_FALSE(next->ascii()) << n;
    EXPECT_EQ(next->hash(), StringHash(high)) << n;
  }
  // A short string that grew in place (a loop's `s = s + t`) outgrew its size's block; it and
  // its successors keep their bytes.
  Ref<String> grown = String::Make("ab");
  std::string expect = "ab";
  for (int i = 0; i < 40; ++i) {
    grown = grown->AppendUnshared("cdefgh");
    expect += "cdefgh";
  }
  EXPECT_EQ(grown->view(), expect);
  grown = nullptr;
  std::vector<Ref<String>> kept = ExpectShortStringsKeepTheirBytes(120, 'z');
  // A thread that frees short strings gives its kept blocks back when it ends, and strings made
  // on one thread may be freed on another.
  std::thread worker([&kept] {
    for (int i = 0; i < 1000; ++i) (void)String::Make("key" + std::to_string(i));
    kept.clear();
  });
  worker.join();
  EXPECT_TRUE(kept.empty());
}

TEST(ValueTest, StructFieldsAndCells) {
  auto s = Struct::Make("P");
  s->SetField("x", Value::Integer(1));
  s->SetField("y", Value::Integer(2));
  s->SetField("x", Value::Integer(3));
  EXPECT_EQ(Value(s).Inspect(), "P{x: 3, y: 2}");
  EXPECT_EQ(s->Field("z"), nullptr);
  EXPECT_EQ(s->Field("y")->asInteger(), 2);

  Cell c;
  EXPECT_TRUE(c.Get().isNull());
  c.Set(MakeString("v"));
  EXPECT_EQ(c.Get().Inspect(), "v");
}

TEST(ValueTest, FieldIndexFindsItsOwnFieldWhateverWasLookedUpBefore) {
  // More name constants than remembered places, looked up in turn on structs that hold their
  // fields in different orders (or lack them): every answer is the name's own field, or none.
  std::vector<Ref<String>> names;
  for (int i = 0; i < 300; ++i) names.push_back(String::Make("f" + std::to_string(i)));
  Ref<Struct> forward = Struct::Make("Forward");
  Ref<Struct> backward = Struct::Make("Backward");
  for (int i = 0; i < 10; ++i) {
    forward->SetField(names[i]->view(), Value::Integer(i));
    backward->SetField(names[9 - i]->view(), Value::Integer(9 - i));
  }
  Ref<Struct> few = Struct::Make("Few", {{"f7", Value::Integer(7)}});
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 300; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(forward->FieldIndex(names[i].get()), i < 10 ? i : -1);
      EXPECT_EQ(backward->FieldIndex(names[i].get()), i < 10 ? 9 - i : -1);
      EXPECT_EQ(few->FieldIndex(names[i].get()), i == 7 ? 0 : -1);
    }
  }
  // Another string of the same text finds the same field.
  Ref<String> again = String::Make("f3");
  EXPECT_EQ(backward->FieldIndex(again.get()), 6);
  EXPECT_EQ(forward->FieldIndex(again.get()), 3);
}

TEST(ValueTest, TupleElementsAreMutableSlots) {
  auto t = Tuple::Make(2);
  EXPECT_EQ(Value(t).Inspect(), "(None, None)");
  (*t)[0] = Value::Integer(1);
  EXPECT_EQ(t->Elements()[0].asInteger(), 1);
  EXPECT_EQ(t->size(), 2u);
}

TEST(ValueTest, OnlyAnUnheldPairBecomesTheSpare) {
  // Pairs are kept only while no other thread shares values; an earlier test in this process
  // may have started one, so the test then runs again in a process of its own.
  if (ConcurrentUse()) {
    ASSERT_FALSE(test_support::InRerun()) << "a fresh process shares values already";
    test_support::RerunThisTest();
    return;
  }
  Tuple::Make(2);  // takes a spare an earlier test may have left
  // A pair someone else holds stays as it is.
  Value held(tupleOf({MakeString("a"), Value::Integer(1)}));
  Value other = held;
  EXPECT_FALSE(Tuple::Recycle(held));
  EXPECT_EQ(held.Inspect(), "(a, 1)");
  Value number = Value::Integer(3);
  EXPECT_FALSE(Tuple::Recycle(number));
  EXPECT_EQ(number.asInteger(), 3);
  Value triple(tupleOf({Value(), Value(), Value()}));
  EXPECT_FALSE(Tuple::Recycle(triple));

  // The last holder's pair drops its elements at once and is the next pair made, empty.
  Ref<String> s = String::Make("payload");
  Value last(tupleOf({Value(s), Value::Integer(2)}));
  const Object* pair = last.asObject();
  EXPECT_EQ(s->refCount(), 2u);
  ASSERT_TRUE(Tuple::Recycle(last));
  EXPECT_TRUE(last.isNull());
  EXPECT_EQ(s->refCount(), 1u);
  Ref<Tuple> next = Tuple::Make(2);
  EXPECT_EQ(next.get(), pair);
  EXPECT_EQ(Value(next).Inspect(), "(None, None)");
  // The spare was taken: the next pair is a new one.
  EXPECT_NE(Tuple::Make(2).get(), pair);
}

TEST(ValueTest, ModulesAndFunctionTables) {
  auto m = MakeRef<Module>("demo");
  m->Add("Twice", "Twice doubles",
         [](std::span<const Value> args) { return Value::Integer(args[0].asInteger() * 2); });
  m->Add("Zero", "", [](std::span<const Value>) { return Value::Integer(0); });
  const BuiltinFunction* f = m->Functions().Find("Twice");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Name(), "Twice");
  EXPECT_EQ(f->Doc(), "Twice doubles");
  Value arg = Value::Integer(21);
  EXPECT_EQ(f->Call(std::span<const Value>(&arg, 1)).asInteger(), 42);
  EXPECT_EQ(m->Functions().Find("Missing"), nullptr);
  ASSERT_EQ(m->Functions().size(), 2u);
  EXPECT_EQ(m->Functions().entries()[1].first, "Zero");
}

// Help texts held, pointed at or built on read all read back the same; the variable-getter
// mark is read from a held text only, so a built text is not built for it.
TEST(ValueTest, BuiltinHelpTextForms) {
  static int builds;
  builds = 0;  // the test may run more than once in a process
  std::string owned = "Variable math.Pi is the ratio";
  struct Row {
    DocText doc;
    std::string text;
    bool pi;
  };
  const Row rows[] = {
      {DocText(owned), owned, true},
      {DocText("Variable math.Pi is the ratio"), owned, true},
      {DocText::Constant("Variable math.Pix"), "Variable math.Pix", true},
      {DocText("Variable math.E"), "Variable math.E", false},
      {DocText("Pi returns"), "Pi returns", false},
      {DocText(), "", false},
      {DocText::Built([] {
         ++builds;
         return std::string("Variable math.Pi built");
       }),
       "Variable math.Pi built", false},
  };
  for (const Row& row : rows) {
    auto f = MakeRef<BuiltinFunction>("f", row.doc, nullptr);
    EXPECT_EQ(f->IsVariableGetter("math.Pi"), row.pi) << row.text;
    EXPECT_EQ(f->IsVariableGetter(), row.pi || row.text == "Variable math.E") << row.text;
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(f->Doc(), row.text);
    EXPECT_EQ(f->Doc(), row.text);
  }
  EXPECT_EQ(builds, 2);
}

TEST(ValueTest, ExternalResourceKeepsHost) {
  auto host = std::make_shared<int>(99);
  auto r = MakeRef<ExternalResource>("morvith_task", host);
  EXPECT_EQ(*r->HostAs<int>(), 99);
  EXPECT_EQ(Value(r).Type(), "morvith_task");
}

TEST(ValueTest, DynamicKindsAreDistinct) {
  ObjectKind a = NewObjectKind();
  ObjectKind b = NewObjectKind();
  EXPECT_NE(a, b);
  EXPECT_GE(static_cast<int>(a), static_cast<int>(ObjectKind::kFirstDynamic));
}

}  // namespace
}  // namespace morvith::value
