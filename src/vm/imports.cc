// Binding a module's imports: library modules from the registry, local packages loaded by the
// machine itself, with one process-wide chain of imports being bound to stop cycles.
#include <fmt/core.h>
#include <sys/stat.h>

#include <mutex>

#include "base/path.h"
#include "stdlib/registry.h"
#include "vm/package_loader.h"
#include "vm/task_machines.h"
#include "vm/virtual_machine.h"

namespace morvith::vm {

using value::Value;

namespace {

// One entry per import being bound, outermost first: what identifies the module (a library
// name, or a package's absolute path) and the import text as written, which messages show.
struct ChainLink {
  std::string identity;
  std::string text;
};

std::mutex gChainMu;
std::vector<ChainLink>& Chain() {
  static auto* chain = new std::vector<ChainLink>();
  return *chain;
}

std::atomic<PackageLoader> gPackageLoader{nullptr};

// Removes the import from the chain however the binding ends.
class ChainEntry {
 public:
  ~ChainEntry() {
    std::lock_guard lock(gChainMu);
    if (!Chain().empty()) Chain().pop_back();
  }
};

// Each nested package load costs a machine and native stack; a chain this deep is refused rather
// than allowed to exhaust either.
constexpr size_t kMaxImportDepth = 200;

bool IsLocalPath(const std::string& path) {
  return path.size() >= 2 && (path.starts_with("./") || path.starts_with(".."));
}

// Where a local package imported by `importingFile` lives. Out of line: a library module is
// built below bindImport's frame, which stays the smaller for it.
[[gnu::noinline]] std::string LocalPackagePath(std::string_view importingFile,
                                               const std::string& path) {
  std::string baseDir(importingFile);
  struct stat st;
  if (stat(baseDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) baseDir = base::DirPath(baseDir);
  return base::JoinPath({baseDir, path});
}

}  // namespace

void SetPackageLoader(PackageLoader loader) { gPackageLoader.store(loader); }

std::expected<void, std::string> VirtualMachine::bindImport(const std::string& alias,
                                                            const std::string& path,
                                                            std::string_view importingFile) {
  const value::Module* library = stdlib::FindModule(path);
  std::string resolved;
  std::string identity = path;
  if (!library && IsLocalPath(path)) {
    resolved = LocalPackagePath(importingFile, path);
    // Packages are compared by where they live, so `./lib` inside lib (lib/lib) is not lib.
    identity = PackageIdentity(resolved);
  }
  {
    std::lock_guard lock(gChainMu);
    for (const ChainLink& link : Chain()) {
      if (link.identity == identity) {
        std::string text = "CIRCULAR IMPORT ERROR: ";
        for (const ChainLink& l : Chain()) text += l.text + " -> ";
        text += path;
        return std::unexpected(text);
      }
    }
    if (Chain().size() >= kMaxImportDepth) {
      return std::unexpected(fmt::format("import nesting exceeds {} levels", kMaxImportDepth));
    }
    Chain().push_back({identity, path});
  }
  ChainEntry entry;

  if (library) {
    ++inlineInvalidations_;  // the alias's method-lookup entries are dropped
    SetGlobal(alias, value::MakeString("__MODULE__:" + alias));
    for (const auto& [name, fn] : library->Functions().entries()) {
      SetGlobal(alias + "." + name, Value(fn));
    }
    modules_.push_back({alias, value::Ref<value::Module>(const_cast<value::Module*>(library))});
    return {};
  }
  if (!resolved.empty()) {
    // An exported function runs on a machine of its own per call over the package's one globals
    // table, so what one function changes the others see. Missing arguments stay unset unless
    // the parameter has a default; surplus arguments are dropped.
    PackageRunnerFactory makeRunner = [](std::shared_ptr<GlobalTable> table,
                                         value::Ref<bytecode::CompiledFunction> fn) {
      return value::NativeFn([table, fn](std::span<const Value> given) {
        return ChildMachines::CallPackageFunction(table, fn, given);
      });
    };
    std::expected<value::Ref<value::Module>, std::string> module;
    if (PackageLoader loader = gPackageLoader.load()) {
      module = loader(*this, resolved);
    } else {
      module = LoadMorvithPackage(resolved, makeRunner);
    }
    if (!module) {
      return std::unexpected(fmt::format("failed to load package {}: {}", path, module.error()));
    }
    SetGlobal(alias, value::MakeString("__MODULE__:" + alias));
    for (const auto& [name, fn] : (*module)->Functions().entries()) {
      Value bound(fn);
      if (fn->IsVariableGetter()) bound = fn->Call({});
      SetGlobal(alias + "." + name, bound);
      SetGlobal(name, bound);
    }
    modules_.push_back({alias, *module});
    return {};
  }
  return std::unexpected(fmt::format("module not found: {}", path));
}

}  // namespace morvith::vm
