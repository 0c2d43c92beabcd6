// Type-name classification, compatibility and the common-type rule.
#include "check/types.h"

#include <array>
#include <iterator>
#include <string_view>

#include "base/name_table.h"

namespace morvith::check {
namespace {

// Decides what a type name is and whether one type can stand for another, working on the spelling
// alone. Numeric names are looked up in two parallel tables that give width and signedness; the
// other classes are recognized by exact name or by prefix. `IsCompatible` tries the special cases
// first and leaves the numeric widening rule for last, and `findCommonType` folds a list by asking
// it in both directions.
struct NumericInfo {
  int width;
  bool isSigned;
};

// The numeric type names and what each is; the names packed (base/name_table.h), as a table of
// views is data the loader rewrites at start.
constexpr std::string_view kNumericNameList[] = {
    "int8",  "int16",  "int32",  "int64",  "int",  "float32", "float64",
    "uint8", "uint16", "uint32", "uint64", "uint", "uintptr",
};
constexpr auto kNumericNames = base::PackNames<kNumericNameList>();
// Entries match `kNumericNameList` by index, so a name added or moved there needs the same change
// here. The plain "int" and "uint" count as 64 bits wide.
constexpr std::array<NumericInfo, std::size(kNumericNameList)> kNumericTypes{{
    {8, true},
    {16, true},
    {32, true},
    {64, true},
    {64, true},
    {32, true},
    {64, true},
    {8, false},
    {16, false},
    {32, false},
    {64, false},
    {64, false},
    {64, false},
}};

const NumericInfo* findNumeric(std::string_view t) {
  for (size_t i = 0; i < kNumericNames.size(); ++i) {
    if (kNumericNames[i] == t) return &kNumericTypes[i];
  }
  return nullptr;
}

}  // namespace

bool isNumericType(std::string_view t) { return findNumeric(t) != nullptr; }

bool isFloatType(std::string_view t) { return t == "float32" || t == "float64"; }

bool isIntegerType(std::string_view t) { return isNumericType(t) && !isFloatType(t); }

bool isTypedArrayType(std::string_view t) {
  return t == "int[]" || t == "bool[]" || t == "string[]" || t == "float64[]";
}

bool isArrayType(std::string_view t) { return t == "array" || isTypedArrayType(t); }

ObjectType typedArrayElementType(std::string_view t) {
  if (!isTypedArrayType(t)) return "";
  // The check above guarantees a "[]" ending, so cutting two characters turns "bool[]" into
  // "bool".
  return ObjectType(t.substr(0, t.size() - 2));
}

ObjectType arrayTypeFor(std::string_view elementType) {
  if (elementType == "int" || elementType == "bool" || elementType == "string" ||
      elementType == "float64") {
    return ObjectType(elementType) + "[]";
  }
  return "array";
}

bool isMapType(std::string_view t) { return t == "map" || t.starts_with("map["); }

bool isFunctionType(std::string_view t) { return t == "function" || t.starts_with("function("); }

bool isUserDefinedStructType(std::string_view t) {
  if (t.empty()) return false;
  if (t.find('.') != std::string_view::npos) return true;
  return t[0] >= 'A' && t[0] <= 'Z';
}

// Floats count as signed: float64 accepts int32 (64 >= 32), float32 refuses int (32 < 64), and int
// refuses uint8 because the signedness differs.
bool areNumericTypesCompatible(std::string_view expected, std::string_view actual) {
  const NumericInfo* e = findNumeric(expected);
  const NumericInfo* a = findNumeric(actual);
  if (e == nullptr || a == nullptr) return false;
  return e->isSigned == a->isSigned && e->width >= a->width;
}

bool IsCompatible(std::string_view expected, std::string_view actual) {
  if (expected == actual) return true;
  if (expected == "any") return true;
  if (expected == "error" && (actual == "error" || actual == "any" || actual == "null")) {
    return true;
  }
  // Past the returns above, an "any" value fits nothing more specific, so it cannot stand in for
  // "int" or "string".
  if (actual == "any") return false;
  if (isUserDefinedStructType(expected) &&
      (actual == "struct" || isUserDefinedStructType(actual))) {
    return true;
  }
  if (isUserDefinedStructType(actual) && expected == "struct") return true;
  if (isMapType(expected) && actual == "map") return true;
  // A bare "map" matches any map type in either direction, but two different spelled-out map types
  // reach the end and are refused.
  if (expected == "map" && isMapType(actual)) return true;
  if (isArrayType(expected) && isArrayType(actual)) return true;
  return areNumericTypesCompatible(expected, actual);
}

// Folds from left to right, starting with the first type: int, float64, int becomes float64 at the
// second entry and stays there, while int, string gives "array" at once.
ObjectType findCommonType(const std::vector<ObjectType>& types) {
  if (types.empty()) return "unknown";
  ObjectType common = types.front();
  for (size_t i = 1; i < types.size(); ++i) {
    const ObjectType& t = types[i];
    if (t == common) continue;
    if (IsCompatible(common, t)) {
      // A float joining integers widens the common type to that float.
      if (isNumericType(common) && isNumericType(t) && isFloatType(t) && !isFloatType(common)) {
        common = t;
      }
      continue;
    }
    // The new type may be the more general one; the pair is then accepted and the running type
    // stays as it was.
    if (IsCompatible(t, common)) continue;
    return "array";
  }
  return common;
}

std::string mismatchSuggestion(std::string_view expected, std::string_view actual) {
  if (expected == "string" && actual == "int") return "use string literal or string conversion";
  if (expected == "int" && actual == "string") {
    return "use integer literal or convert string to int";
  }
  if (expected == "bool" && actual != "bool") return "use boolean literal (true/false)";
  return "";
}

}  // namespace morvith::check
