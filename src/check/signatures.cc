// Builtin signatures and the checker's small table of library exports.
#include "check/signatures.h"

namespace morvith::check {
namespace {

// Supplies the names a program can use without declaring them, as data for the checker's tables.
// `makeSignature` builds each builtin's signature with all parameters required, and the builtin
// list is made once, on first use, and then shared. Module names are handled apart:
// `isStandardLibraryModule` decides by spelling alone, and `getStandardLibrarySymbols` gives bare
// type names without signatures.
SignatureRef makeSignature(std::vector<ObjectType> params, std::vector<ObjectType> results) {
  auto sig = std::make_shared<FunctionSignature>();
  // The counts are taken before `params` is moved from below; for `sortBy` they give 2 required
  // parameters and two false default flags.
  sig->MinParams = static_cast<int64_t>(params.size());
  sig->HasDefaultParams.assign(params.size(), false);
  sig->ParameterTypes = std::move(params);
  sig->ReturnTypes = std::move(results);
  return sig;
}

}  // namespace

const std::vector<BuiltinBinding>& builtinBindings() {
  static const std::vector<BuiltinBinding> kBindings = {
      {"range", makeSignature({"int"}, {"array"})},
      {"enumerate", makeSignature({"array"}, {"array"})},
      {"append", nullptr},
      {"len", makeSignature({"any"}, {"int"})},
      {"sort", makeSignature({"array"}, {"tuple"})},
      {"sortBy", makeSignature({"array", "function"}, {"tuple"})},
      {"await", makeSignature({"task"}, {"any"})},
      {"sleep", makeSignature({"int"}, {"null"})},
      {"newGroup", makeSignature({}, {"task_group"})},
      {"awaitWithTimeout", makeSignature({"task", "int"}, {"tuple"})},
      {"newCancelToken", makeSignature({}, {"cancel_token"})},
      {"cancel", makeSignature({"any"}, {"null"})},
      {"isCancelled", makeSignature({"any"}, {"bool"})},
      {"sleepUntil", makeSignature({"int", "any"}, {"tuple"})},
  };
  return kBindings;
}

SignatureRef appendSignature() {
  static const SignatureRef kAppend = makeSignature({"array", "any"}, {"array"});
  return kAppend;
}

// "math" passes and "./util" fails on its slash; ".." has no separator, so only the leading dot
// rules it out. Passing does not mean the module is known to the table below.
bool isStandardLibraryModule(std::string_view moduleName) {
  if (moduleName.find('/') != std::string_view::npos) return false;
  if (moduleName.find('\\') != std::string_view::npos) return false;
  return !moduleName.starts_with('.');
}

std::vector<std::pair<std::string, ObjectType>> getStandardLibrarySymbols(
    std::string_view moduleName) {
  if (moduleName == "math") {
    return {{"Pi", "float64"},   {"E", "float64"},    {"Abs", "function"},
            {"Max", "function"}, {"Min", "function"}, {"Sqrt", "function"}};
  }
  if (moduleName == "strings") {
    return {{"Join", "function"},
            {"Split", "function"},
            {"Contains", "function"},
            {"ToUpper", "function"},
            {"ToLower", "function"}};
  }
  if (moduleName == "fmt") {
    return {{"Println", "function"},
            {"Printf", "function"},
            {"Print", "function"},
            {"Sprintf", "function"}};
  }
  // An unknown module looks the same to the caller as one without exports.
  return {};
}

}  // namespace morvith::check
