/*
 * Calls the json module's functions by name and compares what they return with literal printed
 * text. Most tests fill a table of function name, arguments and expected print, which ExpectRows
 * runs through Call with a printer: Show where the text is enough, Typed where the type of the
 * result matters. Inputs that would be unwieldy as literals, such as 10001 nested arrays,
 * containers that hold themselves or a hundred keys, are built in code. The round-trip tests feed
 * one call's result into the next through First.
 */
#include "stdlib/modules/json/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "module_test_support.h"
#include "value/value.h"

namespace morvith::stdlib::modules::json {
namespace {

using namespace test_support;

// Has the shape ExpectRows takes as its second argument, so table rows and single calls go the
// same way. The argument list is taken by value and moved on.
Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Takes the result out of a (value, error) pair without looking at the error slot. The cast is
// dereferenced unchecked, so the argument must be a tuple with at least one element.
Value First(const Value& tuple) { return (*tuple.as<value::Tuple>())[0]; }

// Keys are Values rather than strings, so tests can also build maps with integer keys, which
// json.Marshal must refuse.
Value MapOf(std::vector<std::pair<Value, Value>> entries) {
  auto m = value::MakeRef<value::Map>();
  for (auto& [k, v] : entries) m->Store(k, v);
  return Value(std::move(m));
}

// An array nested `depth` levels deep around 1.
Value Nested(int depth) {
  // Each turn wraps the value so far in a one-element array: depth 0 gives plain 1, depth 2 gives
  // [[1]].
  Value v = I(1);
  for (int i = 0; i < depth; ++i) v = A({v});
  return v;
}

// Show prints a string inside a tuple with quotes and escapes, so the expected text holds the JSON
// escaped once more: the JSON [] prints as "[]" and a quote in the JSON as \". An error in the
// second slot is marked with a leading !.
TEST(JsonModuleTest, Marshal) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Used twice with opposite outcomes: inside an array the tuple marshals as the string "(1, 2)",
  // while as the argument itself it is refused as an unsupported type.
  Value tuple = value::MakeTuple({I(1), I(2)});
  // One integer key beside a valid string key, so the refusal shows that a single wrong key is
  // enough.
  Value intKeyed = MapOf({{I(1), S("x")}, {S("k"), I(2)}});
  std::vector<Row> rows = {
      {"Marshal",
       {MapOf({{S("b"), I(1)}, {S("a"), A({B(true), N})}})},
       R"(("{\"a\":[true,null],\"b\":1}", None))"},
      {"Marshal",
       {S("a<b&c>\n\"\\\x01\u2028é\xff")},
       R"(("\"a\\u003cb\\u0026c\\u003e\\n\\\"\\\\\\u0001\\u2028é\\ufffd\"", None))"},
      {"Marshal", {F(3.0)}, R"(("3", None))"},
      {"Marshal", {F(1e21)}, R"(("1e+21", None))"},
      {"Marshal", {F(1e-7)}, R"(("1e-7", None))"},
      {"Marshal", {F(0.000001)}, R"(("0.000001", None))"},
      {"Marshal", {F(-0.0)}, R"(("-0", None))"},
      {"Marshal", {F(123456789.125)}, R"(("123456789.125", None))"},
      {"Marshal", {I(INT64_MIN)}, R"(("-9223372036854775808", None))"},
      {"Marshal", {A({})}, R"(("[]", None))"},
      {"Marshal", {MapOf({})}, R"(("{}", None))"},
      {"Marshal", {N}, R"(("null", None))"},
      {"Marshal", {B(false)}, R"(("false", None))"},
      // Keys sort by their bytes, before escaping.
      {"Marshal",
       {MapOf({{S("é"), I(1)}, {S("z"), I(2)}, {S("Z"), I(3)}, {S(""), I(4)}})},
       R"(("{\"\":4,\"Z\":3,\"z\":2,\"é\":1}", None))"},
      // Values outside the table become their printed form inside a container.
      {"Marshal", {A({tuple})}, R"(("[\"(1, 2)\"]", None))"},
      {"Marshal", {tuple}, "(None, !json.Marshal: unsupported type TUPLE)"},
      {"Marshal", {F(nan)}, "(None, !json.Marshal failed: json: unsupported value: NaN)"},
      {"Marshal",
       {A({I(1), F(-inf)})},
       "(None, !json.Marshal failed: json: unsupported value: -Inf)"},
      {"Marshal",
       {MapOf({{S("x"), F(inf)}})},
       "(None, !json.Marshal failed: json: unsupported value: +Inf)"},
      {"Marshal",
       {intKeyed},
       "(None, !json.Marshal: map keys must be strings for JSON compatibility)"},
      // A nested map with a non-string key fails the same way instead of losing the entry,
      // and that failure comes before an encoder refusal met earlier in the walk.
      {"Marshal",
       {MapOf({{S("inner"), intKeyed}})},
       "(None, !json.Marshal: map keys must be strings for JSON compatibility)"},
      {"Marshal",
       {A({F(nan), intKeyed})},
       "(None, !json.Marshal: map keys must be strings for JSON compatibility)"},
      {"Marshal", {}, "(None, !json.Marshal requires exactly one argument)"},
      {"Marshal", {I(1), I(2)}, "(None, !json.Marshal requires exactly one argument)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(JsonModuleTest, MarshalDepthAndSelfContainingValues) {
  // 10000 is the deepest nesting accepted. The printed string is two quotes, 10000 opening and
  // 10000 closing brackets and the digit 1, so 20003 characters.
  EXPECT_EQ(Show(First(Call("Marshal", {Nested(10000)}))).size(), 2 + 10000 * 2 + 1);
  EXPECT_EQ(Show(Call("Marshal", {Nested(10001)})),
            "(None, !json.Marshal failed: json: exceeded max depth)");

  // The array becomes its own second element, so the walk meets it again one level down and must
  // stop there with an error instead of running into the depth limit.
  Value self = A({I(1)});
  self.as<value::Array>()->Append(self);
  EXPECT_EQ(Show(Call("Marshal", {self})),
            "(None, !json.Marshal failed: json: unsupported value: encountered a cycle via "
            "ARRAY)");
  // The cycle lies inside an outer array here, and the error names the MAP through which the walk
  // came back, not the ARRAY around it.
  Value selfMap = MapOf({});
  selfMap.as<value::Map>()->Store(S("me"), selfMap);
  EXPECT_EQ(Show(Call("Marshal", {A({selfMap})})),
            "(None, !json.Marshal failed: json: unsupported value: encountered a cycle via "
            "MAP)");
  // Break the cycles so the values can be freed.
  self.as<value::Array>()->Clear();
  selfMap.as<value::Map>()->Clear();
}

TEST(JsonModuleTest, Unmarshal) {
  // 9007199254740993 is 2^53 + 1, which no double can hold: the integer literal survives, but with
  // .0 it goes through a double and ends in 992. One below the smallest integer rounds to -2^63,
  // which fits, so it is an INTEGER; 2^63 does not fit and stays a FLOAT64. 1e-400 shrinks to 0
  // without an error, and a repeated member keeps its last value.
  std::vector<Row> rows = {
      {"Unmarshal", {S("1.0")}, "(INTEGER 1, NULL None)"},
      {"Unmarshal", {S("1e2")}, "(INTEGER 100, NULL None)"},
      {"Unmarshal", {S("-0")}, "(INTEGER 0, NULL None)"},
      {"Unmarshal", {S("2.5")}, "(FLOAT64 2.5, NULL None)"},
      {"Unmarshal", {S("1e-400")}, "(INTEGER 0, NULL None)"},
      // Integer literals that fit 64 bits come back exactly, beyond 2^53 too.
      {"Unmarshal", {S("9007199254740993")}, "(INTEGER 9007199254740993, NULL None)"},
      {"Unmarshal", {S("9223372036854775807")}, "(INTEGER 9223372036854775807, NULL None)"},
      {"Unmarshal", {S("-9223372036854775808")}, "(INTEGER -9223372036854775808, NULL None)"},
      // Beyond them the nearest double decides.
      {"Unmarshal", {S("9223372036854775808")}, "(FLOAT64 9.223372036854776e+18, NULL None)"},
      {"Unmarshal", {S("-9223372036854775809")}, "(INTEGER -9223372036854775808, NULL None)"},
      {"Unmarshal", {S("9007199254740993.0")}, "(INTEGER 9007199254740992, NULL None)"},
      {"Unmarshal", {S(" null ")}, "(NULL None, NULL None)"},
      {"Unmarshal", {S("true")}, "(BOOLEAN true, NULL None)"},
      {"Unmarshal", {S(R"("a\u00e9\ud83d\ude00")")}, "(STRING aé😀, NULL None)"},
      {"Unmarshal",
       {S(R"({"a": 1, "b": [2, "x"], "a": 3})")},
       "(MAP {a: 3, b: [2, x]}, NULL None)"},
  };
  ExpectRows(rows, Call, Typed);

  // Faults in the text carry "failed:" and the parser's reason; a wrong argument count or type is
  // worded without it. Too large a number is an error, unlike one too small.
  std::vector<Row> failures = {
      {"Unmarshal", {S("")}, "(None, !json.Unmarshal failed: unexpected end of JSON input)"},
      {"Unmarshal",
       {S("1 2")},
       "(None, !json.Unmarshal failed: invalid character '2' after top-level value)"},
      {"Unmarshal",
       {S("[1, x]")},
       "(None, !json.Unmarshal failed: invalid character 'x' looking for beginning of value)"},
      {"Unmarshal", {S("[1e400]")}, "(None, !json.Unmarshal failed: number 1e400 is out of range)"},
      // A grammar fault anywhere wins over a number out of range.
      {"Unmarshal",
       {S("[1e400, x]")},
       "(None, !json.Unmarshal failed: invalid character 'x' looking for beginning of value)"},
      {"Unmarshal", {I(1)}, "(None, !json.Unmarshal argument must be string)"},
      {"Unmarshal", {}, "(None, !json.Unmarshal requires exactly one argument)"},
  };
  ExpectRows(failures, Call, Show);

  // No bracket is closed, so the depth error must come at the 10001st one. A parser that read on
  // would report the unexpected end of input instead.
  std::string deep(10001, '[');
  EXPECT_EQ(Show(Call("Unmarshal", {S(deep)})),
            "(None, !json.Unmarshal failed: invalid character '[' exceeded max depth)");
}

TEST(JsonModuleTest, RoundTrips) {
  // Unmarshal then Marshal: members in key order, white space gone, big integers intact.
  Value text = S(R"( { "z" : [ 9007199254740993, -1.5e-7, "a\"b" ], "a" : { } } )");
  Value back = Call("Marshal", {First(Call("Unmarshal", {text}))});
  EXPECT_EQ(Show(back), R"(("{\"a\":{},\"z\":[9007199254740993,-1.5e-7,\"a\\\"b\"]}", None))");
  // 2^53 + 1 would come back as 2^53 if either direction went through a double; the other two
  // values test both ends of the 64-bit range.
  Value ids = A({I(INT64_MAX), I(INT64_MIN), I((int64_t{1} << 53) + 1)});
  Value again = First(Call("Unmarshal", {First(Call("Marshal", {ids}))}));
  EXPECT_EQ(Show(again), Show(ids));
}

TEST(JsonModuleTest, UnmarshalKeysRepeatedAcrossDocuments) {
  // Keys met before, in this document or an earlier one, come back with their own text, however
  // many keys there are and in whatever order they come.
  for (int pass = 0; pass < 3; ++pass) {
    std::string text = "{";
    std::string sorted = "{";
    std::vector<std::string> keys;
    // The trailing x's vary the key lengths: key 7 is k7xx, key 10 is plain k10.
    for (int i = 0; i < 100; ++i) keys.push_back("k" + std::to_string(i) + std::string(i % 5, 'x'));
    // Only the middle pass reverses, so known keys return both in a new order and in the first
    // one. After the reversal keys[7] is k92xx.
    if (pass == 1) std::reverse(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size(); ++i) {
      text += (i ? "," : "") + ("\"" + keys[i] + "\":") + std::to_string(pass);
    }
    // Repeats keys[7] with an array whose object uses keys[3] again one level down. The later
    // value replaces the number, so the map still has 100 entries, and in the first pass k7xx
    // holds [{k3xxx: true}].
    text += ",\"" + keys[7] + "\":[{\"" + keys[3] + "\":true}]}";
    Value m = First(Call("Unmarshal", {S(text)}));
    const auto* map = m.as<value::Map>();
    ASSERT_NE(map, nullptr) << text;
    EXPECT_EQ(map->Size(), 100);
    for (size_t i = 0; i < keys.size(); ++i) {
      // This key's number was replaced by the array, which is checked after the loop.
      if (i == 7) continue;
      const Value* v = map->Find(S(keys[i]));
      ASSERT_NE(v, nullptr) << keys[i];
      EXPECT_EQ(v->Inspect(), std::to_string(pass)) << keys[i];
    }
    const Value* nested = map->Find(S(keys[7]));
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->Inspect(), "[{" + keys[3] + ": true}]");
  }
}

// Malformed JSON is an answer here, not an error: false sits in the first slot with None beside
// it. Only a wrong argument count or type fills the error slot. Raw bytes that are not UTF-8 pass
// inside a string, a raw tab does not.
TEST(JsonModuleTest, Valid) {
  std::vector<Row> rows = {
      {"Valid", {S("")}, "(false, None)"},
      {"Valid", {S("[1,2,]")}, "(false, None)"},
      {"Valid", {S("\n42\n")}, "(true, None)"},
      {"Valid", {S("\"\xff\xfe\"")}, "(true, None)"},
      {"Valid", {S("\"a\tb\"")}, "(false, None)"},
      {"Valid", {S(std::string(10000, '[') + std::string(10000, ']'))}, "(true, None)"},
      {"Valid", {S(std::string(10001, '[') + std::string(10001, ']'))}, "(false, None)"},
      {"Valid", {I(1)}, "(None, !json.Valid argument must be string)"},
      {"Valid", {S("1"), S("2")}, "(None, !json.Valid requires exactly one argument)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(JsonModuleTest, Indent) {
  // Numbers keep their spelling, so 1.50 does not become 1.5. Empty containers stay on one line,
  // and an empty indent still breaks lines. The row with "{" and 2 shows that argument types are
  // judged before the text, which is itself invalid JSON.
  std::vector<Row> rows = {
      {"Indent",
       {S(R"({"a":[1,2],"b":{}})"), S("  ")},
       "(\"{\\n  \\\"a\\\": [\\n    1,\\n    2\\n  ],\\n  \\\"b\\\": {}\\n}\", None)"},
      // Member order, number text and repeated keys stay; white space around goes.
      {"Indent",
       {S(" {\"z\": 1.50, \"a\": [], \"z\": 2} \n"), S("\t")},
       "(\"{\\n\\t\\\"z\\\": 1.50,\\n\\t\\\"a\\\": [],\\n\\t\\\"z\\\": 2\\n}\", None)"},
      {"Indent", {S("[1,[2]]"), S("")}, "(\"[\\n1,\\n[\\n2\\n]\\n]\", None)"},
      {"Indent", {S("7"), S("  ")}, "(\"7\", None)"},
      {"Indent",
       {S(""), S("  ")},
       "(None, !json.Indent: invalid JSON: unexpected end of JSON input)"},
      {"Indent", {S("{"), I(2)}, "(None, !json.Indent arguments must be strings)"},
      {"Indent",
       {S("{}")},
       "(None, !json.Indent requires exactly two arguments (jsonStr, indent))"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(JsonModuleTest, Record) {
  const value::Module& m = ModuleOf<Module>();
  EXPECT_EQ(m.Name(), "json");
  std::vector<std::string> names;
  // The expected names are not in alphabetical order, so this also fixes the order in which the
  // table lists its functions.
  for (const auto& [name, fn] : m.Functions().entries()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Marshal", "Unmarshal", "Valid", "Indent"}));
  EXPECT_TRUE(m.Functions().Find("Marshal")->Doc().starts_with(
      "Marshal converts a Morvith value to JSON string.\n\nSyntax:\n  json.Marshal(value) "
      "(string, error)\n\nParameters:\n"));
}

}  // namespace
}  // namespace morvith::stdlib::modules::json
