// The names a program may use without declaring them: the engine builtins and the few library
// exports the checker knows by heart.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/symbols.h"

namespace morvith::check {

struct BuiltinBinding {
  std::string_view name;
  SignatureRef signature;  // null for the first `append` entry, which is replaced later
};

// The builtin bindings in the order they are made.
const std::vector<BuiltinBinding>& builtinBindings();
// The signature `append` finally carries: (array, any) -> array.
SignatureRef appendSignature();

// A module name without "/" or "\" that does not begin with "." (the empty name included).
bool isStandardLibraryModule(std::string_view moduleName);
// Exported names and their types for the modules the checker knows; empty for the others.
std::vector<std::pair<std::string, ObjectType>> getStandardLibrarySymbols(
    std::string_view moduleName);

}  // namespace morvith::check
