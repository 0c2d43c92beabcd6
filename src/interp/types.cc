/*
 * Decides how the type name in a declaration relates to the type name a value carries, and
 * compares and creates values on that basis. Names are first reduced to a canonical spelling
 * through one table, then sorted into signed, unsigned and floating groups. The compatibility test
 * tries exact and special cases before it falls back on those groups, and the suggestion text uses
 * the same reduction to explain a mismatch. Zero values are built from the declared name alone,
 * with struct types looked up in the given scope and filled field by field. Nothing here keeps
 * state between calls.
 */
#include "interp/types.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/name_table.h"
#include "interp/environment.h"
#include "interp/symbols.h"

namespace morvith::interp {

namespace {

// Each spelling a type name may take, with the canonical name it stands for.
constexpr std::pair<std::string_view, std::string_view> kSpellingList[] = {
    {"int", "int"},           {"INTEGER", "int"},       {"int64", "int"},
    {"uint", "uint"},         {"UINT", "uint"},         {"uint64", "uint"},
    {"int8", "int8"},         {"INT8", "int8"},         {"int16", "int16"},
    {"INT16", "int16"},       {"int32", "int32"},       {"INT32", "int32"},
    {"uint8", "uint8"},       {"UINT8", "uint8"},       {"uint16", "uint16"},
    {"UINT16", "uint16"},     {"uint32", "uint32"},     {"UINT32", "uint32"},
    {"uintptr", "uintptr"},   {"UINTPTR", "uintptr"},   {"float32", "float32"},
    {"FLOAT32", "float32"},   {"float64", "float64"},   {"FLOAT64", "float64"},
    {"string", "string"},     {"STRING", "string"},     {"bool", "bool"},
    {"BOOLEAN", "bool"},      {"array", "array"},       {"ARRAY", "array"},
    {"function", "function"}, {"FUNCTION", "function"},
};
// Both columns are taken from the same list, so index i in one belongs to index i in the other.
// NormalizeTypeName relies on this pairing.
constexpr auto kSpellings = base::PackField<kSpellingList, 0>();
constexpr auto kCanonical = base::PackField<kSpellingList, 1>();

enum class Group { kNone, kSigned, kUnsigned, kFloating };

// These lists hold canonical names, so "int64" and "uint64" are absent: they normalize to "int"
// and "uint". A name must go through NormalizeTypeName before groupOf, which would otherwise
// answer kNone for them.
constexpr std::string_view kSignedList[] = {"int", "int8", "int16", "int32"};
constexpr std::string_view kUnsignedList[] = {"uint", "uint8", "uint16", "uint32", "uintptr"};
constexpr auto kSigned = base::PackNames<kSignedList>();
constexpr auto kUnsigned = base::PackNames<kUnsignedList>();

Group groupOf(std::string_view canonical) {
  for (auto s : kSigned)
    if (s == canonical) return Group::kSigned;
  for (auto s : kUnsigned)
    if (s == canonical) return Group::kUnsigned;
  if (canonical == "float32" || canonical == "float64") return Group::kFloating;
  return Group::kNone;
}

// Drops the qualifier: "geo.Point" gives "Point", and a name without a dot comes back whole.
std::string_view afterLastDot(std::string_view name) {
  auto p = name.rfind('.');
  return p == std::string_view::npos ? name : name.substr(p + 1);
}

// Unlike the group lists, this one includes "int64" and "uint64", because zeroValue compares the
// declared name without normalizing it.
constexpr std::string_view kIntegerList[] = {"int",    "int8",   "int16",  "int32",
                                             "int64",  "uint",   "uint8",  "uint16",
                                             "uint32", "uint64", "uintptr"};
constexpr auto kIntegers = base::PackNames<kIntegerList>();

// Builds the value recursively; `open` holds the names of the struct types under construction on
// the current path, outermost first.
Value zeroValue(std::string_view declared, Environment* env, std::vector<std::string>& open) {
  for (auto s : kIntegers)
    if (s == declared) return Value::Integer(0);
  if (declared == "float32") return Value(value::MakeRef<Float32>(0.0f));
  if (declared == "float64") return Value::Float(0.0);
  if (declared == "string") return value::MakeString("");
  if (declared == "bool") return value::FalseValue;
  // A map type yields an empty Value, not an empty map, and so does a declaration without a type.
  if (declared.starts_with("map[") || declared.empty()) return Value();
  Value bound;
  if (!env || !env->GetHere(Intern(declared), bound)) return Value();
  StructType* type = AsStructType(bound);
  if (!type) return Value();
  // A struct type that leads back to itself gets None for the repeated type.
  if (std::find(open.begin(), open.end(), type->Name()) != open.end()) return Value();
  // The name is on the list just while its own fields are built. Two sibling fields of type B
  // therefore both get a full B, while a field `next` of type A inside A finds A still open and
  // becomes None.
  open.push_back(type->Name());
  std::vector<Value> values;
  for (const auto& [name, fieldType] : type->Fields()) values.push_back(zeroValue(fieldType, env, open));
  open.pop_back();
  return Value(value::MakeRef<Struct>(Ref<StructType>(type), std::move(values)));
}

}  // namespace

// Matching is exact, including case. An unlisted name is returned as the same view, so the result
// is valid only as long as the caller's text.
std::string_view NormalizeTypeName(std::string_view name) {
  for (size_t i = 0; i < kSpellings.size(); ++i)
    if (kSpellings[i] == name) return kCanonical[i];
  return name;
}

// Spelling alone decides, by a dot or a leading ASCII capital. No scope is searched, so true does
// not mean that such a struct exists.
bool IsUserDefinedStructTypeName(std::string_view name) {
  if (name.empty()) return false;
  return name.find('.') != std::string_view::npos || (name[0] >= 'A' && name[0] <= 'Z');
}

bool AreNumericTypesCompatible(std::string_view declared, std::string_view actual) {
  Group d = groupOf(NormalizeTypeName(declared));
  Group a = groupOf(NormalizeTypeName(actual));
  if (d == Group::kNone || a == Group::kNone) return false;
  // Width is ignored within a group, so a declared "int8" accepts "int32". Across groups one
  // direction is allowed: declared "float64" accepts "INTEGER", but declared "int" rejects
  // "FLOAT64", and a floating type rejects "uint8".
  return d == a || (d == Group::kFloating && a == Group::kSigned);
}

bool IsTypeCompatible(std::string_view declared, std::string_view actual) {
  if (declared == actual) return true;
  // The order matters: a declared any accepts whatever comes, and after that an actual any is
  // refused by every other declared type.
  if (declared == "any" || declared == "ANY") return true;
  if (actual == "any" || actual == "ANY") return false;
  // Parameter and result types in a declared signature are not compared; being a function is
  // enough.
  if ((declared.starts_with("function(") || declared == "function") && actual == "FUNCTION") {
    return true;
  }
  // A declared map type takes any map, and "error" an error value or None (no error), as on
  // the bytecode engine.
  if (declared.starts_with("map[") && actual == "MAP") return true;
  if (declared == "error" && (actual == "ERROR_VALUE" || actual == "NULL")) return true;
  if (actual == "STRUCT" && IsUserDefinedStructTypeName(declared)) return true;
  if (declared == "STRUCT" && IsUserDefinedStructTypeName(actual)) return true;
  // The qualifier is ignored when both names look like struct names, so "geo.Point" and "Point"
  // match.
  if (IsUserDefinedStructTypeName(declared) && IsUserDefinedStructTypeName(actual) &&
      afterLastDot(declared) == afterLastDot(actual)) {
    return true;
  }
  std::string_view d = NormalizeTypeName(declared), a = NormalizeTypeName(actual);
  if (d == a) return true;
  return AreNumericTypesCompatible(d, a);
}

// Compatibility is not tested again here: "int" against "int" would still get the conversion hint.
// Call it after IsTypeCompatible has said no.
std::string GetTypeMismatchSuggestion(std::string_view declared, std::string_view actual,
                                      const Value& value) {
  std::string_view d = NormalizeTypeName(declared), a = NormalizeTypeName(actual);
  if (d == "string" && a == "int") {
    // The value is checked apart from its type name, because its content goes into the text; if it
    // is not an integer, the general wording is used.
    if (value.isInteger()) {
      return "\n  suggestion: use string conversion or string literal instead of " +
             std::to_string(value.asInteger());
    }
    return "\n  suggestion: use string conversion or string literal";
  }
  if (d == "int" && a == "string") {
    if (const auto* s = value.as<value::String>()) {
      return "\n  suggestion: use integer literal or convert '" + std::string(s->view()) +
             "' to int";
    }
    return "\n  suggestion: use integer literal or convert string to int";
  }
  if (d == "string" && a == "bool") {
    return "\n  suggestion: use string literal like \"true\" or \"false\"";
  }
  if (d == "bool" && a == "string") {
    if (const auto* s = value.as<value::String>()) {
      return "\n  suggestion: use boolean literal (true/false) instead of \"" +
             std::string(s->view()) + "\"";
    }
    return "\n  suggestion: use boolean literal (true/false)";
  }
  // Reached after the specific pairs above. The text shows canonical names, so declared "INTEGER"
  // with actual "FLOAT64" reads "from float64 to int".
  if (groupOf(d) != Group::kNone && groupOf(a) != Group::kNone) {
    return "\n  suggestion: consider explicit type conversion from " + std::string(a) + " to " +
           std::string(d);
  }
  if (d == "array") return "\n  suggestion: use array literal like [1, 2, 3] or []";
  if (a == "array") return "\n  suggestion: access array element with [index] or use array methods";
  return "";
}

bool IsEqual(const Value& a, const Value& b) {
  // No object's type is NULL: an object against null (or no value) differs without asking for
  // the type names (a linked list's `e != None`).
  if (a.isObject() != b.isObject()) {
    const Value& other = a.isObject() ? b : a;
    if (other.isNull() || IsMissing(other) || IsSignal(other)) return false;
  }
  // No numeric conversion takes place: values whose type names differ are unequal whatever they
  // hold.
  if (TypeName(a) != TypeName(b)) return false;
  if (IsMissing(a) || a.isNull()) return IsMissing(b) || b.isNull();
  switch (a.tag()) {
    case Value::Tag::kInteger:
    case Value::Tag::kBoolean:
      return a.asInteger() == b.asInteger();
    case Value::Tag::kFloat:
      // IEEE equality, as `==` compares floats.
      return a.asFloat() == b.asFloat();
    case Value::Tag::kObject:
      break;
    default:
      return false;
  }
  // b is dereferenced without a test of its own and relies on the equal type names established
  // above.
  if (const auto* s = a.as<value::String>()) return s->view() == b.as<value::String>()->view();
  if (const auto* f = As<Float32>(a, kKinds.float32)) {
    const auto* g = As<Float32>(b, kKinds.float32);
    return g && f->Get() == g->Get();
  }
  // Objects of other kinds end here as unequal, even when both sides are the same object.
  return false;
}

Value GetZeroValue(std::string_view declared, Environment* env) {
  std::vector<std::string> open;
  return zeroValue(declared, env, open);
}

}  // namespace morvith::interp
