/*
 * Checks the cast module's six converters and CanCast, mostly through tables of calls whose
 * answers are compared as typed text. Each row goes through call, and ok or fail builds the
 * expected (value, error) pair, so a wrong result type fails even when the digits match. Separate
 * tests cover what text cannot show: which object comes back, and which key object a map keeps.
 */
#include "stdlib/modules/cast/cast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "module_test_support.h"

namespace morvith::stdlib::modules::cast {
namespace {

using namespace test_support;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Value M(std::vector<std::pair<Value, Value>> entries) {
  auto m = value::MakeRef<value::Map>();
  for (auto& [k, v] : entries) m->Store(k, v);
  return Value(std::move(m));
}

// A fresh two-field struct on each call. It stands for the kind of value that converts to a string
// or a map but not to a boolean.
Value point() {
  return Value(value::Struct::Make(
      "Point", std::vector<value::StructField>{{"x", I(1)}, {"y", I(2)}}));
}

Value call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Success leaves the error slot null. The argument carries the type name as well, as in "INTEGER
// 3", to match what Typed prints.
std::string ok(std::string_view typedValue) {
  return "(" + std::string(typedValue) + ", NULL None)";
}
// Failure puts null in the value slot and the message, word for word, in the error slot.
std::string fail(std::string_view message) {
  return "(NULL None, ERROR_VALUE " + std::string(message) + ")";
}

void runRows(const std::vector<Row>& rows) { ExpectRows(rows, call, Typed); }

TEST(CastTest, ToStringAndNumbers) {
  // The smallest int64 is also the expected answer for floats that ToInt cannot represent, so it
  // appears both as a true result and as the out-of-range one.
  const std::string kMinInt = "INTEGER -9223372036854775808";
  // Floats truncate toward zero: 3.99 gives 3 and -3.99 gives -3. NaN, infinity and 9.3e18, which
  // is above 2^63, give the smallest integer instead of an error, while an out-of-range string is
  // an error. 0x1.fffffffffffffp62 is the largest double below 2^63, that is 2^63 - 1024, and must
  // still convert exactly. In the other direction 2^53 + 1 has no double of its own and rounds to
  // 9007199254740992.
  runRows({
      {"ToString", {F(1000000.0)}, ok("STRING 1e+06")},
      {"ToString", {F(123456.0)}, ok("STRING 123456")},
      {"ToString", {F(0.00001)}, ok("STRING 1e-05")},
      {"ToString", {F(2.0)}, ok("STRING 2")},
      {"ToString", {F(-kInf)}, ok("STRING -Inf")},
      {"ToString", {I(-42)}, ok("STRING -42")},
      {"ToString", {N}, ok("STRING None")},
      {"ToString", {B(true)}, ok("STRING true")},
      {"ToString", {A({I(1), S("a")})}, ok("STRING [1, a]")},
      {"ToInt", {F(3.99)}, ok("INTEGER 3")},
      {"ToInt", {F(-3.99)}, ok("INTEGER -3")},
      {"ToInt", {F(kNaN)}, ok(kMinInt)},
      {"ToInt", {F(kInf)}, ok(kMinInt)},
      {"ToInt", {F(9.3e18)}, ok(kMinInt)},
      {"ToInt", {F(-0x1p63)}, ok(kMinInt)},
      {"ToInt", {F(0x1.fffffffffffffp62)}, ok("INTEGER 9223372036854774784")},
      {"ToInt", {B(true)}, ok("INTEGER 1")},
      {"ToInt", {S("+42")}, ok("INTEGER 42")},
      {"ToInt", {S("-9223372036854775808")}, ok(kMinInt)},
      {"ToInt",
       {S(" 42")},
       fail("cast.ToInt: cannot convert string \" 42\" to integer: strconv.ParseInt: parsing "
            "\" 42\": invalid syntax")},
      {"ToInt",
       {S("0x10")},
       fail("cast.ToInt: cannot convert string \"0x10\" to integer: strconv.ParseInt: parsing "
            "\"0x10\": invalid syntax")},
      {"ToInt",
       {S("9223372036854775808")},
       fail("cast.ToInt: cannot convert string \"9223372036854775808\" to integer: "
            "strconv.ParseInt: parsing \"9223372036854775808\": value out of range")},
      {"ToInt", {N}, fail("cast.ToInt: cannot convert None to integer")},
      {"ToInt", {A({})}, fail("cast.ToInt: cannot convert ARRAY to integer")},
      {"ToFloat", {S("1_000.5")}, ok("FLOAT64 1000.5")},
      {"ToFloat", {S("Infinity")}, ok("FLOAT64 +Inf")},
      {"ToFloat", {S("0x1p-2")}, ok("FLOAT64 0.25")},
      {"ToFloat", {I(int64_t{1} << 53 | 1)}, ok("FLOAT64 9.007199254740992e+15")},
      {"ToFloat", {B(false)}, ok("FLOAT64 0")},
      {"ToFloat",
       {S("1e400")},
       fail("cast.ToFloat: cannot convert string \"1e400\" to float: strconv.ParseFloat: parsing "
            "\"1e400\": value out of range")},
      {"ToFloat",
       {S("abc")},
       fail("cast.ToFloat: cannot convert string \"abc\" to float: strconv.ParseFloat: parsing "
            "\"abc\": invalid syntax")},
      {"ToFloat", {N}, fail("cast.ToFloat: cannot convert None to float")},
      {"ToFloat", {M({})}, fail("cast.ToFloat: cannot convert MAP to float")},
  });
}

TEST(CastTest, ToBoolArrayMap) {
  // ToBool ignores case and surrounding whitespace in strings, yet its error quotes the string
  // untrimmed. NaN counts as true because only zero, of either sign, is false. ToArray splits a
  // string by UTF-8 character, so the two bytes c3 a9 make one element, and the stray byte ff
  // becomes U+FFFD. Positions in the ToMap messages count from 0.
  runRows({
      {"ToBool", {S(" YES ")}, ok("BOOLEAN true")},
      {"ToBool", {S("\tOff\n")}, ok("BOOLEAN false")},
      {"ToBool", {S("")}, ok("BOOLEAN false")},
      {"ToBool",
       {S(" maybe ")},
       fail("cast.ToBool: cannot convert string \" maybe \" to boolean (valid values: "
            "true/false, 1/0, yes/no, on/off)")},
      {"ToBool", {F(kNaN)}, ok("BOOLEAN true")},
      {"ToBool", {F(-0.0)}, ok("BOOLEAN false")},
      {"ToBool", {M({})}, ok("BOOLEAN false")},
      {"ToBool", {M({{S("a"), I(1)}})}, ok("BOOLEAN true")},
      {"ToBool", {A({})}, ok("BOOLEAN false")},
      {"ToBool", {N}, ok("BOOLEAN false")},
      {"ToBool", {I(-1)}, ok("BOOLEAN true")},
      {"ToBool", {point()}, fail("cast.ToBool: cannot convert STRUCT to boolean")},
      {"ToArray", {S("h\xc3\xa9llo")}, ok("ARRAY [h, \xc3\xa9, l, l, o]")},
      {"ToArray", {S("a\xff")}, ok("ARRAY [a, \xef\xbf\xbd]")},
      {"ToArray", {M({})}, ok("ARRAY []")},
      {"ToArray", {M({{S("k"), I(1)}, {I(2), B(true)}})}, ok("ARRAY [[k, 1], [2, true]]")},
      {"ToArray", {N}, fail("cast.ToArray: cannot convert None to array")},
      {"ToArray", {I(1)}, fail("cast.ToArray: cannot convert INTEGER to array")},
      {"ToMap", {A({A({I(1), S("a")}), A({I(1), S("b")})})}, ok("MAP {1: b}")},
      {"ToMap", {A({})}, ok("MAP {}")},
      {"ToMap",
       {A({A({I(1), I(2), I(3)})})},
       fail("cast.ToMap: array element 0 has 3 elements (expected 2 for [key, value] pair)")},
      {"ToMap",
       {A({A({S("a"), I(1)}), I(5)})},
       fail("cast.ToMap: array element 1 is not an array (expected [key, value] pairs)")},
      {"ToMap",
       {A({A({F(1.5), I(2)})})},
       fail("cast.ToMap: key at pair 0 is not hashable (type: FLOAT64)")},
      {"ToMap", {N}, fail("cast.ToMap: cannot convert None to map")},
      {"ToMap", {S("x")}, fail("cast.ToMap: cannot convert STRING to map")},
  });

  // A struct gives a map of its field names.
  Value r = (*call("ToMap", {point()}).as<value::Tuple>())[0];
  // Stops the test here if the answer is not a map, since the next lines use it as one without
  // checking.
  ASSERT_TRUE(r.isMap());
  EXPECT_EQ(r.as<value::Map>()->Size(), 2);
  EXPECT_EQ(r.as<value::Map>()->FindString("y")->asInteger(), 2);

  // A later pair with an equal key replaces the key object as well as the value.
  Value k1 = S("k"), k2 = S("k");
  // k1 and k2 are separate string objects with equal text, so comparing printed keys could not
  // tell which one the map kept. Slot 0 holding k2 shows that the second pair replaced both halves
  // of the entry.
  Value m = (*call("ToMap", {A({A({k1, I(1)}), A({k2, I(2)})})}).as<value::Tuple>())[0];
  EXPECT_EQ(m.as<value::Map>()->slotKey(0).asObject(), k2.asObject());
}

// A value already of the target type comes back as the same object. Comparing objects rather than
// contents makes an equal copy fail.
TEST(CastTest, NothingToConvertAnswersTheArgument) {
  Value s = S("x"), a = A({I(1)}), m = M({{I(1), I(2)}});
  for (auto [fn, v] : std::vector<std::pair<std::string_view, Value>>{
           {"ToString", s}, {"ToArray", a}, {"ToMap", m}}) {
    Value r = (*call(fn, {v}).as<value::Tuple>())[0];
    EXPECT_EQ(r.asObject(), v.asObject()) << fn;
  }
  // Adding through the answer of ToArray shows in the argument.
  Value r = (*call("ToArray", {a}).as<value::Tuple>())[0];
  // ToArray handed back a itself, so appending 2 to [1] through r must make a print as [1, 2].
  r.as<value::Array>()->Append(I(2));
  EXPECT_EQ(a.Inspect(), "[1, 2]");
}

TEST(CastTest, CanCast) {
  Value t = B(true);
  // A conversion that would fail is an ordinary false here, not an error; errors are kept for a
  // wrong argument count, a target that is not a string, or an unknown target name. The target
  // name ignores case but is not trimmed, so "INT" works and " int" does not. For maps the answer
  // depends on the contents: [[true, 1]] passes, while [[1.0, 1]] fails because a float cannot be
  // a key.
  runRows({
      {"CanCast", {point(), S("String")}, ok("BOOLEAN true")},
      {"CanCast", {N, S("bool")}, ok("BOOLEAN true")},
      {"CanCast", {N, S("int")}, ok("BOOLEAN false")},
      {"CanCast", {S("12"), S("INT")}, ok("BOOLEAN true")},
      {"CanCast", {S("1.5"), S("int")}, ok("BOOLEAN false")},
      {"CanCast", {S("1.5"), S("float")}, ok("BOOLEAN true")},
      {"CanCast", {S(" on "), S("bool")}, ok("BOOLEAN true")},
      {"CanCast", {S("maybe"), S("bool")}, ok("BOOLEAN false")},
      {"CanCast", {point(), S("bool")}, ok("BOOLEAN false")},
      {"CanCast", {M({}), S("array")}, ok("BOOLEAN true")},
      {"CanCast", {I(1), S("array")}, ok("BOOLEAN false")},
      {"CanCast", {point(), S("map")}, ok("BOOLEAN true")},
      {"CanCast", {A({}), S("map")}, ok("BOOLEAN true")},
      {"CanCast", {A({A({t, I(1)})}), S("map")}, ok("BOOLEAN true")},
      {"CanCast", {A({A({F(1), I(1)})}), S("map")}, ok("BOOLEAN false")},
      {"CanCast",
       {I(1), S("number")},
       fail("cast.CanCast: unknown target type \"number\" (valid types: string, int, float, "
            "bool, array, map)")},
      {"CanCast",
       {I(1), S(" int")},
       fail("cast.CanCast: unknown target type \" int\" (valid types: string, int, float, bool, "
            "array, map)")},
      {"CanCast",
       {I(1), I(2)},
       fail("cast.CanCast: second argument must be a string (target type)")},
      {"CanCast", {I(1)}, fail("cast.CanCast requires exactly two arguments (value, targetType)")},
  });
}

TEST(CastTest, CountMessagesAndHelp) {
  for (std::string_view fn : {"ToString", "ToInt", "ToFloat", "ToBool", "ToArray", "ToMap"}) {
    // The message has to be the same for too few and too many arguments, so one expected text
    // serves both calls.
    std::string want = fail("cast." + std::string(fn) + " requires exactly one argument");
    EXPECT_EQ(Typed(call(fn, {})), want);
    EXPECT_EQ(Typed(call(fn, {I(1), I(2)})), want);
  }
  const value::Module& m = ModuleOf<Module>();
  EXPECT_EQ(m.Name(), "cast");
  // The six converters plus CanCast. Adding a function to the module means raising this number.
  EXPECT_EQ(m.Functions().size(), 7u);
  std::string doc = m.Functions().Find("ToBool")->Doc();
  // Looks for each section heading separately, so the wording inside a section can change without
  // breaking the test.
  for (std::string_view part :
       {"ToBool ", "\n\nSyntax:\n  cast.ToBool(value) (bool, error)", "\n\nParameters:\n",
        "\n\nReturns:\n", "\n\nExamples:\n", "\n\nConversion Rules:\n"})
    EXPECT_NE(doc.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace morvith::stdlib::modules::cast
