// Binding a module's imports: library modules from the registry, local packages through the
// package loader, with one process-wide chain of imports being bound to stop cycles.
#include <sys/stat.h>

#include <mutex>

#include <fmt/core.h>

#include "base/path.h"
#include "stdlib/registry.h"
#include "vm/virtual_machine.h"

namespace morvith::vm {

using value::Value;

namespace {

std::mutex gChainMu;
std::vector<std::string>& Chain() {
  static auto* chain = new std::vector<std::string>();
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

}  // namespace

void SetPackageLoader(PackageLoader loader) { gPackageLoader.store(loader); }

std::expected<void, std::string> VirtualMachine::bindImport(const std::string& alias,
                                                            const std::string& path,
                                                            std::string_view importingFile) {
  {
    std::lock_guard lock(gChainMu);
    for (const std::string& entry : Chain()) {
      if (entry == path) {
        std::string text = "CIRCULAR IMPORT ERROR: ";
        for (const std::string& e : Chain()) text += e + " -> ";
        text += path;
        return std::unexpected(text);
      }
    }
    Chain().push_back(path);
  }
  ChainEntry entry;

  if (const value::Module* module = stdlib::FindModule(path)) {
    ++inlineInvalidations_;  // the alias's method-lookup entries are dropped
    SetGlobal(alias, value::MakeString("__MODULE__:" + alias));
    for (const auto& [name, fn] : module->Functions().entries()) {
      SetGlobal(alias + "." + name, Value(fn));
    }
    modules_.push_back({alias, value::Ref<value::Module>(const_cast<value::Module*>(module))});
    return {};
  }
  if (path.size() >= 2 && (path.starts_with("./") || path.starts_with(".."))) {
    std::string baseDir(importingFile);
    struct stat st;
    if (stat(baseDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) baseDir = base::DirPath(baseDir);
    std::string resolved = base::JoinPath({baseDir, path});
    PackageLoader loader = gPackageLoader.load();
    if (!loader) {
      return std::unexpected(
          fmt::format("failed to load package {}: local packages are not supported yet", path));
    }
    auto module = loader(*this, resolved);
    if (!module) return std::unexpected(fmt::format("failed to load package {}: {}", path, module.error()));
    SetGlobal(alias, value::MakeString("__MODULE__:" + alias));
    for (const auto& [name, fn] : (*module)->Functions().entries()) {
      Value bound(fn);
      if (fn->Doc().starts_with("Variable ")) bound = fn->Call({});
      SetGlobal(alias + "." + name, bound);
      SetGlobal(name, bound);
    }
    modules_.push_back({alias, *module});
    return {};
  }
  return std::unexpected(fmt::format("module not found: {}", path));
}

}  // namespace morvith::vm
