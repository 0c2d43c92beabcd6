// Small helpers shared by the compiler's source files.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "syntax/ast.h"

namespace morvith::bytecode {

inline std::unexpected<std::string> Fail(std::string message) {
  return std::unexpected(std::move(message));
}

// The name of a node's kind as messages print it ("IntegerLiteral"), "<nil>" when absent.
std::string TypeNameOf(const syntax::Node* node);

// The warning badge word as the terminal style renders it.
std::string WarningBadge();

}  // namespace morvith::bytecode

// Returns from the enclosing function with `prefix` + the failure's text when `expr` fails. The
// prefix is evaluated only on failure.
#define MORVITH_TRY(expr, prefix)                                                                \
  do {                                                                                           \
    auto morvith_status_ = (expr);                                                               \
    if (!morvith_status_) return std::unexpected(std::string(prefix) + morvith_status_.error()); \
  } while (0)
