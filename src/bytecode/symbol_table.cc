// Symbol definition and resolution across nested function tables.
#include "bytecode/symbol_table.h"

namespace morvith::bytecode {

std::string_view SymbolScopeName(SymbolScope scope) {
  switch (scope) {
    case SymbolScope::kGlobal:
      return "GLOBAL";
    case SymbolScope::kLocal:
      return "LOCAL";
    case SymbolScope::kBuiltin:
      return "BUILTIN";
    case SymbolScope::kFree:
      return "FREE";
  }
  return "UNKNOWN";
}

// A redefinition takes a fresh number instead of reusing the old one: defining a, b, a leaves b at
// 1, a at 2 and numDefinitions() at 3.
const Symbol& SymbolTable::Define(std::string_view name) {
  Symbol symbol{std::string(name), outer_ == nullptr ? SymbolScope::kGlobal : SymbolScope::kLocal,
                numDefinitions_++};
  auto it = store_.find(name);
  if (it != store_.end()) {
    // Assigned in place, so a pointer handed out earlier stays valid but now shows the new symbol.
    it->second = std::move(symbol);
    return it->second;
  }
  return store_.emplace(std::string(name), std::move(symbol)).first->second;
}

const Symbol* SymbolTable::Resolve(std::string_view name) {
  if (auto it = store_.find(name); it != store_.end()) return &it->second;
  if (outer_ == nullptr) return nullptr;
  // The recursion captures the name in the tables in between first, so found is the symbol as the
  // directly enclosing table holds it.
  const Symbol* found = outer_->Resolve(name);
  if (found == nullptr) return nullptr;
  // Not stored here, so the next lookup walks the chain again.
  if (found->Scope == SymbolScope::kGlobal || found->Scope == SymbolScope::kBuiltin) return found;
  // Reached only when a later definition replaced the stored capture; the capture keeps its index.
  for (size_t i = 0; i < freeSymbols_.size(); ++i) {
    if (freeSymbols_[i].Name == name) {
      Symbol symbol{std::string(name), SymbolScope::kFree, static_cast<int64_t>(i)};
      return &(store_[std::string(name)] = std::move(symbol));
    }
  }
  // Pushed before the index is taken from the size: the first capture gets 0, the second 1.
  freeSymbols_.push_back(*found);
  Symbol symbol{std::string(name), SymbolScope::kFree,
                static_cast<int64_t>(freeSymbols_.size() - 1)};
  return &store_.emplace(std::string(name), std::move(symbol)).first->second;
}

}  // namespace morvith::bytecode
