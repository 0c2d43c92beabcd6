/*
 * Checks the shared frame of the collections module: its function record, the method tables, and
 * the argument checks made by constructors and methods. It then runs the enhanced array and
 * enhanced map through their methods, comparing printed results. Containers are made with make and
 * driven with call from the fixture, and the rows of a table act on one container in order. Engine
 * state such as room and threshold is read directly where printing does not show it.
 */
#include "unit/stdlib/collections_test_support.h"
#include "value/collection.h"

namespace morvith::stdlib::collections::testing {
namespace {

class CollectionsFrameTest : public CollectionsTest {};

TEST_F(CollectionsFrameTest, ModuleRecordAndTables) {
  EXPECT_EQ(module_->Name(), "collections");
  // Asking for the module again must give the same object, not a newly built one.
  EXPECT_EQ(CollectionsModule().get(), module_.get());
  const value::BuiltinFunction* ctor = module_->Functions().Find("new_array");
  ASSERT_NE(ctor, nullptr);
  EXPECT_EQ(ctor->Name(), "new_array");
  EXPECT_EQ(ctor->Doc(), "Creates and returns a new enhanced array with optional capacity");

  // The same kind of record can be looked up by object kind, by type name or from a value; the
  // checks below use all three routes.
  const value::MethodTableInfo* info = value::MethodsForKind(value::ObjectKind::kEnhancedArray);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->table->size(), 16u);
  EXPECT_EQ(info->displayName, "EnhancedArray");
  EXPECT_EQ(value::MethodsForType("ENHANCED_MAP")->table->size(), 14u);
  // The get entry in the method table has no name of its own, unlike the constructor above, whose
  // record is named.
  EXPECT_EQ(value::MethodsForType("ENHANCED_MAP")->table->Find("get")->Name(), "");
  // Integers and strings have no method table at all, whereas an enhanced array has one and merely
  // lacks the method asked for below.
  EXPECT_EQ(value::MethodsFor(I(1)), nullptr);
  EXPECT_EQ(value::MethodsFor(S("x")), nullptr);
  Value array = make("new_array");
  EXPECT_EQ(value::FindMethod(array, "no_such_method"), nullptr);
}

TEST_F(CollectionsFrameTest, ConstructorConventions) {
  struct Row {
    std::string_view ctor;
    std::vector<Value> args;
    std::string_view printed;
  };
  // The argument count is checked before types: two strings get the count error, not the integer
  // one. A negative capacity is accepted, as new_map(-3) shows, but 2^40 = 1099511627776 is over
  // the limit and is refused.
  std::vector<Row> rows = {
      {"new_array", {}, "EnhancedArray[]"},
      {"new_array", {I(4)}, "EnhancedArray[]"},
      {"new_array", {Value::Float(1)}, "ERROR: capacity must be an integer"},
      {"new_array", {S("3")}, "ERROR: capacity must be an integer"},
      {"new_array", {I(1), I(2)}, "ERROR: new_array() accepts 0 or 1 arguments"},
      {"new_array", {S("a"), S("b")}, "ERROR: new_array() accepts 0 or 1 arguments"},
      {"new_array",
       {I(int64_t{1} << 40)},
       "ERROR: capacity 1099511627776 exceeds the maximum of 16777216"},
      {"new_map", {}, "EnhancedMap{}"},
      {"new_map", {I(-3)}, "EnhancedMap{}"},
      {"new_map", {I(1), I(2)}, "ERROR: new_map() accepts 0 or 1 arguments"},
  };
  for (const Row& r : rows) EXPECT_EQ(make(r.ctor, r.args).Inspect(), r.printed) << r.ctor;
  Value array = make("new_array");
  // Without a capacity argument no room is set aside in advance.
  EXPECT_EQ(array.as<value::EnhancedArray>()->engine()->room(), 0);
  Value map = make("new_map");
  EXPECT_EQ(map.as<value::EnhancedMap>()->engine()->threshold(), 12);
}

TEST_F(CollectionsFrameTest, MethodChecksRunCountThenReceiverThenTypes) {
  Value array = make("new_array");
  Value map = make("new_map");
  // The function is fetched once and called directly, so that rows can pass a wrong receiver or
  // none at all.
  const value::BuiltinFunction* reserve = value::FindMethod(array, "reserve");
  ASSERT_NE(reserve, nullptr);
  struct Row {
    std::vector<Value> args;  // receiver included
    std::string_view printed;
  };
  // Some rows break several rules at once to fix the order of the checks. {map, "x", 1} has a bad
  // count, receiver and capacity type, and the count is reported. {map, 1} has the right count, so
  // the receiver is reported. An enhanced array built around a null array also counts as an
  // invalid receiver.
  std::vector<Row> rows = {
      {{array}, "ERROR: reserve(receiver, capacity) expected 2 arguments"},
      {{}, "ERROR: reserve(receiver, capacity) expected 2 arguments"},
      {{map, S("x"), I(1)}, "ERROR: reserve(receiver, capacity) expected 2 arguments"},
      {{map, I(1)}, "ERROR: invalid receiver for EnhancedArray.reserve"},
      {{I(3), I(1)}, "ERROR: invalid receiver for EnhancedArray.reserve"},
      {{Value(value::MakeRef<value::EnhancedArray>(value::Ref<value::Array>())), I(1)},
       "ERROR: invalid receiver for EnhancedArray.reserve"},
      {{array, S("1")}, "ERROR: capacity must be an integer"},
      {{array, I(8)}, "EnhancedArray[]"},
  };
  for (const Row& r : rows) EXPECT_EQ(reserve->Call(r.args).Inspect(), r.printed);
  // Only the last row gets past the checks, so the room is exactly the 8 it asked for.
  EXPECT_EQ(array.as<value::EnhancedArray>()->engine()->room(), 8);
}

TEST_F(CollectionsFrameTest, EnhancedArrayMethods) {
  Value a = make("new_array");
  // insert_at answers its receiver, which is what lets calls be chained. Index 1 is valid on a
  // one-element array because inserting at the end is allowed.
  Value chained = call(call(a, "insert_at", {I(0), I(1)}), "insert_at", {I(1), I(2)});
  EXPECT_TRUE(chained.identical(a));
  EXPECT_EQ(a.Inspect(), "EnhancedArray[1, 2]");
  Value text = call(a, "inspect");
  EXPECT_EQ(text.Type(), "STRING");
  EXPECT_EQ(text.Inspect(), "[1, 2]");

  struct Row {
    std::string_view method;
    std::vector<Value> args;
    std::string_view printed;
  };
  // Every row must leave a as [1, 2], since later rows rely on it. Searches match across types:
  // the string "2" finds integer 2 at index 1, and float 1 finds integer 1 at index 0. Inserting
  // an empty array at 99 answers None without a range error, though the index type is still
  // checked.
  std::vector<Row> rows = {
      {"insert_at", {S("0"), I(9)}, "ERROR: index must be an integer"},
      {"insert_at", {I(5), I(9)}, "ERROR: index 5 out of bounds for array of size 2"},
      {"remove_at", {I(2)}, "ERROR: index 2 out of bounds for array of size 2"},
      {"index_of", {S("2")}, "1"},
      {"index_of", {S("7")}, "-1"},
      {"last_index_of", {Value::Float(1)}, "0"},
      {"size", {}, "2"},
      {"is_empty", {}, "false"},
      {"insert_all_at", {I(99), value::MakeArray({})}, "None"},
      {"insert_all_at", {I(0), a}, "ERROR: insert_all_at requires an Array as argument"},
      {"insert_all_at", {S("x"), value::MakeArray({})}, "ERROR: index must be an integer"},
      {"remove_range", {I(1), I(0)}, "ERROR: invalid range [1, 0] for array of size 2"},
      {"remove_range", {I(0), S("1")}, "ERROR: end must be an integer"},
      {"add_all", {a}, "ERROR: add_all requires an Array as argument"},
      {"add_all", {value::MakeArray({})}, "EnhancedArray[1, 2]"},
      {"contains_all", {value::MakeArray({S("1"), I(2)})}, "true"},
      {"contains_all", {value::MakeArray({I(3)})}, "false"},
      {"get", {}, ""},
  };
  for (const Row& r : rows) {
    // The array has no get method, so this row checks the lookup itself and must not go on to
    // call.
    if (r.method == "get") {
      EXPECT_EQ(value::FindMethod(a, "get"), nullptr);
      continue;
    }
    EXPECT_EQ(call(a, r.method, r.args).Inspect(), r.printed) << r.method;
  }
  EXPECT_EQ(a.Inspect(), "EnhancedArray[1, 2]");  // failures left it unchanged

  Value copy = call(a, "to_array");
  EXPECT_EQ(copy.Type(), "ARRAY");
  call(a, "clear");
  EXPECT_EQ(copy.Inspect(), "[1, 2]");
  EXPECT_EQ(call(a, "is_empty").Inspect(), "true");
  // remove_range includes its end index: from [3, 4, 5] the range 0 to 1 answers [3, 4], and the 5
  // left behind is then at index 0.
  call(a, "add_all", {value::MakeArray({I(3), I(4), I(5)})});
  EXPECT_EQ(call(a, "remove_range", {I(0), I(1)}).Inspect(), "[3, 4]");
  EXPECT_EQ(call(a, "remove_at", {I(0)}).Inspect(), "5");
  EXPECT_EQ(call(call(call(a, "add_all", {value::MakeArray({I(1), I(2)})}), "reverse"), "shrink")
                .Inspect(),
            "EnhancedArray[2, 1]");
}

TEST_F(CollectionsFrameTest, EnhancedMapMethods) {
  Value m = make("new_map");
  EXPECT_TRUE(call(m, "set", {S("a"), I(1)}).identical(m));
  // An unhashable key is an error when storing, but reading with one simply finds nothing and
  // gives null.
  EXPECT_EQ(call(m, "set", {Value::Float(1.5), I(1)}).Inspect(),
            "ERROR: cannot use FLOAT64 as map key (not hashable)");
  EXPECT_TRUE(call(m, "get", {Value::Float(1.5)}).isNull());
  EXPECT_EQ(call(m, "get", {}).Inspect(), "ERROR: get(receiver, key) expected 2 arguments");
  EXPECT_EQ(call(m, "get", {S("a")}).Inspect(), "1");
  EXPECT_EQ(call(m, "contains_key", {S("a")}).Inspect(), "true");
  EXPECT_EQ(call(m, "contains_value", {S("1")}).Inspect(), "true");
  EXPECT_EQ(call(m, "keys").Inspect(), "[a]");
  EXPECT_EQ(call(m, "values").Inspect(), "[1]");
  EXPECT_EQ(call(m, "entries").Inspect(), "[[a, 1]]");
  EXPECT_EQ(call(m, "inspect").Inspect(), "{a: 1}");
  EXPECT_EQ(m.Inspect(), "EnhancedMap{a: 1}");

  // A plain map is not accepted by merge, even with suitable contents; the argument must be an
  // enhanced map.
  auto literal = value::MakeRef<value::Map>();
  literal->Store(S("b"), I(2));
  EXPECT_EQ(call(m, "merge", {Value(literal)}).Inspect(),
            "ERROR: merge requires another EnhancedMap as argument");
  EXPECT_TRUE(call(m, "merge", {m}).identical(m));
  Value other = make("new_map");
  call(other, "set", {S("b"), I(2)});
  call(m, "merge", {other});
  EXPECT_EQ(call(m, "size").Inspect(), "2");
  EXPECT_EQ(call(m, "remove", {S("zz")}).Inspect(), "None");
  EXPECT_EQ(call(m, "remove", {S("a")}).Inspect(), "1");
  EXPECT_EQ(call(call(m, "reserve", {I(100)}), "clear").Inspect(), "EnhancedMap{}");
  // clear drops the entries but keeps the larger threshold gained from reserve(100).
  EXPECT_EQ(m.as<value::EnhancedMap>()->engine()->threshold(), 75);
  EXPECT_EQ(call(m, "is_empty").Inspect(), "true");
  EXPECT_EQ(call(m, "reserve", {Value::Float(2)}).Inspect(), "ERROR: capacity must be an integer");
}

}  // namespace
}  // namespace morvith::stdlib::collections::testing
