// The names of the interpreter's 15 global builtins, in the order every scope binds them.
#pragma once

#include <array>
#include <string_view>

namespace morvith::interp {

inline constexpr std::array<std::string_view, 15> kBuiltinNames = {
    "range",  "append",   "enumerate",        "len",            "sort",
    "sortBy", "make",     "await",            "sleep",          "newGroup",
    "awaitWithTimeout",   "newCancelToken",   "cancel",         "isCancelled",
    "sleepUntil"};

}  // namespace morvith::interp
