/*
 * Gives scripts the JSON codec and the base JSON text helpers as functions. A function checks the
 * argument count, then the argument types, and then hands the work to Encode, Decode or a base
 * helper; the outcome goes back through Ok or Fail. No state is kept here between calls. Module
 * builds the table that ties a script name to its help text and function.
 */
#include "stdlib/modules/json/json.h"

#include "base/json.h"
#include "stdlib/library.h"
#include "stdlib/modules/json/codec.h"

namespace morvith::stdlib::modules::json {
namespace {

using value::FalseValue;
using value::TrueValue;

// The kinds Marshal takes as a whole; anything else is only written inside a container.
bool marshalable(const Value& v) {
  switch (v.tag()) {
    case Value::Tag::kNull:
    case Value::Tag::kBoolean:
    case Value::Tag::kInteger:
    case Value::Tag::kFloat:
      return true;
    case Value::Tag::kObject:
      // Another kind of object is refused on its own, though Encode would write it as a string of
      // its printed form inside a container.
      return v.isString() || v.isArray() || v.isMap();
    default:
      return false;
  }
}

// The type test covers the outermost value alone; what lies inside is judged by Encode as it
// walks. A NaN passes the test and fails there, giving "json.Marshal failed: json: unsupported
// value: NaN".
Value Marshal(Args args) {
  if (args.size() != 1) return Fail(Requires("json.Marshal", 1));
  if (!marshalable(args[0])) {
    return Fail("json.Marshal: unsupported type " + std::string(args[0].Type()));
  }
  auto text = Encode(args[0]);
  if (!text) {
    // The key message already starts with "json.Marshal:", so a prefix here would name the
    // function twice.
    if (text.error().kind == EncodeError::Kind::kKeys) return Fail(text.error().message);
    return Fail("json.Marshal failed: " + text.error().message);
  }
  return Ok(value::MakeString(*text));
}

// The text "null" succeeds with None, so a caller tells failure by the error and not by the value.
// "1e2" gives the Integer 100, while "9223372036854775808", one past the largest signed 64-bit
// integer, gives a Float.
Value Unmarshal(Args args) {
  if (args.size() != 1) return Fail(Requires("json.Unmarshal", 1));
  const auto* s = args[0].as<value::String>();
  if (!s) return Fail("json.Unmarshal argument must be string");
  auto v = Decode(s->view());
  if (!v) return Fail("json.Unmarshal failed: " + v.error());
  return Ok(std::move(*v));
}

// Malformed text is an ordinary answer, false with no error; the error is kept for a wrong
// argument count or a non-string.
Value Valid(Args args) {
  if (args.size() != 1) return Fail(Requires("json.Valid", 1));
  const auto* s = args[0].as<value::String>();
  if (!s) return Fail("json.Valid argument must be string");
  return Ok(base::ValidJson(s->view()) ? TrueValue : FalseValue);
}

// Works on the text without Decode or Encode, so their number conversion and key sorting do not
// apply.
Value Indent(Args args) {
  if (args.size() != 2) return Fail(Requires("json.Indent", 2, "jsonStr, indent"));
  const auto* text = args[0].as<value::String>();
  const auto* indent = args[1].as<value::String>();
  if (!text || !indent) return Fail("json.Indent arguments must be strings");
  // Compacting comes first: it reports malformed text under its own message and gives the layout
  // step compact input.
  auto compact = base::CompactJson(text->view());
  if (!compact) return Fail("json.Indent: invalid JSON: " + compact.error().message);
  auto laidOut = base::IndentJson(*compact, "", indent->view());
  if (!laidOut) return Fail("json.Indent failed: " + laidOut.error().message);
  return Ok(value::MakeString(*laidOut));
}

}  // namespace

// The functions above spell their script names out in their messages, so renaming an entry means
// changing those and its help too.
value::Ref<value::Module> Module() {
  return MakeModule(
      "json",
      {
          {"Marshal",
           Help("Marshal", "converts a Morvith value to JSON string.")
               .Syntax("json.Marshal(value) (string, error)")
               .Section("Parameters",
                        {"value any - The value to encode (string, integer, boolean, None, "
                         "array, or map)"})
               .Section("Returns", {"string - The compact JSON text", kErrorReturnLine})
               .Section("Examples",
                        {"json.Marshal(42)  // \"42\"", "json.Marshal([1, 2, 3])  // \"[1,2,3]\"",
                         "json.Marshal({\"name\": \"Ada\"})  // "
                         "\"{\\\"name\\\":\\\"Ada\\\"}\""}),
           Marshal},
          {"Unmarshal",
           Help("Unmarshal", "parses JSON string and returns the corresponding Morvith value.")
               .Syntax("json.Unmarshal(jsonStr string) (value, error)")
               .Section("Parameters", {"jsonStr string - The JSON text to decode"})
               .Section("Returns",
                        {"value - The decoded value (None, boolean, integer, float, string, "
                         "array or map)",
                         kErrorReturnLine})
               .Section("Examples", {"json.Unmarshal(\"42\")  // 42",
                                     "json.Unmarshal(\"[1, 2, 3]\")  // [1, 2, 3]",
                                     "json.Unmarshal(\"{\\\"a\\\": 1}\")  // {\"a\": 1}"}),
           Unmarshal},
          {"Valid",
           Help("Valid", "validates whether a string is valid JSON.")
               .Syntax("json.Valid(jsonStr string) (boolean, error)")
               .Section("Parameters", {"jsonStr string - The text to check"})
               .Section("Returns", {"boolean - true when the text is one well-formed JSON value",
                                    kErrorReturnLine})
               .Section("Example", {"ok, err := json.Valid(\"{\\\"a\\\": 1}\")", "if err == None {",
                                    "    fmt.Println(\"Valid JSON:\", ok)", "}"}),
           Valid},
          {"Indent",
           Help("Indent", "formats JSON string with indentation for readability.")
               .Syntax("json.Indent(jsonStr string, indent string) (string, error)")
               .Section("Parameters",
                        {"jsonStr string - The JSON text to lay out",
                         "indent string - The indent string, for example two spaces or a tab"})
               .Section("Returns", {"string - The indented JSON text", kErrorReturnLine})
               .Section("Example", {"pretty, _ := json.Indent(\"{\\\"a\\\":[1,2]}\", \"  \")"}),
           Indent},
      });
}

}  // namespace morvith::stdlib::modules::json
