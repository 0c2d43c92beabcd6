// One module context per module path of a run, with a global scope visible from every
// module, the dependencies between modules, the init order, the main module, a loading stack
// and a cache through which an unloaded context can be taken up again. Nothing in the
// engines uses it yet: the machine's module-context switch is always off.
//
// Locking: one reader-writer lock guards the manager; an operation that reaches a symbol
// table takes the manager's lock first and the table's lock second, never the other way
// round. Context operations that call back into the manager (AddImport, RegisterFunction)
// must not be called while the manager's lock is held.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "imports/context/module_context.h"
#include "imports/context/scoped_symbol_table.h"
#include "imports/context/stats.h"

namespace morvith::imports::context {

// The machine behind the manager; only its presence matters.
class VMInterface {
 public:
  virtual ~VMInterface() = default;
};

struct ManagerSettings {
  bool enableCaching = true;
  int64_t maxCacheSize = 100;
  Duration cacheTimeout = std::chrono::minutes(30);
  bool lazyLoading = false;
  Duration gcInterval = std::chrono::minutes(5);
  Clock clock = SystemClock();
  // Where the init notices go; standard output when empty.
  std::function<void(std::string_view)> output;
};

using ContextRef = std::shared_ptr<ModuleContext>;

class ModuleContextManager {
 public:
  explicit ModuleContextManager(VMInterface* vm, ManagerSettings settings = {});
  ~ModuleContextManager();
  ModuleContextManager(const ModuleContextManager&) = delete;
  ModuleContextManager& operator=(const ModuleContextManager&) = delete;

  // Contexts and cache.
  ContextRef GetOrCreateContext(const std::string& modulePath, const std::string& packageName);
  ContextRef GetOrCreateContextWithInferredPackage(const std::string& modulePath);
  std::optional<ContextRef> GetContext(const std::string& modulePath) const;
  std::vector<std::string> ListContexts() const;
  void PreloadModule(const std::string& modulePath, const std::string& packageName);
  void UnloadModule(const std::string& modulePath);
  void ClearCache();
  void SetCacheConfig(bool enabled, int64_t maxSize, Duration timeout);
  StatMap GetCacheStats() const;

  // Global scope.
  void SetGlobalSymbol(const std::string& name, value::Value v);
  std::optional<value::Value> GetGlobalSymbol(const std::string& name) const;
  SymbolMap GetGlobalScope() const;

  // Resolution.
  SymbolResolutionResult ResolveSymbol(const std::string& modulePath, const std::string& name);
  SymbolResolutionResult ResolveQualifiedSymbol(const std::string& modulePath,
                                                const std::string& importName,
                                                const std::string& symbolName);
  std::pair<SymbolResolutionResult, bool> ResolveSymbolWithConflictInfo(
      const std::string& modulePath, const std::string& name);
  std::expected<void, std::string> ValidateSymbolImport(const std::string& targetModule,
                                                        const std::string& symbolName,
                                                        const std::string& sourceModule) const;
  std::map<std::string, std::vector<SymbolConflict>> DetectAllConflicts() const;

  // Main module and main function.
  std::expected<void, std::string> SetMainModule(const std::string& modulePath);
  std::string GetMainModule() const;
  std::expected<void, std::string> ValidateMainFunctions() const;
  std::pair<std::string, bool> GetMainFunctionModule() const;
  int CountMainFunctions() const;

  // Dependencies and init order.
  void AddDependency(const std::string& from, const std::string& to);
  std::vector<std::string> GetDependencies(const std::string& modulePath) const;
  bool WouldCreateCycle(const std::string& from, const std::string& to) const;
  void AddToInitOrder(const std::string& modulePath);
  std::vector<std::string> GetInitOrder() const;
  std::expected<void, std::string> BuildInitOrder();
  std::expected<void, std::string> DetectInitCycles() const;
  // Checks every module's init functions in init order and marks the modules Initialized.
  std::expected<void, std::string> ExecuteInitFunctions();

  // Loading stack.
  void PushLoading(const std::string& modulePath);
  std::string PopLoading();
  bool IsLoading(const std::string& modulePath) const;
  std::vector<std::string> GetLoadingStack() const;

  std::expected<void, std::string> Validate() const;
  std::string String() const;
  VMInterface* GetVM() const { return vm_; }
  std::string GetProjectRoot() const;
  void EnableLazyLoading(bool on);
  bool IsLazyLoadingEnabled() const;

  // Memory.
  void OptimizeMemoryUsage();
  static std::shared_ptr<SharedSymbolTable> CreateSharedSymbolTable(SymbolMap symbols);
  void CompactAllContexts();
  void CleanupUnusedContexts();
  StatMap GetTotalMemoryUsage() const;

 private:
  struct CacheEntry {
    ContextRef context;
    TimePoint lastAccess;
    int64_t accessCount = 0;
    bool isReusable = false;
  };

  ContextRef makeContextLocked(const std::string& modulePath, const std::string& packageName);
  static bool Reusable(const ModuleContext& c);
  void touchLocked(const std::string& modulePath);
  void cleanupCacheLocked();
  void evictLocked();
  StatMap cacheStatsLocked() const;
  std::expected<std::vector<std::string>, std::string> sortInitOrderLocked() const;
  void shareCommonImportsLocked();
  void write(std::string_view text) const;

  std::map<std::string, ContextRef> contexts_;
  std::map<std::string, CacheEntry> contextCache_;
  SymbolMap globalScope_;
  VMInterface* vm_;
  std::vector<std::string> initOrder_;
  std::string mainModule_;
  std::vector<std::string> loadingStack_;
  std::map<std::string, std::vector<std::string>> dependencies_;
  mutable std::shared_mutex mu_;
  bool enableCaching_;
  int64_t maxCacheSize_;
  Duration cacheTimeout_;
  bool lazyLoading_;
  Duration gcInterval_;
  TimePoint lastGC_;
  Clock clock_;
  std::function<void(std::string_view)> output_;
};

}  // namespace morvith::imports::context
