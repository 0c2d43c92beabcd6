// The checker's record, name binding, the passes over a whole program and import handling.
#include "check/type_checker.h"

#include "base/stack_guard.h"
#include "check/module_files.h"
#include "check/signatures.h"

namespace morvith::check {

namespace {

// Fills a checker's name tables for a program and then runs the statement checks over it.
// BeginProgram clears the findings, binds the imports and then the top-level declarations; only
// after that does CheckProgram visit the statements in order, so a function declared further down
// is already bound when an earlier body is checked. `bind` writes to the innermost scope or the
// global table, and `resolve` reads back through both, ending at a predeclared table that checkers
// share. The free functions at the end turn syntax into signatures and type names.
std::string typeText(const syntax::TypeNode* type) { return type ? type->String() : ""; }

// What the names every program starts with are bound to: the builtins, `assert` and `append`.
// Made the first time a checker looks one up and shared by every checker after, so a program
// that names none of them builds none of their signatures.
const TypeInfo* predeclared(const std::string& name) {
  // The map is never deleted, so pointers into it stay valid until the process ends. `append` is
  // written after the loop because it must replace the null signature that the builtin list
  // carries for it.
  static const auto* const table = [] {
    auto* t = new std::unordered_map<std::string, TypeInfo>;
    for (const auto& builtin : builtinBindings())
      (*t)[std::string(builtin.name)] =
          TypeInfo{"function", "", {}, {}, false, false, builtin.signature};
    (*t)["assert"] = TypeInfo{"any", "", {}, {}, false, true, nullptr};
    (*t)["append"] = TypeInfo{"function", "", {}, {}, false, false, appendSignature()};
    return t;
  }();
  auto found = table->find(name);
  return found != table->end() ? &found->second : nullptr;
}

}  // namespace

TypeChecker::DepthGuard::DepthGuard(TypeChecker& checker, const syntax::Position& position,
                                    bool report)
    : checker_(checker), ok_(!base::StackNearlyExhausted()) {
  // A guard made with `report` false leaves the flag alone, so a silent walk that runs short of
  // stack does not use up the program's one report.
  if (!ok_ && report && !checker_.depthReported_) {
    checker_.depthReported_ = true;
    checker_.addError("program nested too deeply to check", position);
  }
}

TypeChecker::TypeChecker() = default;

TypeChecker NewTypeChecker() { return TypeChecker(); }

void TypeChecker::addError(std::string message, const syntax::Position& position,
                           ObjectType expected, ObjectType actual, std::string suggestion) {
  errors_.push_back(TypeError{std::move(message), position, std::move(expected), std::move(actual),
                              std::move(suggestion)});
}

void TypeChecker::AddWarning(std::string_view message, const syntax::Position& position) {
  addError(std::string(kWarningPrefix) + std::string(message), position);
}

const TypeInfo* TypeChecker::resolve(std::string_view name) const {
  const std::string key(name);
  // Walking from the back finds the innermost binding first. Predeclared names come last, so a
  // program's own `len` hides the builtin.
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    auto found = it->find(key);
    if (found != it->end()) return &found->second;
  }
  auto found = symbols_.find(key);
  return found != symbols_.end() ? &found->second : predeclared(key);
}

// A second binding of a name in the same table replaces the first, so the order in which names are
// bound decides which one holds.
void TypeChecker::bind(const std::string& name, TypeInfo info) {
  SymbolTable& table = scopes_.empty() ? symbols_ : scopes_.back();
  table[name] = std::move(info);
}

std::vector<TypeError> TypeChecker::CheckProgram(const syntax::Program& program) {
  BeginProgram(program);
  for (const auto& statement : program.Statements) CheckStatement(statement.get());
  return errors_;
}

void TypeChecker::BeginProgram(const syntax::Program& program) {
  errors_.clear();
  depthReported_ = false;
  for (const auto& statement : program.Statements) {
    if (const auto* import = syntax::As<syntax::ImportStatement>(statement.get())) {
      // Relative imports start from the importing file's directory, as the machine binds them.
      std::string_view importingFile = import->Pos().Filename;
      if (importingFile.empty()) importingFile = program.Pos().Filename;
      processImportStatement(*import, importingFile);
    }
  }
  // Must follow the import loop: initializers can then be inferred from imported names, and a
  // declaration named like an export replaces it.
  collectSymbols(program);
}

void TypeChecker::collectSymbols(const syntax::Program& program) {
  for (const auto& statement : program.Statements) {
    const syntax::Statement* s = statement.get();
    if (const auto* fn = syntax::As<syntax::FunctionStatement>(s)) {
      collectFunctionSignature(*fn);
    } else if (const auto* var = syntax::As<syntax::VarStatement>(s)) {
      // Inference sees only what is bound so far, so a variable initialized from an earlier one
      // finds its type, while a declaration further down may not be bound yet.
      const ObjectType type = var->Type ? var->Type->String() : InferType(var->Value.get());
      bind(syntax::NameOf(var->Name),
           TypeInfo{type, "", {}, var->Pos(), true, !var->Type, nullptr});
    } else if (const auto* c = syntax::As<syntax::ConstStatement>(s)) {
      const ObjectType type = c->Type ? c->Type->String() : InferType(c->Value.get());
      bind(syntax::NameOf(c->Name), TypeInfo{type, "", {}, c->Pos(), false, !c->Type, nullptr});
    }
  }
}

void TypeChecker::collectFunctionSignature(const syntax::FunctionStatement& fn) {
  auto signature = std::make_shared<FunctionSignature>(createSignatureFromFunction(fn));
  // Writes to the global table directly, so unlike `bind` it puts the signature there even when a
  // scope is open.
  symbols_[syntax::NameOf(fn.Name)] =
      TypeInfo{"function", "", {}, fn.Pos(), false, false, std::move(signature)};
}

void TypeChecker::processImportStatement(const syntax::ImportStatement& statement,
                                         std::string_view importingFile) {
  for (const auto& module : statement.Modules) {
    if (!module || !module->Name) continue;
    const std::string& moduleName = module->Name->Value;
    // An empty alias counts as none; the module is then bound under its full import text, such as
    // "./util".
    const std::string& bound =
        module->Alias && !module->Alias->Value.empty() ? module->Alias->Value : moduleName;
    // Bound before the exports are loaded, so an export with the same name as the module replaces
    // this entry.
    bind(bound, TypeInfo{"any", "", {}, statement.Pos(), false, true, nullptr});
    loadModuleSymbols(moduleName, statement.Pos(), importingFile);
  }
}

void TypeChecker::loadModuleSymbols(const std::string& moduleName, const syntax::Position& position,
                                    std::string_view importingFile) {
  std::vector<std::pair<std::string, ObjectType>> exports;
  if (isStandardLibraryModule(moduleName)) {
    exports = getStandardLibrarySymbols(moduleName);
  } else {
    for (const auto& file : resolveModuleFiles(moduleName, importingFile)) {
      auto fileExports = parseModuleFile(file);
      exports.insert(exports.end(), std::make_move_iterator(fileExports.begin()),
                     std::make_move_iterator(fileExports.end()));
    }
  }
  // Exports are bound under their bare names: importing `math` makes `Pi` a float64 beside `math`
  // itself. Each takes the position of the import statement, and a name exported twice keeps the
  // later type.
  for (auto& [name, type] : exports) {
    bind(name, TypeInfo{std::move(type), "", {}, position, false, true, nullptr});
  }
}

// A missing type node becomes the empty string here, whereas a declaration's untyped parameter
// becomes "any".
FunctionSignature CreateFunctionSignature(const syntax::FunctionType& functionType) {
  FunctionSignature signature;
  for (const auto& p : functionType.ParameterTypes) {
    signature.ParameterTypes.push_back(typeText(p.get()));
  }
  for (const auto& r : functionType.ReturnTypes) signature.ReturnTypes.push_back(typeText(r.get()));
  signature.HasDefaultParams.assign(signature.ParameterTypes.size(), false);
  signature.MinParams = static_cast<int64_t>(signature.ParameterTypes.size());
  return signature;
}

FunctionSignature createSignatureFromFunction(const syntax::FunctionStatement& fn) {
  FunctionSignature signature;
  int64_t index = 0;
  for (const auto& p : fn.Parameters) {
    ++index;
    signature.ParameterTypes.push_back(p.Type ? p.Type->String() : "any");
    signature.HasDefaultParams.push_back(p.DefaultValue != nullptr);
    // Only a parameter without a default moves `MinParams`. With a default on the second of three
    // it goes 1, 1, 3; with two parameters and a default on the second it stays 1; defaults
    // throughout leave it 0.
    if (!p.DefaultValue) signature.MinParams = index;
  }
  for (const auto& r : fn.ReturnTypes) signature.ReturnTypes.push_back(typeText(r.get()));
  return signature;
}

// Two parameters, an int and an untyped one, with a string result give "function(int, any)
// string". The "function(" prefix is what `isFunctionType` recognizes.
ObjectType inferAnonymousFunctionType(const syntax::AnonymousFunction& literal) {
  if (literal.Parameters.empty() && literal.ReturnTypes.empty()) return "function";
  std::string out = "function(";
  for (size_t i = 0; i < literal.Parameters.size(); ++i) {
    if (i > 0) out += ", ";
    const auto& type = literal.Parameters[i].Type;
    out += type ? type->String() : "any";
  }
  out += ")";
  if (!literal.ReturnTypes.empty()) {
    out += " ";
    for (size_t i = 0; i < literal.ReturnTypes.size(); ++i) {
      if (i > 0) out += ", ";
      out += typeText(literal.ReturnTypes[i].get());
    }
  }
  return out;
}

}  // namespace morvith::check
