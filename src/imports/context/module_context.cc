/*
 * Keeps the state of one module and reports changes that concern other modules to its manager.
 * Whether the package is "main" is settled at construction and decides both whether a main
 * function is accepted and whether symbols may be shared. Imports and main functions are stored
 * here first and then passed on to the manager for dependency tracking and validation. Compaction,
 * sharing and cleanup only touch storage and links, so the lifecycle stays as it was.
 */
#include "imports/context/module_context.h"

#include "imports/context/module_context_manager.h"

namespace morvith::imports::context {

std::string_view ModuleLifecycleName(ModuleLifecycle l) {
  switch (l) {
    case ModuleLifecycle::kLoaded:
      return "Loaded";
    case ModuleLifecycle::kInitialized:
      return "Initialized";
    case ModuleLifecycle::kExecuted:
      return "Executed";
  }
  // Reached only by a value cast from an integer outside the enum.
  return "Unknown";
}

// The last two initialisers read the member packageName_, since the parameter has been moved from
// by then. This relies on packageName_ being declared before both flags in the class.
ModuleContext::ModuleContext(std::string modulePath, std::string packageName,
                             ModuleContextManager* parent, Clock clock)
    : modulePath_(std::move(modulePath)),
      packageName_(std::move(packageName)),
      symbolTable_(std::make_unique<ScopedSymbolTable>(this, std::move(clock))),
      parentManager_(parent),
      isExecutable_(packageName_ == "main"),
      canShareSymbols_(packageName_ != "main") {}

void ModuleContext::AddImport(const std::string& alias, std::shared_ptr<ModuleContext> imported) {
  // The path is read before the pointer is moved away. A null import is stored too and reported
  // with an empty path.
  std::string target = imported ? imported->GetModulePath() : "";
  imports_[alias] = std::move(imported);
  if (parentManager_ != nullptr) parentManager_->AddDependency(modulePath_, target);
}

// nullopt means the alias is unknown; a known alias can still hold a null pointer.
std::optional<std::shared_ptr<ModuleContext>> ModuleContext::GetImport(
    const std::string& alias) const {
  auto it = imports_.find(alias);
  if (it == imports_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ModuleContext::ListImports() const {
  std::vector<std::string> out;
  for (const auto& [alias, ctx] : imports_) out.push_back(alias);
  return out;
}

std::expected<void, std::string> ModuleContext::SetMainFunction(FunctionRef fn) {
  if (!isExecutable_) {
    return std::unexpected("cannot set main function on non-executable module " + modulePath_ +
                           " (package " + packageName_ + ")");
  }
  mainFunction_ = std::move(fn);
  return {};
}

std::expected<void, std::string> ModuleContext::RegisterFunction(FunctionRef fn) {
  if (!fn) return {};
  switch (fn->GetFunctionTypeInt()) {
    case 1:
      initFunctions_.push_back(std::move(fn));
      return {};
    // ValidateMainFunctions takes no argument and looks at what the modules hold, so the function
    // has to be set first and is taken out again if validation fails.
    case 2: {
      if (auto r = SetMainFunction(std::move(fn)); !r) {
        return std::unexpected("failed to register main function: " + r.error());
      }
      if (parentManager_ != nullptr) {
        if (auto r = parentManager_->ValidateMainFunctions(); !r) {
          mainFunction_.reset();
          return std::unexpected("main function validation failed: " + r.error());
        }
      }
      return {};
    }
    default:
      return {};
  }
}

SymbolMap ModuleContext::GetExportedSymbols() const {
  SymbolMap out;
  for (const auto& [name, v] : symbolTable_->LocalSymbols()) {
    // Tests the first byte only: "Print" is exported, "print" and "_Print" are not, nor is a name
    // starting with a capital outside ASCII, whose first byte is above 'Z'.
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') out.emplace(name, v);
  }
  return out;
}

// Returns the first problem found. A context whose manager has gone away fails here, because
// ReleaseLinks sets parentManager_ to null.
std::expected<void, std::string> ModuleContext::Validate() const {
  if (modulePath_.empty()) return std::unexpected("module path cannot be empty");
  if (packageName_.empty()) return std::unexpected("package name cannot be empty");
  if (!symbolTable_) return std::unexpected("symbol table cannot be nil");
  if (parentManager_ == nullptr) return std::unexpected("parent manager cannot be nil");
  if (mainFunction_ && !isExecutable_) {
    return std::unexpected("non-executable module " + modulePath_ + " cannot have main function");
  }
  if (mainFunction_ && packageName_ != "main") {
    return std::unexpected("main function can only exist in package main, found in package " +
                           packageName_);
  }
  return {};
}

// Counts the new table up before the old one down, so setting the same table again goes 1, 2, 1
// and never touches zero. Null detaches the context. The count is a plain integer, so calls on
// contexts that share a table must not overlap.
void ModuleContext::SetSharedSymbolTable(std::shared_ptr<SharedSymbolTable> table) {
  if (table) ++table->refCount;
  if (sharedTable_) --sharedTable_->refCount;
  sharedTable_ = std::move(table);
}

void ModuleContext::CompactMemory() {
  // Reallocates only when less than half the capacity is used: 3 functions in 8 slots are moved to
  // a smaller vector, 4 in 8 stay.
  if (initFunctions_.size() < initFunctions_.capacity() / 2) {
    std::vector<FunctionRef> compact;
    compact.reserve(initFunctions_.size());
    compact.assign(initFunctions_.begin(), initFunctions_.end());
    initFunctions_.swap(compact);
  }
  symbolTable_->CleanExpiredCache();
  isCompact_ = true;
}

// The sizes are estimates from fixed factors, not measurements: 3 imports report 96, and 4 slots
// for init functions report 32. The two entries added at the end appear only when the table in
// question exists.
StatMap ModuleContext::GetMemoryUsage() const {
  StatMap m{
      {"contextOverhead", 200},
      {"modulePath", modulePath_.size()},
      {"packageName", packageName_.size()},
      {"importsCount", imports_.size()},
      {"importsEstimatedSize", imports_.size() * 32},
      {"initFunctionsCount", initFunctions_.size()},
      {"initFunctionsCapacity", initFunctions_.capacity() * 8},
      {"hasSharedTable", sharedTable_ != nullptr},
      {"isCompact", isCompact_},
      {"canShareSymbols", canShareSymbols_},
  };
  if (symbolTable_) m.emplace("symbolTable", symbolTable_->GetCacheStats());
  if (sharedTable_) m.emplace("sharedTableRefCount", sharedTable_->refCount);
  return m;
}

void ModuleContext::Cleanup() {
  symbolTable_->ClearCache();
  if (sharedTable_) {
    if (--sharedTable_->refCount <= 0) sharedTable_.reset();
  }
  // Releasing these pointers also breaks cycles between contexts that import each other, which
  // would otherwise keep one another alive.
  imports_.clear();
  initFunctions_.clear();
  mainFunction_.reset();
}

// A new context with path "app" and package "main" reads "ModuleContext{path=app, package=main,
// lifecycle=Loaded, executable=true, imports=0, inits=0, hasMain=false}".
std::string ModuleContext::String() const {
  return "ModuleContext{path=" + modulePath_ + ", package=" + packageName_ +
         ", lifecycle=" + std::string(ModuleLifecycleName(lifecycle_)) +
         ", executable=" + (isExecutable_ ? "true" : "false") +
         ", imports=" + std::to_string(imports_.size()) +
         ", inits=" + std::to_string(initFunctions_.size()) +
         ", hasMain=" + (HasMainFunction() ? "true" : "false") + "}";
}

}  // namespace morvith::imports::context
