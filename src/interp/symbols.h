// Interned names. Every identifier the interpreter meets is turned into a small number once,
// when its program is prepared, so scopes compare names as integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvith::interp {

using Symbol = uint32_t;

// The names every scope binds without a declaration: the 15 global builtins in binding order,
// then `assert`. Their symbols are fixed.
inline constexpr Symbol kNoSymbol = 0;
inline constexpr Symbol kFirstBuiltinSymbol = 1;
inline constexpr int kBuiltinCount = 15;
inline constexpr Symbol kAssertSymbol = kFirstBuiltinSymbol + kBuiltinCount;
inline constexpr Symbol kLastPredeclaredSymbol = kAssertSymbol;

inline bool IsPredeclared(Symbol s) noexcept {
  return s >= kFirstBuiltinSymbol && s <= kLastPredeclaredSymbol;
}

// The symbol of a name, made on first use. Safe from any thread.
Symbol Intern(std::string_view name);
// The name of a symbol; the reference stays valid for the life of the process.
const std::string& SymbolName(Symbol s);

}  // namespace morvith::interp
