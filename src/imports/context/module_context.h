// The record kept for one module: its path and package, its symbol table, the contexts it
// imports by alias, its init and main functions, and its lifecycle.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imports/context/scoped_symbol_table.h"
#include "imports/context/stats.h"

namespace morvith::imports::context {

class ModuleContextManager;

enum class ModuleLifecycle : int { kLoaded = 0, kInitialized = 1, kExecuted = 2 };
std::string_view ModuleLifecycleName(ModuleLifecycle l);  // "Loaded", ..., "Unknown"

// What the component needs of a compiled function. Kinds: 0 regular, 1 init, 2 main.
class CompiledFunctionInterface {
 public:
  virtual ~CompiledFunctionInterface() = default;
  virtual int GetFunctionTypeInt() const = 0;
  virtual std::string GetName() const = 0;
  virtual int GetParamCount() const = 0;
  virtual bool IsInitFunction() const = 0;
};
using FunctionRef = std::shared_ptr<const CompiledFunctionInterface>;

// A read-only table of symbols that several contexts import alike.
struct SharedSymbolTable {
  SymbolMap symbols;
  int64_t refCount = 0;
  bool isReadOnly = true;
};

class ModuleContext : public std::enable_shared_from_this<ModuleContext> {
 public:
  ModuleContext(std::string modulePath, std::string packageName, ModuleContextManager* parent,
                Clock clock = SystemClock());
  ModuleContext(const ModuleContext&) = delete;
  ModuleContext& operator=(const ModuleContext&) = delete;

  const std::string& GetModulePath() const { return modulePath_; }
  const std::string& GetPackageName() const { return packageName_; }
  ModuleLifecycle GetLifecycle() const { return lifecycle_; }
  void SetLifecycle(ModuleLifecycle l) { lifecycle_ = l; }
  bool IsExecutable() const { return isExecutable_; }
  bool CanShareSymbols() const { return canShareSymbols_; }
  bool IsCompact() const { return isCompact_; }
  ScopedSymbolTable* GetSymbolTable() { return symbolTable_.get(); }
  const ScopedSymbolTable* GetSymbolTable() const { return symbolTable_.get(); }
  const FunctionRef& GetMainFunction() const { return mainFunction_; }
  bool HasMainFunction() const { return mainFunction_ != nullptr; }
  const std::shared_ptr<SharedSymbolTable>& GetSharedSymbolTable() const { return sharedTable_; }

  // Stores the context under the alias and records the dependency with the manager.
  void AddImport(const std::string& alias, std::shared_ptr<ModuleContext> imported);
  std::optional<std::shared_ptr<ModuleContext>> GetImport(const std::string& alias) const;
  std::vector<std::string> ListImports() const;
  const std::map<std::string, std::shared_ptr<ModuleContext>>& Imports() const { return imports_; }

  void AddInitFunction(FunctionRef fn) { initFunctions_.push_back(std::move(fn)); }
  const std::vector<FunctionRef>& GetInitFunctions() const { return initFunctions_; }
  size_t GetInitFunctionCount() const { return initFunctions_.size(); }
  size_t InitFunctionCapacity() const { return initFunctions_.capacity(); }
  void ClearInitFunctions() { initFunctions_.clear(); }

  std::expected<void, std::string> SetMainFunction(FunctionRef fn);
  // Files the function by its kind: init functions are appended, a main function is set and
  // validated against the manager's other modules, anything else is ignored.
  std::expected<void, std::string> RegisterFunction(FunctionRef fn);

  // The local symbols whose names start with a capital ASCII letter.
  SymbolMap GetExportedSymbols() const;
  std::expected<void, std::string> Validate() const;
  void SetSharedSymbolTable(std::shared_ptr<SharedSymbolTable> table);
  void CompactMemory();
  StatMap GetMemoryUsage() const;
  // Drops the links (imports, init and main functions, cached resolutions and the shared
  // table when nobody else counts on it); symbols and lifecycle stay.
  void Cleanup();
  std::string String() const;

  // Called by the manager when it goes away: contexts that import each other would otherwise
  // keep each other alive, and the manager must no longer be called.
  void ReleaseLinks() {
    imports_.clear();
    parentManager_ = nullptr;
  }

 private:
  std::string modulePath_;
  std::string packageName_;
  std::unique_ptr<ScopedSymbolTable> symbolTable_;
  std::shared_ptr<SharedSymbolTable> sharedTable_;
  std::map<std::string, std::shared_ptr<ModuleContext>> imports_;
  ModuleContextManager* parentManager_;
  ModuleLifecycle lifecycle_ = ModuleLifecycle::kLoaded;
  std::vector<FunctionRef> initFunctions_;
  FunctionRef mainFunction_;
  bool isExecutable_;
  bool isCompact_ = false;
  bool canShareSymbols_;
};

}  // namespace morvith::imports::context
