// How declared type names relate to the type names values carry: equivalent spellings, the
// compatibility test, the suggestions that follow a mismatch, equality and zero values.
#pragma once

#include <string>
#include <string_view>

#include "interp/objects.h"

namespace morvith::interp {

class Environment;

std::string_view NormalizeTypeName(std::string_view name);
bool IsUserDefinedStructTypeName(std::string_view name);
bool AreNumericTypesCompatible(std::string_view declared, std::string_view actual);
bool IsTypeCompatible(std::string_view declared, std::string_view actual);
// Empty, or a text that starts with a line break.
std::string GetTypeMismatchSuggestion(std::string_view declared, std::string_view actual,
                                      const Value& value);
// The equality of `==` between values of other kinds, of `switch` and of `match`.
bool IsEqual(const Value& a, const Value& b);
Value GetZeroValue(std::string_view declared, Environment* env);

}  // namespace morvith::interp
