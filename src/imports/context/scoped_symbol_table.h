// The symbols of one module context in two scopes, its own (local) and those imported from
// other modules, with the source module and kind of each import; resolution in the order
// local, imported, global; qualified resolution through the module's imports; and two bounded
// caches of found results with expiry and per-name invalidation.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "imports/context/stats.h"
#include "value/value.h"

namespace morvith::imports::context {

class ModuleContext;

enum class SymbolSource : int { kLocal = 0, kImported = 1, kGlobal = 2 };
enum class ImportSymbolType : int { kFunction = 0, kVariable = 1, kConstant = 2, kModule = 3 };
std::string_view SymbolSourceName(SymbolSource s);  // "Local", ..., "Unknown"
std::string_view ImportSymbolTypeName(ImportSymbolType t);

using SymbolMap = std::map<std::string, value::Value>;

struct SymbolResolutionResult {
  value::Value Symbol;
  SymbolSource Source = SymbolSource::kLocal;
  bool Found = false;
};

struct SymbolConflict {
  std::string SymbolName;
  value::Value LocalValue;
  value::Value ImportedValue;
  std::string ImportSource;
  ImportSymbolType ImportType = ImportSymbolType::kFunction;
};

struct SymbolInfo {
  value::Value Symbol;
  SymbolSource Source = SymbolSource::kLocal;
  std::string ImportSource;
  ImportSymbolType Type = ImportSymbolType::kVariable;
  bool Found = false;
};

class ScopedSymbolTable {
 public:
  // A new table: caching on, entries served for 300 seconds, at most 1000 per cache.
  explicit ScopedSymbolTable(ModuleContext* owner, Clock clock = SystemClock());
  ScopedSymbolTable(const ScopedSymbolTable&) = delete;
  ScopedSymbolTable& operator=(const ScopedSymbolTable&) = delete;

  // Setters; each drops the cached results that mention the name.
  void SetLocal(const std::string& name, value::Value v);
  void SetImported(const std::string& name, value::Value v, const std::string& source);
  void SetImportedWithType(const std::string& name, value::Value v, const std::string& source,
                           ImportSymbolType type);
  void ForceImport(const std::string& name, value::Value v, const std::string& source,
                   ImportSymbolType type);
  void Clear();

  std::optional<value::Value> GetLocal(const std::string& name) const;
  std::optional<value::Value> GetImported(const std::string& name) const;
  bool HasLocalSymbol(const std::string& name) const { return local_.contains(name); }
  bool HasImportedSymbol(const std::string& name) const { return imported_.contains(name); }
  std::optional<std::string> GetImportSource(const std::string& name) const;
  std::optional<ImportSymbolType> GetSymbolType(const std::string& name) const;
  std::vector<std::string> ListLocalSymbols() const;
  std::vector<std::string> ListImportedSymbols() const;
  const SymbolMap& LocalSymbols() const { return local_; }
  const SymbolMap& ImportedSymbols() const { return imported_; }
  SymbolInfo GetSymbolInfo(const std::string& name) const;

  SymbolResolutionResult Resolve(const std::string& name);
  // `global` may be null.
  SymbolResolutionResult ResolveWithGlobal(const std::string& name, const SymbolMap* global);
  SymbolResolutionResult ResolveQualified(const std::string& importName,
                                          const std::string& symbolName);
  SymbolResolutionResult ResolveLocalOnly(const std::string& name) const;
  SymbolResolutionResult ResolveImportedOnly(const std::string& name) const;
  SymbolResolutionResult ResolveConflict(const std::string& name);

  bool HasConflict(const std::string& name) const;
  std::vector<SymbolConflict> DetectConflicts() const;
  std::optional<SymbolConflict> GetConflictInfo(const std::string& name) const;
  // Fails when the name is local, or already imported from another module.
  std::expected<void, std::string> ValidateImport(const std::string& name,
                                                  const std::string& sourceModule) const;

  void ClearCache();
  void SetCacheConfig(bool enabled, Duration timeout, int64_t maxSize);
  void CleanExpiredCache();
  StatMap GetCacheStats() const;
  // For code that writes a local symbol without a setter.
  void InvalidateName(const std::string& name);

 private:
  struct CacheEntry {
    SymbolResolutionResult result;
    TimePoint timestamp;
    mutable std::atomic<int64_t> accessCount{1};
  };
  using Cache = std::map<std::string, CacheEntry>;

  std::optional<SymbolResolutionResult> lookup(const Cache& cache, const std::string& key) const;
  void store(Cache& cache, const std::string& key, const SymbolResolutionResult& result);
  SymbolResolutionResult cached(Cache& cache, const std::string& key, auto compute);
  SymbolResolutionResult resolveScopes(const std::string& name) const;

  SymbolMap local_;
  SymbolMap imported_;
  std::map<std::string, std::string> importSources_;
  std::map<std::string, ImportSymbolType> symbolTypes_;
  ModuleContext* context_;
  Cache resolutionCache_;
  Cache qualifiedCache_;
  mutable std::shared_mutex mu_;
  bool cacheEnabled_ = true;
  Duration cacheTimeout_ = std::chrono::seconds(300);
  int64_t maxCacheSize_ = 1000;
  Clock clock_;
};

}  // namespace morvith::imports::context
