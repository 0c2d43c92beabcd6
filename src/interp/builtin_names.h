// The names of the interpreter's 15 global builtins, in the order every scope binds them.
#pragma once

#include <array>
#include <string_view>

#include "base/name_table.h"

namespace morvith::interp {

inline constexpr std::array<std::string_view, 15> kBuiltinNameList = {
    "range",  "append",   "enumerate",        "len",            "sort",
    "sortBy", "make",     "await",            "sleep",          "newGroup",
    "awaitWithTimeout",   "newCancelToken",   "cancel",         "isCancelled",
    "sleepUntil"};
// Packed: a table of views is data the loader rewrites at start.
inline constexpr auto kBuiltinNames = base::PackNames<kBuiltinNameList>();

}  // namespace morvith::interp
