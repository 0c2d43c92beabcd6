/*
 * Keeps a run's module contexts by path and answers questions that span several modules. A context
 * enters contexts_ through GetOrCreateContext, which also records it in contextCache_ when caching
 * is on; unloading takes it out of the first map only, so the cache can hand it back later. Symbol
 * lookups find the module's context and pass on to its symbol table, with globalScope_ as the last
 * resort for unqualified names. Init ordering works on dependencies_, while WouldCreateCycle walks
 * the contexts' own import links. Methods ending in Locked expect mu_ to be held already, because
 * one thread can't take a std::shared_mutex twice.
 */
#include "imports/context/module_context_manager.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>

#include "base/path.h"
#include "base/stdio.h"
#include "imports/graph_builder.h"

namespace morvith::imports::context {

ModuleContextManager::ModuleContextManager(VMInterface* vm, ManagerSettings settings)
    : vm_(vm),
      enableCaching_(settings.enableCaching),
      maxCacheSize_(settings.maxCacheSize),
      cacheTimeout_(settings.cacheTimeout),
      lazyLoading_(settings.lazyLoading),
      gcInterval_(settings.gcInterval),
      clock_(std::move(settings.clock)),
      output_(std::move(settings.output)) {
  // Set in the body because members are initialised in declaration order and lastGC_ is declared
  // before clock_; in the initialiser list the clock would not exist yet. The settings' own clock
  // has been moved from by now.
  lastGC_ = clock_();
}

ModuleContextManager::~ModuleContextManager() {
  // With caching on, a new context sits in both maps, so ReleaseLinks can run twice on the same
  // object and has to tolerate that. Callers may still hold shared pointers to contexts after the
  // manager is gone.
  for (auto& [path, ctx] : contexts_) ctx->ReleaseLinks();
  for (auto& [path, entry] : contextCache_) entry.context->ReleaseLinks();
}

void ModuleContextManager::write(std::string_view text) const {
  if (output_) {
    output_(text);
  } else {
    base::Out().Write(text);
  }
}

// A context qualifies only without a main function, in a package that isn't executable, and at a
// stage no later than kInitialized. The <= relies on the order of the ModuleLifecycle enumerators,
// so a new stage must be placed with care.
bool ModuleContextManager::Reusable(const ModuleContext& c) {
  return !c.HasMainFunction() && c.GetLifecycle() <= ModuleLifecycle::kInitialized &&
         !c.IsExecutable();
}

ContextRef ModuleContextManager::makeContextLocked(const std::string& modulePath,
                                                   const std::string& packageName) {
  // The context keeps neither map informed of its creation; the caller stores it. Its constructor
  // receives this manager while mu_ is held exclusively, so it must not call a method that locks.
  auto ctx = std::make_shared<ModuleContext>(modulePath, packageName, this, clock_);
  // Each symbol table starts with its resolution caching on, entries valid for 300 seconds and a
  // limit of 1000 entries.
  ctx->GetSymbolTable()->SetCacheConfig(true, std::chrono::seconds(300), 1000);
  return ctx;
}

// Refreshes the age and the use count of a cache entry. Paths that have no entry are ignored, so
// callers needn't check first.
void ModuleContextManager::touchLocked(const std::string& modulePath) {
  if (!enableCaching_) return;
  if (auto it = contextCache_.find(modulePath); it != contextCache_.end()) {
    it->second.lastAccess = clock_();
    ++it->second.accessCount;
  }
}

// Looks in the active map, then in the cache, and creates a context only when both fail. The
// exclusive lock spans all three steps, so two threads asking for the same path get the same
// context. For a path that already has a context, packageName is ignored.
ContextRef ModuleContextManager::GetOrCreateContext(const std::string& modulePath,
                                                    const std::string& packageName) {
  std::unique_lock lock(mu_);
  if (auto it = contexts_.find(modulePath); it != contexts_.end()) {
    touchLocked(modulePath);
    return it->second;
  }
  if (enableCaching_) {
    if (auto it = contextCache_.find(modulePath);
        it != contextCache_.end() && it->second.isReusable) {
      touchLocked(modulePath);
      // Putting the cached context back into contexts_ makes it active again, which also shields
      // its cache entry from expiry and eviction.
      contexts_[modulePath] = it->second.context;
      return it->second.context;
    }
  }
  ContextRef ctx = makeContextLocked(modulePath, packageName);
  contexts_[modulePath] = ctx;
  if (enableCaching_) {
    // Overwrites an entry for this path that was passed over as not reusable. The count starts at
    // 1 because this call is itself a use.
    contextCache_[modulePath] = CacheEntry{ctx, clock_(), 1, Reusable(*ctx)};
    TimePoint now = clock_();
    // Cleanup has no timer here; it rides on the creation of a context. With a gcInterval_ of 5
    // minutes, the first creation 5 or more minutes after lastGC_ triggers it.
    if (now - lastGC_ >= gcInterval_) {
      cleanupCacheLocked();
      lastGC_ = now;
    }
  }
  return ctx;
}

// Takes the part after the last slash as the package name: "lib/math" gives "math", and "math"
// stays as it is. A path ending in a slash gives an empty name. No lock is taken here, since
// GetOrCreateContext takes it.
ContextRef ModuleContextManager::GetOrCreateContextWithInferredPackage(
    const std::string& modulePath) {
  std::string package;
  if (modulePath == "main") {
    package = "main";
  } else {
    size_t slash = modulePath.rfind('/');
    package = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
  }
  return GetOrCreateContext(modulePath, package);
}

// Sees active contexts only; one that is merely cached gives nullopt. It doesn't count as an
// access, so it leaves the cache entry's age alone.
std::optional<ContextRef> ModuleContextManager::GetContext(const std::string& modulePath) const {
  std::shared_lock lock(mu_);
  auto it = contexts_.find(modulePath);
  if (it == contexts_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ModuleContextManager::ListContexts() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  // The map is ordered by key, so the paths come out sorted.
  for (const auto& [path, ctx] : contexts_) out.push_back(path);
  return out;
}

// Puts a context into the cache without making it active, so GetContext won't find it until
// GetOrCreateContext takes it up. A path that is already active or cached is left unchanged.
void ModuleContextManager::PreloadModule(const std::string& modulePath,
                                         const std::string& packageName) {
  std::unique_lock lock(mu_);
  if (contexts_.contains(modulePath)) return;
  if (enableCaching_ && contextCache_.contains(modulePath)) return;
  ContextRef ctx = makeContextLocked(modulePath, packageName);
  if (enableCaching_) {
    // The count starts at 0, unlike in GetOrCreateContext, because nobody has asked for the module
    // yet.
    contextCache_[modulePath] = CacheEntry{ctx, clock_(), 0, Reusable(*ctx)};
  }
}

void ModuleContextManager::UnloadModule(const std::string& modulePath) {
  std::unique_lock lock(mu_);
  if (auto it = contexts_.find(modulePath); it != contexts_.end()) {
    // Runs under the exclusive lock, so Cleanup must not call back into a manager method that
    // locks.
    it->second->Cleanup();
    contexts_.erase(it);
  }
  if (enableCaching_) {
    if (auto it = contextCache_.find(modulePath); it != contextCache_.end()) {
      // The timeout counts from the unloading. With a timeout of 30 minutes, a module unloaded at
      // minute 10 becomes removable after minute 40, however long ago it was last requested.
      it->second.lastAccess = clock_();
    }
  }
}

void ModuleContextManager::ClearCache() {
  std::unique_lock lock(mu_);
  // Active contexts survive, since contexts_ holds its own shared pointers to them.
  contextCache_.clear();
}

void ModuleContextManager::SetCacheConfig(bool enabled, int64_t maxSize, Duration timeout) {
  std::unique_lock lock(mu_);
  enableCaching_ = enabled;
  maxCacheSize_ = maxSize;
  cacheTimeout_ = timeout;
  // Turning caching off drops the entries at once. A smaller maxSize removes nothing here; it
  // takes effect when cleanupCacheLocked next runs.
  if (!enabled) contextCache_.clear();
}

// Drops expired entries first and then applies the size limit, so that eviction only has to choose
// among entries still within their timeout.
void ModuleContextManager::cleanupCacheLocked() {
  if (!enableCaching_) return;
  TimePoint now = clock_();
  std::erase_if(contextCache_, [&](const auto& e) {
    // Entries of active modules are kept whatever their age. The comparison is strict, so an entry
    // exactly as old as the timeout stays.
    return !contexts_.contains(e.first) && now - e.second.lastAccess > cacheTimeout_;
  });
  evictLocked();
}

// Removes the least recently used inactive entries until the cache fits. Active modules are not
// candidates, so the cache can stay above the limit. With 5 entries, a limit of 3 and only 1
// inactive entry, 2 should go but 1 does, leaving 4.
void ModuleContextManager::evictLocked() {
  if (static_cast<int64_t>(contextCache_.size()) <= maxCacheSize_) return;
  std::vector<std::pair<std::string, TimePoint>> inactive;
  for (const auto& [path, entry] : contextCache_) {
    if (!contexts_.contains(path)) inactive.emplace_back(path, entry.lastAccess);
  }
  // Oldest access first; the stable sort keeps path order between equal times, which makes the
  // choice repeatable.
  std::stable_sort(inactive.begin(), inactive.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  // A negative limit is treated as 0. Cast directly to size_t it would become a huge number and
  // the subtraction would wrap around.
  size_t remove = contextCache_.size() - static_cast<size_t>(std::max<int64_t>(maxCacheSize_, 0));
  for (size_t i = 0; i < remove && i < inactive.size(); ++i) contextCache_.erase(inactive[i].first);
}

// Reads under the caller's lock, shared or exclusive. The access total covers only entries still
// in the cache, so it falls when entries are removed.
StatMap ModuleContextManager::cacheStatsLocked() const {
  int64_t total = 0;
  int64_t reusable = 0;
  for (const auto& [path, entry] : contextCache_) {
    total += entry.accessCount;
    if (entry.isReusable) ++reusable;
  }
  return StatMap{
      {"enabled", enableCaching_},
      {"maxSize", maxCacheSize_},
      {"currentSize", contextCache_.size()},
      {"timeout", DurationText(cacheTimeout_)},
      {"gcInterval", DurationText(gcInterval_)},
      {"lastGC", TimeText(lastGC_)},
      {"totalAccess", total},
      {"reusableContexts", reusable},
      {"activeContexts", contexts_.size()},
  };
}

StatMap ModuleContextManager::GetCacheStats() const {
  std::shared_lock lock(mu_);
  return cacheStatsLocked();
}

void ModuleContextManager::SetGlobalSymbol(const std::string& name, value::Value v) {
  std::unique_lock lock(mu_);
  globalScope_[name] = std::move(v);
}

std::optional<value::Value> ModuleContextManager::GetGlobalSymbol(const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = globalScope_.find(name);
  if (it == globalScope_.end()) return std::nullopt;
  return it->second;
}

SymbolMap ModuleContextManager::GetGlobalScope() const {
  std::shared_lock lock(mu_);
  // Returns a copy made under the lock, so later calls to SetGlobalSymbol don't show up in it.
  return globalScope_;
}

// An unknown module gives a default result, the same as a name that isn't found.
SymbolResolutionResult ModuleContextManager::ResolveSymbol(const std::string& modulePath,
                                                           const std::string& name) {
  std::shared_lock lock(mu_);
  auto it = contexts_.find(modulePath);
  if (it == contexts_.end()) return {};
  // The table reads globalScope_ through the pointer, so the shared lock has to be held until it
  // returns; it keeps SetGlobalSymbol out meanwhile.
  return it->second->GetSymbolTable()->ResolveWithGlobal(name, &globalScope_);
}

SymbolResolutionResult ModuleContextManager::ResolveQualifiedSymbol(const std::string& modulePath,
                                                                    const std::string& importName,
                                                                    const std::string& symbolName) {
  std::shared_lock lock(mu_);
  auto it = contexts_.find(modulePath);
  if (it == contexts_.end()) return {};
  // The import name is looked up among this module's own imports, not among the manager's paths.
  return it->second->GetSymbolTable()->ResolveQualified(importName, symbolName);
}

std::pair<SymbolResolutionResult, bool> ModuleContextManager::ResolveSymbolWithConflictInfo(
    const std::string& modulePath, const std::string& name) {
  std::shared_lock lock(mu_);
  auto it = contexts_.find(modulePath);
  if (it == contexts_.end()) return {SymbolResolutionResult{}, false};
  ScopedSymbolTable* table = it->second->GetSymbolTable();
  // Both answers come from one locked section. On a conflict the flag is true and the value is
  // still usable, because local symbols win.
  return {table->ResolveWithGlobal(name, &globalScope_), table->HasConflict(name)};
}

// Only the target needs a context; sourceModule is used just as a name to compare and to report.
std::expected<void, std::string> ModuleContextManager::ValidateSymbolImport(
    const std::string& targetModule, const std::string& symbolName,
    const std::string& sourceModule) const {
  std::shared_lock lock(mu_);
  auto it = contexts_.find(targetModule);
  if (it == contexts_.end()) {
    return std::unexpected("target module " + targetModule + " does not exist");
  }
  return it->second->GetSymbolTable()->ValidateImport(symbolName, sourceModule);
}

std::map<std::string, std::vector<SymbolConflict>> ModuleContextManager::DetectAllConflicts()
    const {
  std::shared_lock lock(mu_);
  std::map<std::string, std::vector<SymbolConflict>> out;
  for (const auto& [path, ctx] : contexts_) {
    auto conflicts = ctx->GetSymbolTable()->DetectConflicts();
    // Modules without conflicts are left out, so an empty map means there are none.
    if (!conflicts.empty()) out.emplace(path, std::move(conflicts));
  }
  return out;
}

std::expected<void, std::string> ModuleContextManager::SetMainModule(
    const std::string& modulePath) {
  std::unique_lock lock(mu_);
  // A module that has no context yet is accepted, which allows the main module to be named before
  // it is loaded. Validate later insists that the context exists.
  if (auto it = contexts_.find(modulePath); it != contexts_.end() && !it->second->IsExecutable()) {
    return std::unexpected("module " + modulePath + " is not executable (package " +
                           it->second->GetPackageName() + ")");
  }
  mainModule_ = modulePath;
  return {};
}

std::string ModuleContextManager::GetMainModule() const {
  std::shared_lock lock(mu_);
  return mainModule_;
}

// Having no main function at all is valid. A single one must be in an executable module, and two
// or more are reported together with their paths.
std::expected<void, std::string> ModuleContextManager::ValidateMainFunctions() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> withMain;
  for (const auto& [path, ctx] : contexts_) {
    if (ctx->HasMainFunction()) withMain.push_back(path);
  }
  if (withMain.size() > 1) {
    return std::unexpected("multiple main functions found in modules: " + FormatList(withMain));
  }
  if (withMain.size() == 1) {
    const ContextRef& ctx = contexts_.at(withMain.front());
    if (!ctx->IsExecutable()) {
      return std::unexpected("main function found in non-executable module " + withMain.front() +
                             " (package " + ctx->GetPackageName() + ")");
    }
  }
  return {};
}

std::pair<std::string, bool> ModuleContextManager::GetMainFunctionModule() const {
  std::shared_lock lock(mu_);
  // If several modules have a main function, the first in path order is returned.
  for (const auto& [path, ctx] : contexts_) {
    if (ctx->HasMainFunction()) return {path, true};
  }
  return {"", false};
}

int ModuleContextManager::CountMainFunctions() const {
  std::shared_lock lock(mu_);
  int n = 0;
  for (const auto& [path, ctx] : contexts_) n += ctx->HasMainFunction() ? 1 : 0;
  return n;
}

// Records that from needs to, so to is initialised first. Repeated pairs are dropped and the order
// of insertion is kept.
void ModuleContextManager::AddDependency(const std::string& from, const std::string& to) {
  std::unique_lock lock(mu_);
  auto& list = dependencies_[from];
  if (std::find(list.begin(), list.end(), to) == list.end()) list.push_back(to);
}

std::vector<std::string> ModuleContextManager::GetDependencies(
    const std::string& modulePath) const {
  std::shared_lock lock(mu_);
  auto it = dependencies_.find(modulePath);
  return it == dependencies_.end() ? std::vector<std::string>{} : it->second;
}

// Searches from to along the import links for a way back to from. If c imports b and b imports a,
// then asking about a importing c visits c, then b, finds a and returns true. A module is always
// in a cycle with itself.
bool ModuleContextManager::WouldCreateCycle(const std::string& from, const std::string& to) const {
  if (from == to) return true;
  std::shared_lock lock(mu_);
  std::set<std::string> visited;
  std::vector<std::string> work = {to};
  while (!work.empty()) {
    std::string path = std::move(work.back());
    work.pop_back();
    // Skipping visited paths makes the walk end even when the existing imports already contain a
    // cycle.
    if (!visited.insert(path).second) continue;
    auto it = contexts_.find(path);
    // A path without an active context has no known imports, so the walk stops there.
    if (it == contexts_.end()) continue;
    for (const auto& [alias, imported] : it->second->Imports()) {
      if (!imported) continue;
      if (imported->GetModulePath() == from) return true;
      work.push_back(imported->GetModulePath());
    }
  }
  return false;
}

void ModuleContextManager::AddToInitOrder(const std::string& modulePath) {
  std::unique_lock lock(mu_);
  if (std::find(initOrder_.begin(), initOrder_.end(), modulePath) == initOrder_.end()) {
    initOrder_.push_back(modulePath);
  }
}

std::vector<std::string> ModuleContextManager::GetInitOrder() const {
  std::shared_lock lock(mu_);
  return initOrder_;
}

// Sorts the modules that have init functions so that dependencies come first, by repeatedly taking
// a module whose dependencies are all done. If a needs b, the degrees are a 1 and b 0; b is taken,
// a drops to 0 and follows.
std::expected<std::vector<std::string>, std::string> ModuleContextManager::sortInitOrderLocked()
    const {
  std::vector<std::string> considered;
  for (const auto& [path, ctx] : contexts_) {
    if (ctx->GetInitFunctionCount() > 0) considered.push_back(path);
  }
  std::map<std::string, int> inDegree;
  std::map<std::string, std::vector<std::string>> dependents;
  for (const std::string& m : considered) inDegree[m] = 0;
  for (const std::string& m : considered) {
    auto deps = dependencies_.find(m);
    if (deps == dependencies_.end()) continue;
    for (const std::string& d : deps->second) {
      // Dependencies without init functions are passed over. Counting them would leave a degree
      // that never reaches 0, since they are never queued.
      if (!inDegree.contains(d)) continue;
      dependents[d].push_back(m);
      ++inDegree[m];
    }
  }
  std::deque<std::string> queue;
  // Walking the map seeds the queue in path order, so the same input gives the same order.
  for (const auto& [m, degree] : inDegree) {
    if (degree == 0) queue.push_back(m);
  }
  std::vector<std::string> result;
  while (!queue.empty()) {
    std::string m = std::move(queue.front());
    queue.pop_front();
    for (const std::string& dependent : dependents[m]) {
      if (--inDegree[dependent] == 0) queue.push_back(dependent);
    }
    result.push_back(std::move(m));
  }
  // Modules on a cycle, or depending on one, never reach degree 0 and are missing from the result;
  // that shortfall is how a cycle is noticed.
  if (result.size() < considered.size()) {
    return std::unexpected("circular dependency detected in init functions");
  }
  return result;
}

// On success the whole list is replaced, including entries made by AddToInitOrder. On failure the
// previous order stays.
std::expected<void, std::string> ModuleContextManager::BuildInitOrder() {
  std::unique_lock lock(mu_);
  auto order = sortInitOrderLocked();
  if (!order) return std::unexpected("failed to build init order: " + order.error());
  initOrder_ = std::move(*order);
  return {};
}

std::expected<void, std::string> ModuleContextManager::DetectInitCycles() const {
  std::shared_lock lock(mu_);
  std::set<std::string> considered;
  for (const auto& [path, ctx] : contexts_) {
    if (ctx->GetInitFunctionCount() > 0) considered.insert(path);
  }
  std::set<std::string> visited;
  std::set<std::string> onPath;
  // Depth-first search over the dependencies. visited holds every module reached so far, onPath
  // only those on the current chain.
  std::function<bool(const std::string&)> dfs = [&](const std::string& m) {
    visited.insert(m);
    onPath.insert(m);
    if (auto deps = dependencies_.find(m); deps != dependencies_.end()) {
      for (const std::string& d : deps->second) {
        if (!considered.contains(d)) continue;
        if (visited.contains(d)) {
          // Only a module still on the chain closes a cycle. When a needs b and c and both need d,
          // the second arrival at d finds it visited but off the chain, so it is no cycle.
          if (onPath.contains(d)) return true;
          continue;
        }
        if (dfs(d)) return true;
      }
    }
    onPath.erase(m);
    return false;
  };
  for (const std::string& m : considered) {
    if (visited.contains(m)) continue;
    if (dfs(m)) {
      return std::unexpected("circular dependency detected in init functions involving module " +
                             m);
    }
  }
  return {};
}

std::expected<void, std::string> ModuleContextManager::ExecuteInitFunctions() {
  if (auto r = BuildInitOrder(); !r)
    return std::unexpected("failed to build init order: " + r.error());
  // Works on a copy, and every helper locks for itself, so mu_ must not be held across this loop.
  std::vector<std::string> order = GetInitOrder();
  for (const std::string& path : order) {
    auto fail = [&](const std::string& cause) {
      return std::unexpected("failed to execute init functions for module " + path + ": " + cause);
    };
    std::optional<ContextRef> ctx = GetContext(path);
    if (!ctx) return fail("module context not found: " + path);
    // Only modules at kLoaded are handled, so a repeated call passes over those already marked.
    // After a failure, modules done earlier keep their new stage and the failing one stays at
    // kLoaded.
    if ((*ctx)->GetLifecycle() != ModuleLifecycle::kLoaded) continue;
    const auto& inits = (*ctx)->GetInitFunctions();
    for (size_t i = 0; i < inits.size(); ++i) {
      const FunctionRef& fn = inits[i];
      std::string cause;
      // The first matching problem becomes the message. The null test on fn has to precede the
      // branches that dereference it.
      if (vm_ == nullptr) {
        cause = "no VM available for init function execution";
      } else if (!fn) {
        cause = "init function is nil";
      } else if (!fn->IsInitFunction()) {
        cause = "function is not an init function: " + fn->GetName();
      } else if (fn->GetParamCount() != 0) {
        cause =
            "init function should have no parameters, found " + std::to_string(fn->GetParamCount());
      }
      if (!cause.empty()) {
        return fail("failed to execute init function " + std::to_string(i) + " in module " + path +
                    ": " + cause);
      }
      write("Executing init function " + std::to_string(i) + " in module " + path + "\n");
    }
    // The exclusive lock covers just the change of stage, after all of the module's init functions
    // have passed.
    std::unique_lock lock(mu_);
    (*ctx)->SetLifecycle(ModuleLifecycle::kInitialized);
  }
  return {};
}

void ModuleContextManager::PushLoading(const std::string& modulePath) {
  std::unique_lock lock(mu_);
  loadingStack_.push_back(modulePath);
}

std::string ModuleContextManager::PopLoading() {
  std::unique_lock lock(mu_);
  // An empty stack gives an empty string, not an error.
  if (loadingStack_.empty()) return "";
  std::string top = std::move(loadingStack_.back());
  loadingStack_.pop_back();
  return top;
}

bool ModuleContextManager::IsLoading(const std::string& modulePath) const {
  std::shared_lock lock(mu_);
  return std::find(loadingStack_.begin(), loadingStack_.end(), modulePath) != loadingStack_.end();
}

std::vector<std::string> ModuleContextManager::GetLoadingStack() const {
  std::shared_lock lock(mu_);
  return loadingStack_;
}

std::expected<void, std::string> ModuleContextManager::Validate() const {
  std::shared_lock lock(mu_);
  if (vm_ == nullptr) return std::unexpected("virtual machine reference cannot be nil");
  for (const auto& [path, ctx] : contexts_) {
    if (auto r = ctx->Validate(); !r) {
      return std::unexpected("invalid context for module " + path + ": " + r.error());
    }
  }
  // An empty main module name means none was set and is valid. A set one needs an active context
  // that is executable, which SetMainModule couldn't check if the context came later.
  if (!mainModule_.empty()) {
    auto it = contexts_.find(mainModule_);
    if (it == contexts_.end()) {
      return std::unexpected("main module " + mainModule_ + " does not have a context");
    }
    if (!it->second->IsExecutable()) {
      return std::unexpected("main module " + mainModule_ + " is not executable");
    }
  }
  return {};
}

std::string ModuleContextManager::String() const {
  std::shared_lock lock(mu_);
  return "ModuleContextManager{contexts=" + std::to_string(contexts_.size()) +
         ", globalSymbols=" + std::to_string(globalScope_.size()) +
         ", initOrder=" + FormatList(initOrder_) + ", mainModule=" + mainModule_ +
         ", loading=" + FormatList(loadingStack_) + "}";
}

// Uses the directory of the first active path, in path order, that has one other than "." or "/".
// Without a machine or such a path it falls back to the working directory, or to an empty string
// if that can't be read.
std::string ModuleContextManager::GetProjectRoot() const {
  {
    // The inner block releases the lock before the working directory is asked for.
    std::shared_lock lock(mu_);
    if (vm_ != nullptr) {
      for (const auto& [path, ctx] : contexts_) {
        if (path.empty()) continue;
        std::string dir = base::DirPath(path);
        if (dir != "." && dir != "/") return dir;
      }
    }
  }
  auto wd = base::WorkingDirectory();
  return wd ? *wd : "";
}

void ModuleContextManager::EnableLazyLoading(bool on) {
  std::unique_lock lock(mu_);
  lazyLoading_ = on;
}

bool ModuleContextManager::IsLazyLoadingEnabled() const {
  std::shared_lock lock(mu_);
  return lazyLoading_;
}

}  // namespace morvith::imports::context
