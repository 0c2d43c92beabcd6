/*
 * Holds one module's local and imported symbols and resolves names with local before imported
 * before global. Resolution goes through two result caches, one for plain names and one for
 * qualified ones; setting a symbol drops the cached results it could affect. The lock mu_ covers
 * the caches and their settings, not the symbol maps, so callers have to keep writers of the maps
 * apart from readers. Qualified names are resolved through the owning context's imports, in the
 * symbol table of the imported module.
 */
#include "imports/context/scoped_symbol_table.h"

#include <mutex>

#include "imports/context/module_context.h"

namespace morvith::imports::context {
namespace {

// Tests the first byte against ASCII capitals: "Max" is exported, while "max", "_Max" and an empty
// name are not.
bool Exported(std::string_view name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

}  // namespace

std::string_view SymbolSourceName(SymbolSource s) {
  switch (s) {
    case SymbolSource::kLocal:
      return "Local";
    case SymbolSource::kImported:
      return "Imported";
    case SymbolSource::kGlobal:
      return "Global";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator lacks a case.
  return "Unknown";
}

std::string_view ImportSymbolTypeName(ImportSymbolType t) {
  switch (t) {
    case ImportSymbolType::kFunction:
      return "Function";
    case ImportSymbolType::kVariable:
      return "Variable";
    case ImportSymbolType::kConstant:
      return "Constant";
    case ImportSymbolType::kModule:
      return "Module";
  }
  return "Unknown";
}

ScopedSymbolTable::ScopedSymbolTable(ModuleContext* owner, Clock clock)
    : context_(owner), clock_(std::move(clock)) {}

void ScopedSymbolTable::SetLocal(const std::string& name, value::Value v) {
  local_[name] = std::move(v);
  // Comes after the write, so a resolution that follows the invalidation reads the new value.
  InvalidateName(name);
}

void ScopedSymbolTable::SetImported(const std::string& name, value::Value v,
                                    const std::string& source) {
  // The type is read before v is moved away. Builtin functions count as functions and everything
  // else as a variable; for constants and modules the caller has to use SetImportedWithType.
  ImportSymbolType type = v.is(value::ObjectKind::kBuiltinFunction) ? ImportSymbolType::kFunction
                                                                    : ImportSymbolType::kVariable;
  SetImportedWithType(name, std::move(v), source, type);
}

void ScopedSymbolTable::SetImportedWithType(const std::string& name, value::Value v,
                                            const std::string& source, ImportSymbolType type) {
  // The three maps share their keys and must be updated together. An earlier import of the same
  // name is replaced without a check; ValidateImport is the separate step that would object.
  imported_[name] = std::move(v);
  importSources_[name] = source;
  symbolTypes_[name] = type;
  InvalidateName(name);
}

void ScopedSymbolTable::ForceImport(const std::string& name, value::Value v,
                                    const std::string& source, ImportSymbolType type) {
  SetImportedWithType(name, std::move(v), source, type);
}

void ScopedSymbolTable::Clear() {
  local_.clear();
  imported_.clear();
  importSources_.clear();
  symbolTypes_.clear();
  // Both caches have to go with the symbols, or old results would still be served until they
  // expire.
  std::unique_lock lock(mu_);
  resolutionCache_.clear();
  qualifiedCache_.clear();
}

std::optional<value::Value> ScopedSymbolTable::GetLocal(const std::string& name) const {
  auto it = local_.find(name);
  if (it == local_.end()) return std::nullopt;
  return it->second;
}

std::optional<value::Value> ScopedSymbolTable::GetImported(const std::string& name) const {
  auto it = imported_.find(name);
  if (it == imported_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ScopedSymbolTable::GetImportSource(const std::string& name) const {
  auto it = importSources_.find(name);
  if (it == importSources_.end()) return std::nullopt;
  return it->second;
}

std::optional<ImportSymbolType> ScopedSymbolTable::GetSymbolType(const std::string& name) const {
  auto it = symbolTypes_.find(name);
  if (it == symbolTypes_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ScopedSymbolTable::ListLocalSymbols() const {
  std::vector<std::string> out;
  for (const auto& [name, v] : local_) out.push_back(name);
  return out;
}

std::vector<std::string> ScopedSymbolTable::ListImportedSymbols() const {
  std::vector<std::string> out;
  for (const auto& [name, v] : imported_) out.push_back(name);
  return out;
}

// A local symbol hides an imported one and is reported as a variable with no source, since no type
// is recorded for locals. An imported symbol falls back to an empty source and kFunction if those
// records are missing.
SymbolInfo ScopedSymbolTable::GetSymbolInfo(const std::string& name) const {
  if (auto it = local_.find(name); it != local_.end()) {
    return {it->second, SymbolSource::kLocal, "", ImportSymbolType::kVariable, true};
  }
  if (auto it = imported_.find(name); it != imported_.end()) {
    return {it->second, SymbolSource::kImported, GetImportSource(name).value_or(""),
            GetSymbolType(name).value_or(ImportSymbolType::kFunction), true};
  }
  return {};
}

// Returns a copy of a live result, or nullopt when caching is off, the key is absent or the entry
// is too old. With a timeout of 300 seconds, an entry aged exactly 300 still counts. Expired
// entries are left in place, because the shared lock doesn't permit erasing.
std::optional<SymbolResolutionResult> ScopedSymbolTable::lookup(const Cache& cache,
                                                                const std::string& key) const {
  std::shared_lock lock(mu_);
  if (!cacheEnabled_) return std::nullopt;
  auto it = cache.find(key);
  if (it == cache.end() || clock_() - it->second.timestamp > cacheTimeout_) return std::nullopt;
  // Several readers can be here at once under the shared lock, so the count has to be atomic.
  // Relaxed order is enough, as nothing else depends on it.
  it->second.accessCount.fetch_add(1, std::memory_order_relaxed);
  return it->second.result;
}

void ScopedSymbolTable::store(Cache& cache, const std::string& key,
                              const SymbolResolutionResult& result) {
  std::unique_lock lock(mu_);
  if (!cacheEnabled_) return;
  // At the limit, the entry stored longest ago makes room, however often it was used; finding it
  // scans the whole cache. The limit applies to each cache separately. The test for empty matters
  // with a limit of 0, where begin() would be end() and couldn't be erased.
  if (static_cast<int64_t>(cache.size()) >= maxCacheSize_ && !cache.empty()) {
    auto oldest = cache.begin();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->second.timestamp < oldest->second.timestamp) oldest = it;
    }
    cache.erase(oldest);
  }
  // Removing the old entry first gives the key a new one, so the previous access count isn't
  // carried over.
  cache.erase(key);
  auto& entry = cache[key];
  entry.result = result;
  entry.timestamp = clock_();
}

// Looks up, computes on a miss and stores. The lock is taken separately for lookup and store and
// is free during compute, so two threads may compute the same key and the later store stays.
SymbolResolutionResult ScopedSymbolTable::cached(Cache& cache, const std::string& key,
                                                 auto compute) {
  if (auto hit = lookup(cache, key)) return *hit;
  SymbolResolutionResult result = compute();
  // Failures aren't cached, so a name defined later is found at the next attempt.
  if (result.Found) store(cache, key, result);
  return result;
}

SymbolResolutionResult ScopedSymbolTable::resolveScopes(const std::string& name) const {
  if (auto it = local_.find(name); it != local_.end()) {
    return {it->second, SymbolSource::kLocal, true};
  }
  if (auto it = imported_.find(name); it != imported_.end()) {
    return {it->second, SymbolSource::kImported, true};
  }
  return {};
}

SymbolResolutionResult ScopedSymbolTable::Resolve(const std::string& name) {
  return cached(resolutionCache_, name, [&] { return resolveScopes(name); });
}

SymbolResolutionResult ScopedSymbolTable::ResolveWithGlobal(const std::string& name,
                                                            const SymbolMap* global) {
  // The suffix keeps these results apart from those of Resolve. A name that exists only as a
  // global is stored as "x:global"; under plain "x", Resolve would wrongly report it as found.
  return cached(resolutionCache_, name + ":global", [&] {
    SymbolResolutionResult r = resolveScopes(name);
    if (r.Found || global == nullptr) return r;
    if (auto it = global->find(name); it != global->end()) {
      return SymbolResolutionResult{it->second, SymbolSource::kGlobal, true};
    }
    return r;
  });
}

// For "math.Max", finds the import math in the owning context and then Max among that module's
// local symbols. What that module itself imported isn't visible this way, and "math.max" fails
// because it isn't exported. The result is marked kImported, as seen from this module.
SymbolResolutionResult ScopedSymbolTable::ResolveQualified(const std::string& importName,
                                                           const std::string& symbolName) {
  return cached(qualifiedCache_, importName + "." + symbolName, [&] {
    if (context_ == nullptr || !Exported(symbolName)) return SymbolResolutionResult{};
    auto imported = context_->GetImport(importName);
    // Two tests are needed: the import may be absent, or present but null.
    if (!imported || !*imported) return SymbolResolutionResult{};
    const ScopedSymbolTable* table = (*imported)->GetSymbolTable();
    if (table == nullptr) return SymbolResolutionResult{};
    auto v = table->GetLocal(symbolName);
    if (!v) return SymbolResolutionResult{};
    return SymbolResolutionResult{*v, SymbolSource::kImported, true};
  });
}

// Reads the map directly and bypasses the cache, as does ResolveImportedOnly.
SymbolResolutionResult ScopedSymbolTable::ResolveLocalOnly(const std::string& name) const {
  if (auto it = local_.find(name); it != local_.end()) {
    return {it->second, SymbolSource::kLocal, true};
  }
  return {};
}

SymbolResolutionResult ScopedSymbolTable::ResolveImportedOnly(const std::string& name) const {
  if (auto it = imported_.find(name); it != imported_.end()) {
    return {it->second, SymbolSource::kImported, true};
  }
  return {};
}

// A name that is both local and imported yields the local value, the same preference as
// resolveScopes.
SymbolResolutionResult ScopedSymbolTable::ResolveConflict(const std::string& name) {
  if (HasConflict(name)) return {local_.at(name), SymbolSource::kLocal, true};
  return Resolve(name);
}

bool ScopedSymbolTable::HasConflict(const std::string& name) const {
  return local_.contains(name) && imported_.contains(name);
}

std::vector<SymbolConflict> ScopedSymbolTable::DetectConflicts() const {
  std::vector<SymbolConflict> out;
  // Going through local_ alone is enough, since a conflict needs a local symbol.
  for (const auto& [name, v] : local_) {
    if (auto c = GetConflictInfo(name)) out.push_back(std::move(*c));
  }
  return out;
}

std::optional<SymbolConflict> ScopedSymbolTable::GetConflictInfo(const std::string& name) const {
  // This test also guarantees that the two at() calls below find their keys and don't throw.
  if (!HasConflict(name)) return std::nullopt;
  return SymbolConflict{name, local_.at(name), imported_.at(name),
                        GetImportSource(name).value_or(""),
                        GetSymbolType(name).value_or(ImportSymbolType::kFunction)};
}

// Checks without changing anything. A local symbol of that name rejects the import. If Max already
// came from math, importing it from math again passes, but importing it from stats fails.
std::expected<void, std::string> ScopedSymbolTable::ValidateImport(
    const std::string& name, const std::string& sourceModule) const {
  if (local_.contains(name)) {
    return std::unexpected("cannot import symbol '" + name + "' from module '" + sourceModule +
                           "': conflicts with local symbol");
  }
  if (auto source = GetImportSource(name); source && *source != sourceModule) {
    return std::unexpected("cannot import symbol '" + name + "' from module '" + sourceModule +
                           "': already imported from module '" + *source + "'");
  }
  return {};
}

void ScopedSymbolTable::ClearCache() {
  std::unique_lock lock(mu_);
  resolutionCache_.clear();
  qualifiedCache_.clear();
}

void ScopedSymbolTable::SetCacheConfig(bool enabled, Duration timeout, int64_t maxSize) {
  std::unique_lock lock(mu_);
  cacheEnabled_ = enabled;
  cacheTimeout_ = timeout;
  maxCacheSize_ = maxSize;
  // Entries kept while caching is off would go stale, because InvalidateName does nothing then;
  // clearing them means turning it on again starts empty.
  if (!enabled) {
    resolutionCache_.clear();
    qualifiedCache_.clear();
  }
}

void ScopedSymbolTable::CleanExpiredCache() {
  std::unique_lock lock(mu_);
  if (!cacheEnabled_) return;
  // One time serves both caches, and the strict comparison matches the one in lookup, so only
  // entries that could no longer be returned are removed.
  TimePoint now = clock_();
  for (Cache* cache : {&resolutionCache_, &qualifiedCache_}) {
    std::erase_if(*cache, [&](const auto& e) { return now - e.second.timestamp > cacheTimeout_; });
  }
}

StatMap ScopedSymbolTable::GetCacheStats() const {
  std::shared_lock lock(mu_);
  int64_t total = 0;
  for (const Cache* cache : {&resolutionCache_, &qualifiedCache_}) {
    for (const auto& [key, e] : *cache) total += e.accessCount.load(std::memory_order_relaxed);
  }
  return StatMap{
      {"enabled", cacheEnabled_},
      {"timeout", DurationText(cacheTimeout_)},
      {"maxSize", maxCacheSize_},
      {"resolutionCacheSize", resolutionCache_.size()},
      {"qualifiedCacheSize", qualifiedCache_.size()},
      {"totalAccess", total},
  };
}

// Drops the plain and the ":global" result for the name, and qualified results ending in it. For
// "Max" that removes "math.Max" but also "math.ItemMax"; the surplus only costs a new resolution.
void ScopedSymbolTable::InvalidateName(const std::string& name) {
  std::unique_lock lock(mu_);
  if (!cacheEnabled_) return;
  resolutionCache_.erase(name);
  resolutionCache_.erase(name + ":global");
  std::erase_if(qualifiedCache_, [&](const auto& e) {
    return e.first.size() > name.size() && e.first.ends_with(name);
  });
}

}  // namespace morvith::imports::context
