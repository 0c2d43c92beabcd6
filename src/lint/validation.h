// Checks that guard a lint run: PathValidator for every path the command is given and every
// source file before it is read; FileValidator for a file's content (encoding, line lengths,
// brackets and white space). Each stops at the first problem and reports it as a coded
// LintError.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lint/lint_error.h"

namespace morvith::lint {

class SourceFile;

inline constexpr size_t kMaxPathLength = 4096;
inline constexpr int kMaxPathDepth = 20;
inline constexpr int64_t kMaxFileSize = 10485760;
inline constexpr size_t kMaxLineLength = 10000;

using Status = std::expected<void, LintError>;

// The outcome of a file-status query.
struct StatResult {
  bool ok = false;
  int err = 0;  // errno when !ok
  struct stat st {};

  bool notExist() const { return !ok && err == ENOENT; }
  bool denied() const { return !ok && (err == EACCES || err == EPERM); }
  bool isDir() const { return ok && S_ISDIR(st.st_mode); }
  bool isRegular() const { return ok && S_ISREG(st.st_mode); }
};
// Follows symbolic links.
StatResult StatPath(const std::string& path);
// "stat <path>: <reason>" for a failed query.
std::string StatErrorText(const std::string& path, const StatResult& r);

// One way a status query can fail, as a lint error.
struct StatFailureKind {
  ErrorType type;
  const char* code;
  const char* message;
  const char* suggestion;  // "" for none
};
// The lint error of a failed status query (the query's error as its cause): `missing` when the
// path does not exist, `denied` when permission is lacking, `other` for anything else.
LintError StatFailure(const std::string& file, const StatResult& st, const StatFailureKind& missing,
                      const StatFailureKind& denied, const StatFailureKind& other);

class PathValidator {
 public:
  // The standard settings: absolute paths must lie in the working directory of this moment,
  // at most 20 separators.
  PathValidator();
  PathValidator(bool allowAbsolute, int maxDepth, std::string workingDir)
      : allowAbsolute_(allowAbsolute), maxDepth_(maxDepth), workingDir_(std::move(workingDir)) {}

  Status ValidateFilePath(const std::string& path) const;
  Status ValidateDirectoryPath(const std::string& path) const;
  // Also refuses a path that names a Morvith source file, so a report never overwrites code.
  Status ValidateOutputPath(const std::string& path) const;
  Status ValidateConfigPath(const std::string& path) const;

 private:
  Status validateBasicPath(const std::string& path) const;
  Status validatePathCharacters(const std::string& path) const;
  Status validateSecurity(const std::string& path) const;
  Status validateAccessibility(const std::string& path) const;

  bool allowAbsolute_;
  int maxDepth_;
  std::string workingDir_;
};

class FileValidator {
 public:
  Status ValidateFileContent(std::string_view content, const std::string& path) const;
  // Brackets and white space, on the code of the file only: brackets inside string literals
  // and comments do not count, and white space inside a multi-line literal is its content.
  Status ValidateMorvithSyntax(const SourceFile& source) const;
};

// True when the lower-cased path ends with the suffix.
bool HasSuffixFold(std::string_view path, std::string_view lowerSuffix);

}  // namespace morvith::lint
