// Locating user modules on disk.
#include "check/module_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace morvith::check {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".mrv";
constexpr std::string_view kFallbackDir = "check_imports/imports";

// Lexical cleaning: no repeated separators, "." elements or inner ".." elements, no trailing
// separator; an empty result is ".".
std::string cleanPath(const fs::path& p) {
  std::string s = p.lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.empty()) s = ".";
  return s;
}

bool isDirectory(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::vector<std::string> packageFiles(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return files;
  for (const auto& entry : it) {
    std::error_code typeError;
    if (entry.is_directory(typeError)) continue;
    const std::string name = entry.path().filename().string();
    if (name.size() >= kExtension.size() && name.ends_with(kExtension)) {
      files.push_back(cleanPath(fs::path(dir) / name));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The files at `path`: a package directory, the file itself, or the file with ".mrv" added.
// Whether anything exists there is reported through `found`.
std::vector<std::string> filesAt(const std::string& path, bool& found) {
  found = true;
  if (isDirectory(path)) return packageFiles(path);
  if (exists(path)) {
    if (path.ends_with(kExtension)) return {path};
    found = false;
  }
  if (!path.ends_with(kExtension)) {
    const std::string withExtension = path + std::string(kExtension);
    if (exists(withExtension) && !isDirectory(withExtension)) return {withExtension};
  }
  found = false;
  return {};
}

// The directory that relative imports of `importingFile` start from.
fs::path importBase(std::string_view importingFile) {
  if (importingFile.empty()) return fs::path(".");
  const std::string file(importingFile);
  if (isDirectory(file)) return fs::path(file);
  fs::path parent = fs::path(file).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

bool isRelativeModulePath(std::string_view moduleName) {
  return moduleName.size() >= 2 && (moduleName.starts_with("./") || moduleName.starts_with(".."));
}

std::vector<std::string> resolveModuleFiles(std::string_view moduleName,
                                            std::string_view importingFile) {
  const std::string name(moduleName);
  if (!isRelativeModulePath(moduleName)) {
    std::string path = name;
    if (!path.ends_with(kExtension)) path += kExtension;
    bool found = false;
    return filesAt(path, found);
  }
  bool found = false;
  auto files = filesAt(cleanPath(importBase(importingFile) / name), found);
  if (found) return files;
  return filesAt(cleanPath(fs::path(kFallbackDir) / name), found);
}

}  // namespace morvith::check
