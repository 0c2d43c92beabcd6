/*
 * Judges paths and file contents, and describes each refusal as a LintError with a type, a code, a
 * message and often a suggestion. The path methods share one order: validateBasicPath looks at the
 * string, validateSecurity at its cleaned form, and only then is the file system asked. They stop
 * at the first failure, so a caller learns of one problem at a time. The content methods do not
 * touch the disk: ValidateFileContent reads the bytes, while ValidateMorvithSyntax needs a
 * SourceFile to tell code from literals and comments.
 */
#include "lint/validation.h"

#include <fmt/core.h>
#include <limits.h>
#include <stdlib.h>

#include <vector>

#include "base/os_error.h"
#include "base/path.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "lint/source.h"

namespace morvith::lint {

namespace {

constexpr ErrorType kValidation = ErrorType::kValidation;
constexpr ErrorType kSystem = ErrorType::kSystem;
constexpr ErrorType kPermission = ErrorType::kPermission;

// Takes the code before the message, while MakeError takes the message first. Both are strings, so
// a swapped pair would still compile.
std::unexpected<LintError> fail(ErrorType type, std::string file, std::string code,
                                std::string message, std::string suggestion = {},
                                std::shared_ptr<const ErrorCause> cause = {}) {
  return std::unexpected(MakeError(type, std::move(file), std::move(message), std::move(code),
                                   std::move(suggestion), std::move(cause)));
}

// A failed lookup becomes the empty string, which validateSecurity tests for before it calls
// RelPath.
std::string currentDir() {
  auto wd = base::WorkingDirectory();
  return wd ? *wd : std::string();
}

}  // namespace

StatResult StatPath(const std::string& path) {
  StatResult r;
  if (::stat(path.c_str(), &r.st) == 0) {
    r.ok = true;
  } else {
    // errno is saved at once, because a later library call may overwrite it before the error text
    // is made.
    r.err = errno;
  }
  return r;
}

std::string StatErrorText(const std::string& path, const StatResult& r) {
  return base::PathError("stat", path, r.err);
}

// Sorts a failed stat into one of three descriptions given by the caller, so that each kind of
// path keeps its own codes and wording. A missing path is tested first, then a denied one, and the
// last description takes the rest.
LintError StatFailure(const std::string& file, const StatResult& st, const StatFailureKind& missing,
                      const StatFailureKind& denied, const StatFailureKind& other) {
  const StatFailureKind& k = st.notExist() ? missing : st.denied() ? denied : other;
  return MakeError(k.type, file, k.message, k.code, k.suggestion, CauseOf(StatErrorText(file, st)));
}

// Only the path is folded, and only its ASCII letters, so lowerSuffix must already be lower case.
// "A.MRV" matches ".mrv" because its last four bytes fold to the suffix. The length test comes
// first, since the subtraction below would wrap around for a shorter path.
bool HasSuffixFold(std::string_view path, std::string_view lowerSuffix) {
  if (path.size() < lowerSuffix.size()) return false;
  std::string_view tail = path.substr(path.size() - lowerSuffix.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerSuffix[i]) return false;
  }
  return true;
}

// The working directory is read once, so a later change of directory does not alter what this
// validator accepts. Absolute paths start out limited to that directory.
PathValidator::PathValidator() : allowAbsolute_(false), maxDepth_(kMaxPathDepth) {
  workingDir_ = currentDir();
}

Status PathValidator::validateBasicPath(const std::string& path) const {
  if (path.empty()) {
    return fail(kValidation, "", "EMPTY_PATH", "path cannot be empty",
                "provide a valid file or directory path");
  }
  // The length is in bytes, and a path of exactly kMaxPathLength still passes.
  if (path.size() > kMaxPathLength) {
    return fail(kValidation, path, "PATH_TOO_LONG",
                fmt::format("path too long ({} characters, max {})", path.size(), kMaxPathLength),
                "use a shorter path");
  }
  if (!base::ValidString(path)) {
    return fail(kValidation, path, "INVALID_UTF8", "path contains invalid UTF-8 characters",
                "use only valid UTF-8 characters in paths");
  }
  // A null byte is valid UTF-8, so the test above lets it through. It has to be caught before
  // StatPath, where c_str() would end the path at that byte and another file would be looked up.
  if (path.find('\0') != std::string::npos) {
    return fail(kValidation, path, "NULL_BYTES", "path contains null bytes",
                "remove null bytes from the path");
  }
  return validatePathCharacters(path);
}

Status PathValidator::validatePathCharacters(const std::string& path) const {
  for (char c : std::string_view("<>:\"|?*")) {
    if (path.find(c) != std::string::npos) {
      return fail(kValidation, path, "INVALID_PATH_CHAR",
                  fmt::format("path contains invalid character: {}", c),
                  "remove invalid characters from the path");
    }
  }
  std::string_view rest = path;
  // The path has passed ValidString by now, so each step decodes a whole character and moves on by
  // its size. Tab, line feed and carriage return are the control characters below 32 that are let
  // through.
  while (!rest.empty()) {
    base::DecodedRune r = base::DecodeRune(rest);
    if (r.rune < 32 && r.rune != '\t' && r.rune != '\n' && r.rune != '\r') {
      return fail(kValidation, path, "CONTROL_CHARS", "path contains control characters",
                  "remove control characters from the path");
    }
    rest.remove_prefix(static_cast<size_t>(r.size));
  }
  return {};
}

Status PathValidator::validateSecurity(const std::string& path) const {
  // The tests below use the cleaned form, while the errors quote the path as it was given.
  std::string clean = base::CleanPath(path);
  if (clean.find("..") != std::string::npos) {
    return fail(kValidation, path, "DIRECTORY_TRAVERSAL", "directory traversal not allowed",
                "use paths within the current directory");
  }
  if (!allowAbsolute_ && base::IsAbsPath(clean) && !workingDir_.empty()) {
    // A relative form that begins with ".." leads out of the working directory. If none can be
    // made, the path counts as outside too.
    auto rel = base::RelPath(workingDir_, clean);
    if (!rel || rel->starts_with("..")) {
      return fail(kValidation, path, "OUTSIDE_WORKING_DIR",
                  "absolute path outside working directory not allowed",
                  "use relative paths or paths within the working directory");
    }
  }
  // Depth is the number of slashes in the cleaned path: "a/b/c.mrv" has depth 2, and so has
  // "/a/b", as the leading slash counts. A depth equal to maxDepth_ passes.
  int depth = 0;
  for (char c : clean) depth += c == '/';
  if (depth > maxDepth_) {
    return fail(kValidation, path, "PATH_TOO_DEEP",
                fmt::format("path depth too deep ({} levels, max {})", depth, maxDepth_),
                "use a shallower directory structure");
  }
  return {};
}

Status PathValidator::validateAccessibility(const std::string& path) const {
  StatResult st = StatPath(path);
  if (!st.ok) {
    return std::unexpected(StatFailure(
        path, st,
        {kSystem, "PATH_NOT_FOUND", "path does not exist", "check the path and ensure it exists"},
        {kPermission, "PATH_PERMISSION_DENIED", "permission denied accessing path",
         "check file/directory permissions"},
        {kSystem, "PATH_ACCESS_ERROR", "failed to access path", ""}));
  }
  // The size and extension rules are for regular files only. A directory is accepted here, so
  // ValidateFilePath succeeding does not mean that the path names a file.
  if (!st.isRegular()) return {};
  if (st.st.st_size > kMaxFileSize) {
    return fail(ErrorType::kFileSize, path, "FILE_TOO_LARGE",
                fmt::format("file too large ({} bytes, max {} bytes)",
                            static_cast<int64_t>(st.st.st_size), kMaxFileSize),
                "break the file into smaller parts or increase the size limit");
  }
  if (!HasSuffixFold(path, ".mrv")) {
    return fail(kValidation, path, "INVALID_FILE_EXTENSION",
                "file is not a Morvith source file (.mrv extension required)",
                "use .mrv extension for Morvith source files");
  }
  return {};
}

Status PathValidator::ValidateFilePath(const std::string& path) const {
  if (auto r = validateBasicPath(path); !r) return r;
  if (auto r = validateSecurity(path); !r) return r;
  return validateAccessibility(path);
}

Status PathValidator::ValidateDirectoryPath(const std::string& path) const {
  if (auto r = validateBasicPath(path); !r) return r;
  if (auto r = validateSecurity(path); !r) return r;
  StatResult st = StatPath(path);
  if (!st.ok) {
    return std::unexpected(
        StatFailure(path, st,
                    {kSystem, "DIR_NOT_FOUND", "directory does not exist",
                     "create the directory or check the path"},
                    {kPermission, "DIR_PERMISSION_DENIED", "permission denied accessing directory",
                     "check directory permissions"},
                    {kSystem, "DIR_ACCESS_ERROR", "failed to access directory", ""}));
  }
  if (!st.isDir()) {
    return fail(kValidation, path, "NOT_DIRECTORY", "path is not a directory",
                "provide a valid directory path");
  }
  return {};
}

Status PathValidator::ValidateOutputPath(const std::string& path) const {
  if (auto r = validateBasicPath(path); !r) return r;
  if (auto r = validateSecurity(path); !r) return r;
  // Only the parent directory has to exist. For "out/report.txt" that is "out"; a name without a
  // slash gives ".", which needs no lookup.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : base::CleanPath(path.substr(0, slash));
  if (dir != ".") {
    StatResult st = StatPath(dir);
    if (!st.ok) {
      const StatFailureKind other{kSystem, "OUTPUT_DIR_ACCESS_ERROR",
                                  "failed to access output directory", ""};
      // A denied parent directory is reported with the same code as other lookup failures, hence
      // the same description twice.
      return std::unexpected(
          StatFailure(dir, st,
                      {kSystem, "OUTPUT_DIR_NOT_FOUND", "output directory does not exist",
                       "create the directory or use a different path"},
                      other, other));
    }
    if (!st.isDir()) {
      return fail(kValidation, dir, "OUTPUT_PARENT_NOT_DIR",
                  "output parent path is not a directory");
    }
  }
  // The report file is created or emptied: it must never be a source file, whether named
  // directly or through a symbolic link.
  bool source = HasSuffixFold(path, ".mrv");
  if (!source) {
    // realpath writes into this buffer without being told its size, so it must hold PATH_MAX
    // bytes.
    char resolved[PATH_MAX];
    // For "report.txt" linked to "main.mrv" the resolved name ends in ".mrv" and is refused. When
    // nothing can be resolved, as for a report not yet written, source stays false and the lookup
    // below decides.
    if (::realpath(path.c_str(), resolved) != nullptr) source = HasSuffixFold(resolved, ".mrv");
  }
  if (source) {
    return fail(kValidation, path, "OUTPUT_IS_SOURCE_FILE",
                "output path names a Morvith source file",
                "write the report to a file that is not a .mrv source file");
  }
  StatResult st = StatPath(path);
  if (!st.ok) {
    // A missing file is the normal case for a new report and counts as success; other lookup
    // failures are errors.
    if (st.notExist()) return {};
    return fail(kSystem, path, "PERMISSION_CHECK_ERROR", "failed to check file permissions", {},
                CauseOf(StatErrorText(path, st)));
  }
  if ((st.st.st_mode & 0200) == 0) {
    return fail(kPermission, path, "FILE_NOT_WRITABLE", "file is not writable",
                "change file permissions or use a different output path");
  }
  return {};
}

Status PathValidator::ValidateConfigPath(const std::string& path) const {
  if (auto r = validateBasicPath(path); !r) return r;
  if (auto r = validateSecurity(path); !r) return r;
  StatResult st = StatPath(path);
  if (!st.ok) {
    return std::unexpected(
        StatFailure(path, st,
                    {ErrorType::kConfig, "CONFIG_NOT_FOUND", "configuration file does not exist",
                     "create a configuration file or check the path"},
                    {kPermission, "CONFIG_PERMISSION_DENIED",
                     "permission denied reading configuration file", "check file permissions"},
                    {kSystem, "CONFIG_ACCESS_ERROR", "failed to access configuration file", ""}));
  }
  // stat follows symbolic links, so a link to a regular file is accepted, while the extension
  // below is tested on the name as given.
  if (!st.isRegular()) {
    return fail(kValidation, path, "CONFIG_NOT_FILE", "configuration path is not a regular file",
                "provide a valid configuration file path");
  }
  if (!HasSuffixFold(path, ".toml")) {
    return fail(kValidation, path, "CONFIG_INVALID_EXTENSION",
                "configuration file must have .toml extension", "use a .toml configuration file");
  }
  return {};
}

Status FileValidator::ValidateFileContent(std::string_view content, const std::string& path) const {
  if (content.empty()) {
    return fail(kValidation, path, "EMPTY_FILE", "file is empty",
                "add content to the file or remove it from linting");
  }
  if (!base::ValidString(content)) {
    return fail(kValidation, path, "INVALID_UTF8_CONTENT", "file contains invalid UTF-8 characters",
                "ensure file is saved with UTF-8 encoding");
  }
  if (content.find('\0') != std::string_view::npos) {
    return fail(kValidation, path, "NULL_BYTES_CONTENT", "file contains null bytes",
                "remove null bytes from the file content");
  }
  size_t begin = 0;
  for (size_t lineNo = 1;; ++lineNo) {
    size_t nl = content.find('\n', begin);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    // The length is in bytes without the line feed; a carriage return before it counts.
    if (end - begin > kMaxLineLength) {
      return fail(kValidation, path, "EXTREMELY_LONG_LINE",
                  fmt::format("line {} is extremely long ({} characters)", lineNo, end - begin),
                  "break long lines into multiple lines");
    }
    if (nl == std::string_view::npos) break;
    begin = nl + 1;
  }
  return {};
}

Status FileValidator::ValidateMorvithSyntax(const SourceFile& source) const {
  const std::string& path = source.filename();
  const std::string& text = source.content();
  // A stack of the closing brackets still awaited, innermost last. For "f(a]" the ")" is pushed at
  // column 2, and the "]" at column 4 differs from it, which gives the mismatch error.
  std::vector<char> expected;
  int64_t line = 1, column = 1;
  size_t p = 0;
  while (p < text.size()) {
    // Columns count characters, not bytes, so p moves by the size of the character while column
    // grows by one. The variable at keeps the byte offset that classAt needs.
    base::DecodedRune r = base::DecodeRune(std::string_view(text).substr(p));
    size_t at = p;
    p += static_cast<size_t>(r.size);
    // Line feeds are handled before the class test, so those inside literals and comments also
    // advance the line number.
    if (r.rune == '\n') {
      ++line;
      column = 1;
      continue;
    }
    if (source.classAt(at) == ByteClass::kCode) {
      switch (r.rune) {
        case '(':
          expected.push_back(')');
          break;
        case '[':
          expected.push_back(']');
          break;
        case '{':
          expected.push_back('}');
          break;
        case ')':
        case ']':
        case '}': {
          char got = static_cast<char>(r.rune);
          if (expected.empty()) {
            return fail(ErrorType::kParse, path, "UNMATCHED_BRACKET",
                        fmt::format("unmatched closing bracket '{}' at line {}, column {}", got,
                                    line, column),
                        "add matching opening bracket");
          }
          // The message needs the awaited bracket, so it is popped only after the comparison.
          if (expected.back() != got) {
            return fail(ErrorType::kParse, path, "MISMATCHED_BRACKET",
                        fmt::format("mismatched bracket: expected '{}', got '{}' at line {}, "
                                    "column {}",
                                    expected.back(), got, line, column),
                        fmt::format("use '{}' instead of '{}'", expected.back(), got));
          }
          expected.pop_back();
          break;
        }
        default:
          break;
      }
    }
    ++column;
  }
  if (!expected.empty()) {
    return fail(ErrorType::kParse, path, "UNCLOSED_BRACKETS",
                fmt::format("unclosed brackets: {} unmatched opening brackets", expected.size()),
                "add matching closing brackets");
  }

  // The line checks run only once the brackets balance, so a bracket error hides the white space
  // errors of the same text.
  for (size_t i = 0; i < source.lineCount(); ++i) {
    std::string_view raw = source.line(i);
    std::string_view trimmed = base::TrimSpace(raw);
    // Skipping blank lines also makes raw.back() below valid, since a line that passes has at
    // least one character.
    if (trimmed.empty() || trimmed.starts_with("//")) continue;
    // Literal and comment text is masked, so blanks inside them do not count.
    std::string_view code = source.code(i);
    if (code.find('\t') != std::string_view::npos && code.find("    ") != std::string_view::npos) {
      return fail(kValidation, path, "MIXED_INDENTATION",
                  fmt::format("mixed tabs and spaces on line {}", i + 1),
                  "use either tabs or spaces consistently for indentation");
    }
    // Blanks before a line break inside a literal are part of the literal's text, so they are not
    // trailing white space.
    if (!source.endsInLiteral(i) && (raw.back() == ' ' || raw.back() == '\t')) {
      return fail(kValidation, path, "TRAILING_WHITESPACE",
                  fmt::format("trailing whitespace on line {}", i + 1),
                  "remove trailing whitespace");
    }
  }
  return {};
}

}  // namespace morvith::lint
