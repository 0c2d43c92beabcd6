// The one-main-per-package rule: a package may define at most one top-level function whose
// name, lower-cased, is "main". Used by the compiler, the interpreter and the linter.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/package_discovery.h"
#include "syntax/ast.h"

namespace morvith::check {

struct MainFunctionInfo {
  std::string Name;  // as written: "main", "Main", ...
  syntax::Position Position;
  std::string FilePath;  // the path the caller passed, not the position's file name
  bool IsExported = false;

  bool operator==(const MainFunctionInfo&) const = default;
};

// A failed validation: the whole multi-line report and the functions it names.
struct ValidationError {
  std::string Message;  // ends with a newline
  std::vector<MainFunctionInfo> MainFunctions;
  std::string PackageName;  // "main", or "unknown" when the entries carry no file path

  const std::string& Error() const { return Message; }
};

class MainFunctionValidator {
 public:
  MainFunctionValidator() : packageDiscovery_(std::make_shared<PackageDiscovery>()) {}
  MainFunctionValidator(std::string packagePath, std::shared_ptr<PackageDiscovery> discovery)
      : packagePath_(std::move(packagePath)), packageDiscovery_(std::move(discovery)) {}

  // The main functions among top-level statements, in source order; nested functions and
  // methods never count.
  std::vector<MainFunctionInfo> CollectMainFunctions(
      const std::vector<std::unique_ptr<syntax::Statement>>& statements,
      const std::string& filePath) const;
  // Replaces the recorded list with the program's main functions; an error for two or more.
  std::optional<ValidationError> ValidatePackage(const syntax::Program& program,
                                                 const std::string& filePath);
  // The report over the entries; none for fewer than two.
  std::optional<ValidationError> GenerateError(const std::vector<MainFunctionInfo>& entries) const;
  void Clear() { mainFunctions_.clear(); }
  void AddMainFunctions(const std::vector<MainFunctionInfo>& entries) {
    mainFunctions_.insert(mainFunctions_.end(), entries.begin(), entries.end());
  }

  const std::vector<MainFunctionInfo>& mainFunctions() const { return mainFunctions_; }
  const std::string& packagePath() const { return packagePath_; }
  const std::shared_ptr<PackageDiscovery>& packageDiscovery() const { return packageDiscovery_; }

 private:
  std::string packagePath_;
  std::vector<MainFunctionInfo> mainFunctions_;
  std::shared_ptr<PackageDiscovery> packageDiscovery_;
};

}  // namespace morvith::check
