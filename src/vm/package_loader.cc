// Reading, compiling and running local packages, and building the module of their exports.
#include "vm/package_loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "base/file.h"
#include "base/os_error.h"
#include "base/path.h"
#include "bytecode/compiler.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "syntax/token.h"
#include "vm/virtual_machine.h"

namespace morvith::vm {

using value::Value;

namespace {

// Only an ASCII capital in the first byte counts: "Area" is exported, while "area", "_Area" and a
// name starting with an accented capital are not. The empty test must come first because name[0]
// is read after it.
bool IsExportedName(const std::string& name) {
  return !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
}

// The separator goes before every message but the first, so {"a", "b"} gives "a; b", one message
// stays as it is, and an empty list gives "".
std::string JoinErrors(const std::vector<std::string>& errors) {
  std::string out;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) out += "; ";
    out += errors[i];
  }
  return out;
}

}  // namespace

// The path is tried exactly as given first, so a directory "util" wins over a file "util.mrv"
// beside it; the extension is added only when stat fails on the bare path.
std::expected<std::vector<std::string>, std::string> CollectPackageFiles(const std::string& path) {
  std::vector<std::string> files;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // The message is built before the second stat below, which may overwrite errno.
    std::string err = base::PathError("stat", path, errno);
    if (path.ends_with(".mrv")) {
      return std::unexpected(fmt::format("failed to read package path '{}': {}", path, err));
    }
    std::string withExt = path + ".mrv";
    struct stat st2;
    if (::stat(withExt.c_str(), &st2) == 0 && !S_ISDIR(st2.st_mode)) {
      files.push_back(withExt);
      return files;
    }
    return std::unexpected(
        fmt::format("failed to read package path '{}': {} (also tried '{}')", path, err, withExt));
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
      return std::unexpected(fmt::format("failed to read package dir '{}': {}", path,
                                         base::PathError("open", path, errno)));
    }
    while (const dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string full = base::JoinPath({path, name});
      struct stat es;
      // stat follows symbolic links, so a link to a directory is skipped and a link to a file is
      // kept. The entry's own type decides only when stat fails: a dangling "x.mrv" link is kept,
      // and reading it later reports the error.
      bool isDir = ::stat(full.c_str(), &es) == 0 ? S_ISDIR(es.st_mode) : entry->d_type == DT_DIR;
      if (!isDir && name.ends_with(".mrv")) files.push_back(std::move(full));
    }
    ::closedir(dir);
    // readdir promises no order, and files run in list order, so sorting makes loading repeatable.
    // The order is by bytes: "a10.mrv" runs before "a2.mrv".
    std::sort(files.begin(), files.end());
  } else {
    if (!path.ends_with(".mrv")) {
      return std::unexpected(fmt::format("'{}' is not a .mrv file or directory", path));
    }
    files.push_back(path);
  }
  if (files.empty()) {
    return std::unexpected(fmt::format("no .mrv files found in package directory '{}'", path));
  }
  return files;
}

// Repeats the extension fallback of CollectPackageFiles, so "./util" and "./util.mrv" give one
// identity when only the file exists. The two must change together. A path that matches nothing is
// still returned, just made absolute and cleaned.
std::string PackageIdentity(const std::string& resolvedPath) {
  std::string path = resolvedPath;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && !path.ends_with(".mrv")) {
    std::string withExt = path + ".mrv";
    if (::stat(withExt.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) path = withExt;
  }
  auto abs = base::AbsPath(path);
  return abs ? *abs : base::CleanPath(path);
}

namespace {

// One machine runs all the files, so a later file sees the globals of earlier ones. Each file is
// parsed, compiled and run before the next is read: an error in the third file surfaces after the
// first two have already had their effects.
std::expected<value::Ref<value::Module>, std::string> LoadPackage(
    const std::string& path, const PackageRunnerFactory& makeRunner) {
  auto files = CollectPackageFiles(path);
  if (!files) return std::unexpected(files.error());

  std::unique_ptr<VirtualMachine> machine = NewVirtualMachine();
  machine->SetPackageLoad(true);
  std::string packageName;
  for (const std::string& file : *files) {
    auto source = base::ReadFile(file);
    if (!source)
      return std::unexpected(fmt::format("failed to read '{}': {}", file, source.error()));
    syntax::Lexer lexer(std::move(*source), syntax::InternFilename(file));
    syntax::Parser parser(lexer);
    std::unique_ptr<syntax::Program> program = parser.ParseProgram();
    if (!parser.Errors().empty()) {
      return std::unexpected(
          fmt::format("parse errors in '{}': {}", file, JoinErrors(parser.Errors())));
    }
    if (program->PackageName.empty()) {
      return std::unexpected(fmt::format("package declaration missing in '{}'", file));
    }
    // Empty names were rejected just above, so an empty packageName can only mean the first file,
    // whose name the others must match.
    if (packageName.empty()) {
      packageName = program->PackageName;
    } else if (program->PackageName != packageName) {
      return std::unexpected(
          fmt::format("mismatched package names in '{}' (have '{}', expected '{}')", file,
                      program->PackageName, packageName));
    }
    auto compiler = bytecode::NewBytecodeCompiler();
    auto module = compiler->Compile(*program);
    if (!module)
      return std::unexpected(fmt::format("failed to compile '{}': {}", file, module.error()));
    if (auto r = machine->LoadModule(*module, file); !r) {
      return std::unexpected(fmt::format("failed to load '{}': {}", file, r.error()));
    }
    if (auto r = machine->Run(); !r) {
      return std::unexpected(fmt::format("failed to execute '{}': {}", file, r.error()));
    }
  }
  // These run after the last file, so an init in the first file can use globals that the last one
  // defines.
  std::vector<value::Ref<bytecode::CompiledFunction>> inits = machine->initFunctions();
  for (const auto& fn : inits) {
    if (auto r = machine->ExecuteFunction(fn); !r) {
      return std::unexpected("error in package init(): " + r.error());
    }
  }

  // Built after the init functions, so exported variables carry the values those left behind.
  auto module = value::MakeRef<value::Module>(packageName);
  std::shared_ptr<GlobalTable> globals = machine->globals();
  globals->ForEach([&](const std::string& name, const Value& v) {
    if (!IsExportedName(name)) return;
    // Only a plain compiled function gets a runner, which shares the globals table and so can
    // outlive this machine. A closure is a different kind and takes the variable branch.
    if (auto* fn = v.as<bytecode::CompiledFunction>()) {
      module->Add(name, fmt::format("Morvith package function {}.{}", packageName, name),
                  makeRunner(globals, value::Ref<bytecode::CompiledFunction>(fn)));
    } else {
      // The getter ignores its arguments and returns the value captured at load: if a package
      // function later assigns the global, importers still get the old value.
      module->Add(name, fmt::format("Variable {}.{}", packageName, name),
                  [v](std::span<const Value>) { return v; });
    }
  });
  return module;
}

}  // namespace

std::expected<value::Ref<value::Module>, std::string> LoadMorvithPackage(
    const std::string& path, const PackageRunnerFactory& makeRunner) {
  // Only failed allocations and oversized containers become an error result here; any other
  // exception passes through to the caller.
  try {
    return LoadPackage(path, makeRunner);
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory");
  } catch (const std::length_error&) {
    return std::unexpected("out of memory");
  }
}

}  // namespace morvith::vm
