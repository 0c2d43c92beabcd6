// The manager's memory operations: compacting contexts, sharing one read-only table among
// modules that import the same names, dropping executed contexts nothing imports, and the
// usage statistics.
#include <mutex>
#include <set>

#include "imports/context/module_context_manager.h"

namespace morvith::imports::context {
namespace {

// The imported names, sorted and joined with ","; empty for a context that imports nothing.
std::string ImportSignature(ModuleContext& ctx) {
  // Contexts get the same signature exactly when they import the same names: a and b give "a,b"
  // whatever order they were imported in. The values play no part.
  const ScopedSymbolTable* table = ctx.GetSymbolTable();
  if (table == nullptr) return "";
  std::string out;
  for (const auto& [name, v] : table->ImportedSymbols()) {  // byte order already
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

}  // namespace

// The count starts at 0 because SetSharedSymbolTable adds one for each context that takes the
// table; the shared pointer held by the creator is not counted.
std::shared_ptr<SharedSymbolTable> ModuleContextManager::CreateSharedSymbolTable(
    SymbolMap symbols) {
  auto table = std::make_shared<SharedSymbolTable>();
  table->symbols = std::move(symbols);
  table->refCount = 0;
  table->isReadOnly = true;
  return table;
}

// Holds the lock exclusively over all three steps, since the helpers ending in Locked do not take
// it themselves.
void ModuleContextManager::OptimizeMemoryUsage() {
  std::unique_lock lock(mu_);
  for (auto& [path, ctx] : contexts_) ctx->CompactMemory();
  cleanupCacheLocked();
  shareCommonImportsLocked();
}

// Groups the contexts that may share by import signature and gives each group of two or more one
// common table. The caller must hold mu_ exclusively, as the contexts' table pointers and counts
// change here.
void ModuleContextManager::shareCommonImportsLocked() {
  std::map<std::string, std::vector<ContextRef>> groups;
  for (auto& [path, ctx] : contexts_) {
    if (!ctx->CanShareSymbols()) continue;
    std::string signature = ImportSignature(*ctx);
    if (!signature.empty()) groups[signature].push_back(ctx);
  }
  for (auto& [signature, members] : groups) {
    if (members.size() < 2) continue;
    // The front member has a symbol table, because a context without one gets an empty signature
    // and never enters a group.
    SymbolMap common = members.front()->GetSymbolTable()->ImportedSymbols();
    for (size_t i = 1; i < members.size(); ++i) {
      const ScopedSymbolTable* table = members[i]->GetSymbolTable();
      if (table == nullptr) {
        common.clear();
        break;
      }
      std::erase_if(common, [&](const auto& e) { return !table->HasImportedSymbol(e.first); });
    }
    if (common.empty()) continue;
    auto shared = CreateSharedSymbolTable(std::move(common));
    // Three members leave refCount at 3. A member that already had a shared table from an earlier
    // run lowers that table's count as it switches.
    for (const ContextRef& member : members) member->SetSharedSymbolTable(shared);
  }
}

void ModuleContextManager::CompactAllContexts() {
  std::unique_lock lock(mu_);
  for (auto& [path, ctx] : contexts_) ctx->CompactMemory();
}

// The set of imported paths is built once, before anything is removed. If executed A imports
// executed B and nothing imports A, this call drops A and a later one can drop B. Contexts that
// import each other both stay.
void ModuleContextManager::CleanupUnusedContexts() {
  std::unique_lock lock(mu_);
  std::set<std::string> imported;
  for (const auto& [path, ctx] : contexts_) {
    for (const auto& [alias, target] : ctx->Imports()) {
      if (target) imported.insert(target->GetModulePath());
    }
  }
  std::vector<std::string> candidates;
  for (const auto& [path, ctx] : contexts_) {
    if (path != mainModule_ && ctx->GetLifecycle() >= ModuleLifecycle::kExecuted &&
        !imported.contains(path)) {
      candidates.push_back(path);
    }
  }
  // Removal waits for a second loop, because erasing from the map inside the range loop would
  // invalidate its iterator.
  for (const std::string& path : candidates) {
    contexts_.at(path)->Cleanup();
    contexts_.erase(path);
  }
}

// Reads under the shared lock, so other readers can run alongside. The keys fetched with at() must
// match those GetMemoryUsage writes; at() throws on a missing one.
StatMap ModuleContextManager::GetTotalMemoryUsage() const {
  std::shared_lock lock(mu_);
  std::vector<StatMap> perContext;
  int64_t overhead = 0, imports = 0, inits = 0, compact = 0, shared = 0;
  for (const auto& [path, ctx] : contexts_) {
    StatMap usage = ctx->GetMemoryUsage();
    // GetMemoryUsage stores the length of the path under this key; the listing needs the path
    // itself to tell the contexts apart.
    usage.insert_or_assign("modulePath", StatValue(path));
    overhead += usage.at("contextOverhead").asInt();
    imports += usage.at("importsCount").asInt();
    inits += usage.at("initFunctionsCount").asInt();
    compact += usage.at("isCompact").asBool() ? 1 : 0;
    shared += usage.at("hasSharedTable").asBool() ? 1 : 0;
    perContext.push_back(std::move(usage));
  }
  return StatMap{
      {"managerOverhead", 500},
      {"contextsCount", contexts_.size()},
      {"cacheSize", contextCache_.size()},
      {"contexts", std::move(perContext)},
      {"totalContextOverhead", overhead},
      {"totalImports", imports},
      {"totalInitFunctions", inits},
      {"compactContexts", compact},
      {"sharedTableContexts", shared},
      {"cache", cacheStatsLocked()},
  };
}

}  // namespace morvith::imports::context
