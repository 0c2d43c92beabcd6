#include "interp/packages.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/file.h"
#include "base/os_error.h"
#include "base/path.h"
#include "interp/convert.h"
#include "imports/go_mod.h"
#include "imports/module_manager.h"
#include "interp/eval.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::interp {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exportedName(std::string_view name) {
  return !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
}

// What library code calls for an exported function: arguments and result cross the boundary.
value::NativeFn packageFunction(Value fn, Ref<Environment> env) {
  return [fn = std::move(fn), env = std::move(env)](std::span<const Value> args) -> Value {
    std::vector<Value> converted;
    converted.reserve(args.size());
    for (const Value& a : args) converted.push_back(StdlibToEval(a));
    Value r = CallUserFunction(*AsFunction(fn), converted, env.get());
    return EvalToStdlib(Present(std::move(r)));
  };
}

// The library form of each exported package function, by the function object: what such a
// function becomes when a script hands it to library code (an HTTP handler, say), as the
// bytecode engine binds exports as builtins.
struct ExportTable {
  std::shared_mutex mu;
  std::unordered_map<const value::Object*, Value> forms;
};

ExportTable& exports() {
  static auto* table = new ExportTable;  // packages stay loaded for the whole run
  return *table;
}

}  // namespace

Value LibraryFormOfExport(const Value& fn) {
  if (!fn.isObject()) return Value();
  std::shared_lock lock(exports().mu);
  auto it = exports().forms.find(fn.asObject());
  return it == exports().forms.end() ? Value() : it->second;
}

Value LoadPackage(const std::string& dir, Ref<Environment>& packageEnv) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    return MakePlainError("failed to read package dir '" + dir +
                          "': " + base::PathError("open", dir, errno));
  }
  std::vector<std::string> files;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !name.ends_with(".mrv")) continue;
    std::string full = base::JoinPath({dir, name});
    if (isDirectory(full)) continue;
    files.push_back(std::move(full));
  }
  ::closedir(d);
  std::sort(files.begin(), files.end());

  Ref<Environment> env = Environment::NewRoot();
  std::string packageName;
  Symbol init = Intern("init");
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    auto source = base::ReadFile(path);
    if (!source) return MakePlainError("failed to read '" + path + "': " + source.error());
    syntax::Lexer lexer(std::move(*source), syntax::InternFilename(path));
    syntax::Parser parser(lexer);
    std::unique_ptr<syntax::Program> parsed = parser.ParseProgram();
    if (!parser.Errors().empty()) {
      std::string joined;
      for (const std::string& m : parser.Errors()) {
        if (!joined.empty()) joined += "; ";
        joined += m;
      }
      return MakePlainError("parse errors in '" + path + "': " + joined);
    }
    if (parsed->PackageName.empty()) {
      return MakePlainError("package declaration missing in '" + path + "'");
    }
    if (i == 0) {
      packageName = parsed->PackageName;
    } else if (parsed->PackageName != packageName) {
      return MakePlainError("mismatched package names in '" + path + "' (have '" +
                            parsed->PackageName + "', expected '" + packageName + "')");
    }
    const syntax::Program* program = Keep(std::move(parsed));
    Value r = EvalProgram(Lower(*program), env.get());
    if (IsError(r)) {
      return MakePlainError("failed to execute '" + path + "': " + ErrorMessage(r));
    }
    Value bound;
    if (env->Get(init, bound)) {
      if (const Function* fn = AsFunction(bound)) {
        Value ir = CallUserFunction(*fn, {}, env.get());
        if (IsError(ir)) return MakePlainError("error in package init(): " + ErrorMessage(ir));
      }
      env->Delete(init);
    }
  }

  Ref<value::Module> module = value::MakeRef<value::Module>(packageName);
  for (const auto& [name, v] : env->SnapshotBindings()) {
    if (!exportedName(name) || !AsFunction(v)) continue;
    module->Add(name, "Morvith package function " + packageName + "." + name,
                packageFunction(v, env));
    const value::BuiltinFunction* form = module->Functions().Find(name);
    std::unique_lock lock(exports().mu);
    exports().forms[v.asObject()] = Value(const_cast<value::BuiltinFunction*>(form));
  }
  packageEnv = std::move(env);
  return Value(std::move(module));
}

std::string FindProjectRoot(const std::string& filename) {
  if (filename.empty()) {
    auto wd = base::WorkingDirectory();
    if (wd && exists(base::JoinPath({*wd, "go.mod"}))) return *wd;
    return "";
  }
  std::string dir = isDirectory(filename) ? filename : base::DirPath(filename);
  for (;;) {
    if (exists(base::JoinPath({dir, "go.mod"}))) return dir;
    std::string parent = base::DirPath(dir);
    if (parent == dir) return "";
    dir = parent;
  }
}

std::string ResolveRemoteModule(const std::string& root, const std::string& path,
                                std::string& refusal) {
  auto manifest = imports::ParseGoMod(root);
  if (!manifest) return "";
  // An import the manifest requires but whose path, version or remainder the fetcher refuses
  // (a ".." or empty element, a version starting with "-") stops here with the fetcher's
  // message: it names a remote module, so no other rule may take it.
  if (imports::MatchModule(path, *manifest)) {
    if (auto checked = imports::ResolveImport(root, path, &*manifest); !checked) {
      refusal = checked.error();
      return "";
    }
  }
  // The module manager fetches a module that is missing; failures are not reported, the
  // import goes on with its other rules.
  if (auto manager = imports::NewModuleManager(root)) {
    if (auto dir = manager->ResolveModule(path); dir && isDirectory(*dir)) return *dir;
  }
  if (auto dir = imports::ResolveImport(root, path, &*manifest); dir && isDirectory(*dir)) {
    return *dir;
  }
  return "";
}

}  // namespace morvith::interp
