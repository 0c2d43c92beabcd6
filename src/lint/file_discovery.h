// File discovery: turns a lint target, a file or a directory, into the ordered list of Morvith
// source files, skipping what the configuration's ignore patterns and the working directory's
// .gitignore exclude; and reads one source file's content with its checks.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lint/config.h"
#include "lint/lint_error.h"

namespace morvith::lint {

class FileDiscoverer {
 public:
  virtual ~FileDiscoverer() = default;
  virtual std::expected<std::vector<std::string>, LintError> DiscoverFiles(
      const std::string& target) = 0;
};

class FileDiscoveryEngine : public FileDiscoverer {
 public:
  // Reads the working directory's .gitignore once.
  explicit FileDiscoveryEngine(std::shared_ptr<const Config> config);

  std::expected<std::vector<std::string>, LintError> DiscoverFiles(
      const std::string& target) override;
  std::expected<std::string, LintError> ReadFileContent(const std::string& path) const;

  void loadGitignorePatterns();
  bool shouldIgnoreByGitignore(std::string_view relativePath) const;
  static bool isMorvithFile(std::string_view path);

  const std::vector<std::string>& gitignorePatterns() const { return gitignorePatterns_; }

 private:
  bool ignored(std::string_view relativePath) const;
  void walk(const std::string& dir, const std::string& rel, std::vector<std::string>& out) const;

  std::shared_ptr<const Config> config_;
  std::vector<std::string> gitignorePatterns_;
};

}  // namespace morvith::lint
