// Local packages: a file or a directory of `.mrv` files named by an import path that begins
// with "./" or "..". The machine reads, parses, compiles and runs them itself, in a package
// machine of their own, and hands back a module of the package's exported names.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bytecode/bytecode_module.h"
#include "value/value.h"
#include "vm/globals.h"

namespace morvith::vm {

// Makes the native function that calls an exported compiled function of a package on a fresh
// machine over the package's globals table (one table per load, shared by all its functions).
using PackageRunnerFactory = std::function<value::NativeFn(
    std::shared_ptr<GlobalTable> globals, value::Ref<bytecode::CompiledFunction> fn)>;

// The source files of the package at `path`, in load order. Errors:
// "failed to read package path '%s': %w", "... (also tried '%s')",
// "failed to read package dir '%s': %w", "'%s' is not a .mrv file or directory",
// "no .mrv files found in package directory '%s'".
std::expected<std::vector<std::string>, std::string> CollectPackageFiles(const std::string& path);

// What the import cycle guard compares: the package's absolute, cleaned path, naming the file
// "path.mrv" when only that exists, so two spellings of one package compare equal.
std::string PackageIdentity(const std::string& resolvedPath);

// Loads the package at the resolved path: every file compiled (no type check, no unused-import
// warning) and run in order, then the package's init functions; exports every global whose
// name starts with A-Z ("Morvith package function %s.%s" / "Variable %s.%s").
std::expected<value::Ref<value::Module>, std::string> LoadMorvithPackage(
    const std::string& path, const PackageRunnerFactory& makeRunner);

}  // namespace morvith::vm
