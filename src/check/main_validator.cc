// Collecting main functions and writing the multiple-main report.
#include "check/main_validator.h"

#include "base/unicode.h"

namespace morvith::check {

// Picks the functions named main, in any letter case, out of a program's top-level statements and
// turns two or more of them into one readable report. ValidatePackage does both steps for a single
// program and starts from an empty list, so results of earlier calls do not add up. To judge
// several files together, a caller collects from each and passes the joined list to GenerateError,
// which reads only its argument.
std::vector<MainFunctionInfo> MainFunctionValidator::CollectMainFunctions(
    const std::vector<std::unique_ptr<syntax::Statement>>& statements,
    const std::string& filePath) const {
  std::vector<MainFunctionInfo> found;
  for (const auto& statement : statements) {
    const auto* fn = syntax::As<syntax::FunctionStatement>(statement.get());
    if (fn == nullptr || !fn->Name || fn->Name->Value.empty()) continue;
    const std::string& name = fn->Name->Value;
    if (base::ToLower(name) != "main") continue;
    // Indexing the first character is valid because empty names were skipped above; "Main" counts
    // as exported, "main" does not.
    found.push_back(MainFunctionInfo{name, fn->Pos(), filePath, name[0] >= 'A' && name[0] <= 'Z'});
  }
  return found;
}

std::optional<ValidationError> MainFunctionValidator::ValidatePackage(
    const syntax::Program& program, const std::string& filePath) {
  mainFunctions_ = {};
  AddMainFunctions(CollectMainFunctions(program.Statements, filePath));
  if (mainFunctions_.size() < 2) return std::nullopt;
  return GenerateError(mainFunctions_);
}

std::optional<ValidationError> MainFunctionValidator::GenerateError(
    const std::vector<MainFunctionInfo>& entries) const {
  if (entries.size() < 2) return std::nullopt;
  // Only the first entry's path decides the package name.
  const std::string packageName = entries.front().FilePath.empty() ? "unknown" : "main";
  std::string message = "Multiple main functions found in package '" + packageName + "'\n";
  message += "  Found " + std::to_string(entries.size()) + " main functions:\n";
  for (const auto& entry : entries) {
    const syntax::Position& pos = entry.Position;
    const bool hasPosition = pos.String() != "0:0";
    message += "    - ";
    // With path a.mrv and position 3:1 the entry reads "a.mrv:3:1 - function main()"; without a
    // path it starts at "3:1", and without a position it is "a.mrv - function main()".
    if (hasPosition) {
      if (!entry.FilePath.empty()) message += entry.FilePath + ":";
      message += std::to_string(pos.Line) + ":" + std::to_string(pos.Column) + " - ";
    } else if (!entry.FilePath.empty()) {
      message += entry.FilePath + " - ";
    }
    message += "function " + entry.Name + "()\n";
  }
  message += "\n  Only one main function is allowed per package.\n";
  message += "\n  Suggestions:\n";
  message += "    - Keep only one main function as the program entry point\n";
  message += "    - Rename other functions (e.g., mainHelper, setupMain)\n";
  message += "    - Move functions to different packages if they serve different purposes\n";
  // The entries are copied, so the error stays valid after the recorded list is cleared or
  // replaced.
  return ValidationError{std::move(message), entries, packageName};
}

}  // namespace morvith::check
