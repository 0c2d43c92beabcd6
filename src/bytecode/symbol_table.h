// Name resolution for the compiler: one table per function being compiled (and one for the
// module), chained through `outer`, deciding whether a name is a global, a local of the
// function or a variable captured from an enclosing function.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvith::bytecode {

enum class SymbolScope : uint8_t { kGlobal, kLocal, kBuiltin, kFree };

// "GLOBAL", "LOCAL", "BUILTIN" or "FREE".
std::string_view SymbolScopeName(SymbolScope scope);

struct Symbol {
  std::string Name;
  SymbolScope Scope = SymbolScope::kGlobal;
  // GLOBAL and LOCAL: the definition number in the defining table; FREE: the position in this
  // table's free symbols.
  int64_t Index = 0;
};

// Hash and equality that let string-keyed maps be searched with a string_view.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

class SymbolTable {
 public:
  explicit SymbolTable(SymbolTable* outer = nullptr) : outer_(outer) {}
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;

  // Stores a GLOBAL (module table) or LOCAL symbol numbered by the definitions so far,
  // replacing an earlier one of that name.
  const Symbol& Define(std::string_view name);
  // The symbol for name, or nullptr. A LOCAL or FREE symbol of an enclosing table becomes a FREE
  // symbol of this table (and of every table in between); the first capture fixes its index.
  const Symbol* Resolve(std::string_view name);

  SymbolTable* outer() const { return outer_; }
  int64_t numDefinitions() const { return numDefinitions_; }
  // Captured variables in order of first reference, each as the outer chain resolved it.
  const std::vector<Symbol>& freeSymbols() const { return freeSymbols_; }

 private:
  SymbolTable* outer_;
  StringMap<Symbol> store_;
  int64_t numDefinitions_ = 0;
  std::vector<Symbol> freeSymbols_;
};

}  // namespace morvith::bytecode
