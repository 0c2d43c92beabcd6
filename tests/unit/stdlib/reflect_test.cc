/*
 * Calls the functions of the reflect module by name and compares the answers with expected text.
 * TypeOf gives a map with "name" and "kind", and ValueOf gives a wrapper that the Value accessors
 * read, so the tests feed the result of one call into the next. A hand-built map is accepted where
 * a Type or a Value is asked for, and the tests use that to reach the answers for absent or odd
 * entries. Wrong calls come back as a bare error value, not as a (result, error) tuple.
 */
#include "stdlib/modules/reflect/reflect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module_test_support.h"

namespace morvith::stdlib::modules::reflect {
namespace {

using namespace test_support;

// An empty type name is allowed: the tests expect TypeOf to answer "struct" as the name then, and
// "Point" for a struct made with that name.
Value structOf(std::string type, std::vector<value::StructField> fields) {
  return Value(value::Struct::Make(std::move(type), std::move(fields)));
}

// The function's own name "f" must not show up in its type: TypeOf is expected to say BUILTIN,
// with kind object.
Value builtin() {
  return Value(value::MakeRef<value::BuiltinFunction>("f", "", [](auto) { return N; }));
}

Value mapOf(std::vector<std::pair<std::string_view, Value>> entries) {
  auto m = value::MakeRef<value::Map>();
  for (auto& [k, v] : entries) m->SetString(k, v);
  return Value(std::move(m));
}

Value call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// "name/kind" of a Type map.
std::string nameKind(const Value& type) {
  const auto* m = type.as<value::Map>();
  // A value that is no map becomes a text that matches no row, so a failing comparison prints what
  // came back.
  if (!m) return "not a map: " + type.Inspect();
  return m->FindString("name")->Inspect() + "/" + m->FindString("kind")->Inspect();
}

TEST(ReflectTest, TypeAndKindOfEachValueType) {
  struct Row {
    Value v;
    std::string_view want;
  };
  // The two error rows differ on purpose: MakeErrorValue gives kind "error", while MakeError gives
  // the name ERROR and the kind "object".
  std::vector<Row> rows = {
      {I(42), "int/int"},
      {Value::Float(3.5), "float64/float"},
      {S("s"), "string/string"},
      {Value::Boolean(true), "bool/bool"},
      {N, "None/nil"},
      {A({}), "array/array"},
      {mapOf({}), "map/map"},
      {value::MakeTuple({I(1)}), "tuple/tuple"},
      {value::MakeErrorValue("e"), "error/error"},
      {value::MakeError("e"), "ERROR/object"},
      {builtin(), "BUILTIN/object"},
      {structOf("Point", {}), "Point/struct"},
      {structOf("", {}), "struct/struct"},
  };
  for (const Row& r : rows) {
    Value t = call("TypeOf", {r.v});
    EXPECT_EQ(nameKind(t), r.want) << r.v.Inspect();
    // Only a struct adds its "fields".
    EXPECT_EQ(t.as<value::Map>()->Size(), r.v.is(value::ObjectKind::kStruct) ? 3 : 2)
        << r.v.Inspect();
    // The part after the slash is the kind, so "float64/float" gives "float"; KindOf must answer
    // the same word that TypeOf stores in its map.
    std::string kind(r.want.substr(r.want.find('/') + 1));
    EXPECT_EQ(Typed(call("KindOf", {r.v})), "STRING " + kind);
  }
  // A Type object is itself a map.
  EXPECT_EQ(nameKind(call("TypeOf", {call("TypeOf", {I(1)})})), "map/map");
}

TEST(ReflectTest, StructFields) {
  Value t = call("TypeOf", {structOf("Point", {{"x", I(1)}, {"y", I(2)}})});
  const auto* m = t.as<value::Map>();
  ASSERT_NE(m, nullptr);
  const Value* fields = m->FindString("fields");
  ASSERT_NE(fields, nullptr);
  ASSERT_TRUE(fields->isArray());
  std::vector<std::string> names;
  for (const Value& f : fields->as<value::Array>()->Elements()) {
    EXPECT_TRUE(f.isString());
    // Inspect of a string is its bare text without quotes, so it can be compared with x and y
    // directly.
    names.push_back(f.Inspect());
  }
  // Sorting keeps the test independent of the order in which TypeOf lists the field names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
}

TEST(ReflectTest, Accessors) {
  Value arr = A({I(1)});
  Value valueOfArr = call("ValueOf", {arr});
  Value valueOfNone = call("ValueOf", {N});
  Value type = call("TypeOf", {builtin()});
  // A map that passes as a Type although its name is not a string: the name then reads "unknown",
  // while the kind "k" is handed back as it stands.
  Value odd = mapOf({{"name", I(5)}, {"kind", S("k")}});

  struct Row {
    std::string_view fn;
    Value arg;
    std::string want;
  };
  // An empty map passed as a Value reads like a wrapped None for ValueIsNil and ValueIsValid, but
  // its kind is "unknown" rather than "nil".
  std::vector<Row> rows = {
      {"TypeName", type, "STRING BUILTIN"},
      {"TypeString", type, "STRING BUILTIN"},
      {"TypeKind", type, "STRING object"},
      {"TypeName", odd, "STRING unknown"},
      {"TypeString", odd, "STRING unknown"},
      {"TypeKind", odd, "STRING k"},
      {"TypeKind", mapOf({}), "STRING unknown"},
      {"ValueType", valueOfArr, "MAP " + call("TypeOf", {arr}).Inspect()},
      {"ValueType", type, "NULL None"},
      {"ValueKind", valueOfArr, "STRING array"},
      {"ValueKind", valueOfNone, "STRING nil"},
      {"ValueKind", mapOf({}), "STRING unknown"},
      {"ValueInterface", mapOf({}), "NULL None"},
      {"ValueIsNil", valueOfNone, "BOOLEAN true"},
      {"ValueIsValid", valueOfNone, "BOOLEAN false"},
      {"ValueIsNil", mapOf({}), "BOOLEAN true"},
      {"ValueIsValid", mapOf({}), "BOOLEAN false"},
      {"ValueIsNil", valueOfArr, "BOOLEAN false"},
      {"ValueIsValid", valueOfArr, "BOOLEAN true"},
  };
  // Typed puts the type before the text, so None ("NULL None") can't be mistaken for a string that
  // reads "None".
  for (const Row& r : rows) EXPECT_EQ(Typed(call(r.fn, {r.arg})), r.want) << r.fn;

  // The stored objects themselves come back, not copies.
  EXPECT_EQ(call("ValueInterface", {valueOfArr}).asObject(), arr.asObject());
  const Value* name = type.as<value::Map>()->FindString("name");
  EXPECT_EQ(call("TypeName", {type}).asObject(), name->asObject());
  EXPECT_EQ(call("TypeString", {type}).asObject(), name->asObject());
}

TEST(ReflectTest, MisuseAnswersBareErrorValues) {
  const std::vector<std::string_view> all = {
      "TypeOf",    "ValueOf",        "KindOf",    "TypeName",   "TypeKind",    "TypeString",
      "ValueType", "ValueInterface", "ValueKind", "ValueIsNil", "ValueIsValid"};
  for (std::string_view fn : all) {
    std::string want = "ERROR_VALUE reflect." + std::string(fn) + ": expected 1 argument";
    EXPECT_EQ(Typed(call(fn, {})), want);
    EXPECT_EQ(Typed(call(fn, {I(1), I(2)})), want);
  }
  struct Row {
    std::string_view fn;
    std::string_view want;
  };
  std::vector<Row> rows = {
      {"TypeName", "reflect.TypeName: argument must be a Type"},
      {"TypeKind", "reflect.TypeKind: argument must be a Type"},
      {"TypeString", "reflect.TypeString: argument must be a Type"},
      {"ValueType", "reflect.ValueType: argument must be a Value"},
      {"ValueInterface", "reflect.ValueInterface: argument must be a Value"},
      {"ValueKind", "reflect.ValueKind: argument must be a Value"},
      {"ValueIsNil", "reflect.ValueIsNil: argument must be a Value"},
      {"ValueIsValid", "reflect.ValueIsValid: argument must be a Value"},
  };
  // An array is the wrong argument here because a map would be accepted. TypeOf, ValueOf and
  // KindOf have no row, as an array is a valid argument for them.
  for (const Row& r : rows)
    EXPECT_EQ(Typed(call(r.fn, {A({})})), "ERROR_VALUE " + std::string(r.want));
  EXPECT_EQ(ModuleOf<Module>().Name(), "reflect");
  // The same eleven functions are listed in all above; a function added to the module needs both
  // places changed.
  EXPECT_EQ(ModuleOf<Module>().Functions().size(), 11u);
}

}  // namespace
}  // namespace morvith::stdlib::modules::reflect
