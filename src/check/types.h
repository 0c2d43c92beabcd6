// The checker's type vocabulary: type names are plain strings, compared exactly. These helpers
// classify names, decide compatibility and find the common type of a list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvith::check {

// A static type name such as "int", "int[]", "map[string]int" or "Point"; empty means none.
using ObjectType = std::string;

bool isNumericType(std::string_view t);
bool isFloatType(std::string_view t);
// The numeric names without the two float names.
bool isIntegerType(std::string_view t);
// "array" and the four typed array names.
bool isArrayType(std::string_view t);
bool isTypedArrayType(std::string_view t);
// "int[]" gives "int" and so on; any other name gives "".
ObjectType typedArrayElementType(std::string_view t);
// The typed array name for an element type ("int" gives "int[]"), else "array".
ObjectType arrayTypeFor(std::string_view elementType);
// "map" and every name beginning with "map[".
bool isMapType(std::string_view t);
// "function" and every name beginning with "function(".
bool isFunctionType(std::string_view t);
// A non-empty name that contains a dot or begins with an ASCII capital letter.
bool isUserDefinedStructType(std::string_view t);

// Whether a value of type `actual` may stand where `expected` is required.
bool IsCompatible(std::string_view expected, std::string_view actual);
// The numeric widening rule: same signedness class and expected at least as wide.
bool areNumericTypesCompatible(std::string_view expected, std::string_view actual);

// The running common type of a non-empty list; "array" when two names have none.
ObjectType findCommonType(const std::vector<ObjectType>& types);

// The hint given with a type mismatch of a declaration, assignment, return or argument.
std::string mismatchSuggestion(std::string_view expected, std::string_view actual);

}  // namespace morvith::check
