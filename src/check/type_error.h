// One finding of the type checker. Warnings are findings too: their message starts with
// "WARNING: " and they sit in the same list as the errors.
#pragma once

#include <string>

#include "check/types.h"
#include "syntax/token.h"

namespace morvith::check {

inline constexpr std::string_view kWarningPrefix = "WARNING: ";

struct TypeError {
  std::string Message;
  syntax::Position Position;
  ObjectType Expected;  // empty when the finding names no required type
  ObjectType Actual;    // empty when the finding names no found type
  std::string Suggestion;

  // "file:line:col: type error: message (expected E, got A)" with an optional second line
  // "  suggestion: ...". The location is left out when the position has no file name.
  std::string Error() const;
  bool operator==(const TypeError&) const = default;
};

}  // namespace morvith::check
