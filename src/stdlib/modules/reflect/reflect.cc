/*
 * Describes script values as maps and reads such maps back. describe finds the kind and the name
 * of a value, typeObject puts them into a Type map, and ValueOf stores a value next to its Type
 * map. The other builtins are made by accessor, which shares one argument check and then runs a
 * small reader on the map. The maps carry no mark of where they came from: an accessor takes any
 * map, and a missing key leads to a default instead of an error. Results are returned directly,
 * not in a tuple with an error.
 */
#include "stdlib/modules/reflect/reflect.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stdlib/library.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::reflect {
namespace {

using value::Value;

// kind refers only to string literals, so the view stays valid for as long as the program runs.
// name is an owned copy, because a struct's type name belongs to the struct.
struct Description {
  std::string_view kind;
  std::string name;
};

// The tag settles numbers, booleans and null; the object kind is consulted only for what remains.
// Kind and name mostly agree, but a float is "float" with the name "float64", and null is "nil"
// with the name "None".
Description describe(const Value& v) {
  switch (v.tag()) {
    case Value::Tag::kInteger:
      return {"int", "int"};
    case Value::Tag::kFloat:
      return {"float", "float64"};
    case Value::Tag::kBoolean:
      return {"bool", "bool"};
    case Value::Tag::kNull:
      return {"nil", "None"};
    default:
      break;
  }
  switch (v.kind()) {
    case value::ObjectKind::kString:
      return {"string", "string"};
    case value::ObjectKind::kArray:
      return {"array", "array"};
    case value::ObjectKind::kMap:
      return {"map", "map"};
    case value::ObjectKind::kTuple:
      return {"tuple", "tuple"};
    case value::ObjectKind::kErrorValue:
      return {"error", "error"};
    case value::ObjectKind::kStruct: {
      const std::string& name = v.as<value::Struct>()->TypeName();
      // A struct without a type name is called "struct", so the name is not left empty.
      return {"struct", name.empty() ? "struct" : name};
    }
    default:
      // Any other object shares the kind "object" and is told apart only by its name.
      return {"object", std::string(v.Type())};
  }
}

// Only a struct's Type map has the key "fields", an array of field names without their values.
Value typeObject(const Value& v) {
  Description d = describe(v);
  auto m = value::MakeRef<value::Map>();
  m->SetString("name", value::MakeString(d.name));
  m->SetString("kind", value::MakeString(d.kind));
  if (const auto* s = v.as<value::Struct>()) {
    // The fields are copied out first, so the new strings are made while walking the copy and not
    // the struct itself.
    std::vector<value::StructField> read = value::SnapshotFields(*s);
    std::vector<Value> fields;
    fields.reserve(read.size());
    for (const value::StructField& f : read) fields.push_back(value::MakeString(f.name));
    m->SetString("fields", value::MakeArray(std::move(fields)));
  }
  return Value(std::move(m));
}

std::string expectedOne(std::string_view fn) {
  return "reflect." + std::string(fn) + ": expected 1 argument";
}

Value TypeOf(Args args) {
  if (args.size() != 1) return PlainError(expectedOne("TypeOf"));
  return typeObject(args[0]);
}

Value ValueOf(Args args) {
  if (args.size() != 1) return PlainError(expectedOne("ValueOf"));
  auto m = value::MakeRef<value::Map>();
  m->SetString("value", args[0]);
  // The Type is worked out once, here. If a script later replaces the entry "value" in this map,
  // the stored Type stays as it was.
  m->SetString("type", typeObject(args[0]));
  return Value(std::move(m));
}

Value KindOf(Args args) {
  if (args.size() != 1) return PlainError(expectedOne("KindOf"));
  // Gives the same text as the "kind" entry of TypeOf, without building the map.
  return value::MakeString(describe(args[0]).kind);
}

// The accessors: `fn` is the function's name, `what` is "Type" or "Value"; `read` gets the map.
template <class Read>
value::NativeFn accessor(std::string_view fn, std::string_view what, Read read) {
  // The closure keeps fn and what as views, so both must outlive the builtin. Module passes string
  // literals, which do.
  return [fn, what, read](Args args) -> Value {
    if (args.size() != 1) return PlainError(expectedOne(fn));
    const auto* m = args[0].as<value::Map>();
    if (!m)
      return PlainError("reflect." + std::string(fn) + ": argument must be a " + std::string(what));
    return read(*m);
  };
}

// The accessors read the script's map through value::LookupString, under the map's task lock.

// The String stored under the key itself, or a new "unknown".
Value storedString(const value::Map& m, std::string_view key) {
  std::optional<Value> v = value::LookupString(m, key);
  // An entry of another type is treated like a missing one. The lookup's result is a local Value,
  // so moving it out leaves the map's entry in place.
  if (v && v->isString()) return std::move(*v);
  return value::MakeString("unknown");
}

Value stored(const value::Map& m, std::string_view key) {
  // A missing key reads as null, so ValueInterface gives the same answer for a map without "value"
  // as for one that holds None.
  return value::LookupString(m, key).value_or(value::NullValue);
}

// A missing key and a stored null both count as holding nothing. ValueIsNil and ValueIsValid both
// rest on this test, which makes them exact opposites, even for an empty map.
bool holdsValue(const value::Map& m) {
  std::optional<Value> v = value::LookupString(m, "value");
  return v && !v->isNull();
}

}  // namespace

value::Ref<value::Module> Module() {
  return MakeModule(
      "reflect",
      {
          {"TypeOf", "TypeOf returns the Type of a value: a map with its name and kind.", TypeOf},
          {"ValueOf", "ValueOf returns the Value of a value: a map with the value and its Type.",
           ValueOf},
          {"KindOf", "KindOf returns the kind of a value as a string.", KindOf},
          {"TypeName", "TypeName returns the name stored in a Type.",
           accessor("TypeName", "Type",
                    [](const value::Map& m) { return storedString(m, "name"); })},
          {"TypeKind", "TypeKind returns the kind stored in a Type.",
           accessor("TypeKind", "Type",
                    [](const value::Map& m) { return storedString(m, "kind"); })},
          {"TypeString", "TypeString returns the string form of a Type, which is its name.",
           accessor("TypeString", "Type",
                    [](const value::Map& m) { return storedString(m, "name"); })},
          {"ValueType", "ValueType returns the Type stored in a Value.",
           accessor("ValueType", "Value", [](const value::Map& m) { return stored(m, "type"); })},
          {"ValueInterface", "ValueInterface returns the value held by a Value.",
           accessor("ValueInterface", "Value",
                    [](const value::Map& m) { return stored(m, "value"); })},
          {"ValueKind", "ValueKind returns the kind of the value held by a Value.",
           accessor("ValueKind", "Value",
                    [](const value::Map& m) {
                      std::optional<Value> v = value::LookupString(m, "value");
                      // The kind is taken from the held value itself, not from the Type map stored
                      // beside it. A missing value gives "unknown", while a stored None gives
                      // "nil".
                      return value::MakeString(v ? describe(*v).kind : "unknown");
                    })},
          {"ValueIsNil", "ValueIsNil reports whether a Value holds no value or None.",
           accessor("ValueIsNil", "Value",
                    [](const value::Map& m) { return Value::Boolean(!holdsValue(m)); })},
          {"ValueIsValid", "ValueIsValid reports whether a Value holds a value other than None.",
           accessor("ValueIsValid", "Value",
                    [](const value::Map& m) { return Value::Boolean(holdsValue(m)); })},
      });
}

}  // namespace morvith::stdlib::modules::reflect
