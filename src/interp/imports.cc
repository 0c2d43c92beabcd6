// Imports: library modules, local package directories and remote modules, and the warnings
// about imports nothing used.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/file.h"
#include "base/os_error.h"
#include "base/path.h"
#include "interp/convert.h"
#include "interp/eval.h"
#include "interp/packages.h"
#include "stdlib/registry.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "term/styles.h"
#include "term/trace.h"

namespace morvith::interp {

namespace {

namespace trace = term::trace;

// Package directories being loaded by this thread, innermost last. Per thread, so two tasks
// that load one package at the same time do not mistake each other for a cycle.
thread_local std::vector<std::string> tLoading;
// Limits the package directories open at once on one thread: with 200 loading, the next nested one
// is refused. Library modules do not count.
constexpr size_t kMaxImportDepth = 200;

// Any stat failure, a missing path included, reads as "not a directory". stat follows symbolic
// links, so a link to a directory passes.
bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string where(const syntax::Position& pos) {
  std::string file = pos.Filename.empty() ? "<unknown>" : std::string(pos.Filename);
  return file + ":" + std::to_string(pos.Line) + ":" + std::to_string(pos.Column);
}

// Loads a package directory under `alias` unless this thread is loading it already.
Value importPackage(Environment* env, const std::string& path, const std::string& alias,
                    const std::string& dir, const syntax::Position& pos) {
  // If package a imports b and b imports a, the list holds a and b when a comes up again, and the
  // import ends in an error instead of recursing.
  if (std::find(tLoading.begin(), tLoading.end(), dir) != tLoading.end()) {
    return MakePlainError("import cycle detected while importing '" + path + "' at " + dir);
  }
  if (tLoading.size() >= kMaxImportDepth) {
    return MakePlainError("import nesting exceeds " + std::to_string(kMaxImportDepth) +
                          " levels while importing '" + path + "'");
  }
  tLoading.push_back(dir);
  Ref<Environment> pkgEnv;
  Value module = LoadPackage(dir, pkgEnv);
  // Popped before the error check, so a failed load does not leave the directory listed and make a
  // later import of it look like a cycle.
  tLoading.pop_back();
  if (IsError(module)) return module;
  // Recorded only once the load has succeeded, so a failed package adds no record here.
  ImportInfo* record;
  {
    ProgramState& program = env->Program();
    std::lock_guard lock(program.importsMu);
    record = program.RecordImport(alias, pos, module);
  }
  env->AddModule(alias, module, pkgEnv, record);
  env->Set(Intern(alias), Value(value::MakeRef<ModuleObject>(module, alias)));
  return Value();
}

}  // namespace

// Tries the library, then a remote module of the project, then a directory path. The first hit
// wins, so a library module hides a directory of the same path. Success gives an empty Value,
// failure an error value.
Value ImportModuleWithAlias(Environment* env, const std::string& path, const std::string& alias,
                            const syntax::Position& pos) {
  if (const value::Module* lib = stdlib::FindModule(path)) {
    Value module(const_cast<value::Module*>(lib));
    ProgramState& program = env->Program();
    ImportInfo* record;
    {
      std::lock_guard lock(program.importsMu);
      // Lookup and recording share one lock, so no other thread holding it can add the alias in
      // between. The import still goes ahead after the warning.
      if (ImportInfo* info = program.FindImportLocked(alias)) {
        WriteOut(term::WarningLabelStyle.Render("WARNING") + " Duplicate import of '" + alias +
                 "' at " + where(pos) + " (previously imported at " + where(info->Position) + ")\n");
      }
      record = program.RecordImport(alias, pos, module);
    }
    env->AddModule(alias, module, nullptr, record);
    env->Set(Intern(alias), Value(value::MakeRef<ModuleObject>(module, alias)));
    return Value();
  }
  std::string root = FindProjectRoot(std::string(pos.Filename));
  if (!root.empty()) {
    std::string refusal;
    std::string dir = ResolveRemoteModule(root, path, refusal);
    // A refusal ends the import with its own text, while an empty or non-directory result falls
    // through to the path forms below.
    if (!refusal.empty()) return MakePlainError(refusal);
    if (!dir.empty() && isDirectory(dir)) return importPackage(env, path, alias, dir, pos);
  }
  if (path.starts_with("./") || path.starts_with("../") || base::IsAbsPath(path)) {
    std::string dir;
    if (base::IsAbsPath(path)) {
      dir = path;
    } else {
      // Relative paths start from the importing file's directory, or from "." when the position
      // has no filename.
      std::string base = pos.Filename.empty() ? "." : base::DirPath(pos.Filename);
      dir = base::CleanPath(base::JoinPath({base, path}));
    }
    if (isDirectory(dir)) return importPackage(env, path, alias, dir, pos);
  }
  return MakePlainError("module or package '" + path + "' not found");
}

// Stops at the first failure: if the second of three items fails, the first stays recorded and
// bound and the third is not tried.
Value ev::Import(const INode* node, Environment* env) {
  const auto* n = static_cast<const IImport*>(node);
  if (trace::Enabled()) {
    trace::LogWithTimestamp("EVAL", "%s: %s = %v", "IMPORT_STMT", "ImportStatement",
                            std::to_string(n->items.size()) + " modules");
  }
  for (const IImport::Item& item : n->items) {
    trace::LogImport("IMPORT_MODULE", item.path, item.alias);
    Value r = ImportModuleWithAlias(env, item.path, item.alias, item.pos);
    if (IsError(r)) {
      trace::LogError("IMPORT", "Failed to import module");
      return r;
    }
    trace::LogImport("IMPORT_SUCCESS", item.path, item.alias);
  }
  if (trace::Enabled()) {
    trace::LogWithTimestamp("EVAL", "%s: %s = %v", "IMPORT_STMT_COMPLETE", "ImportStatement",
                            "All modules imported successfully");
  }
  return Value();
}

// Run this after usage has been marked, since it reports each import whose flag is still unset.
// The lines are gathered under the lock and written together after its release.
void CheckUnusedImports(Environment* env) {
  ProgramState& program = env->Program();
  std::string out;
  {
    std::lock_guard lock(program.importsMu);
    for (const auto& [alias, info] : program.imports) {
      if (info->Used.load(std::memory_order_relaxed)) continue;
      out += term::WarningLabelStyle.Render("WARNING") + " Unused import '" + alias + "' at " +
             where(info->Position) + "\n";
    }
  }
  WriteOut(out);
}

// `out` is written only when the function is found.
bool GetModuleFunction(Environment* env, std::string_view alias, std::string_view name,
                       Value& out) {
  ModuleFunction fn;
  if (!FindModuleFunction(env, Intern(alias), alias, name, fn)) return false;
  out = fn.AsValue();
  return true;
}

}  // namespace morvith::interp
