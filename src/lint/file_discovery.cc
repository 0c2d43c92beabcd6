/*
 * Turns a target into a list of source files and reads single files with their checks.
 * DiscoverFiles returns a named file alone or lets walk collect a directory's files, and both ways
 * ask ignored(), which joins the configuration's patterns with those of .gitignore. The .gitignore
 * patterns are loaded by the constructor from the working directory, so they stay the same
 * whatever target is given later. A bad target is returned as an error, while trouble inside the
 * tree is printed as a warning and passed over. ReadFileContent works apart from the ignore rules.
 */
#include "lint/file_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/os_error.h"
#include "base/path.h"
#include "base/stdio.h"
#include "base/unicode.h"
#include "lint/ignore_match.h"
#include "lint/validation.h"

namespace morvith::lint {

namespace {

// The newline counts too: a line of 65535 bytes and its newline fit, one byte more does not.
constexpr size_t kGitignoreLineLimit = 65536;

// The code comes before the message here, while MakeError takes the message first; both are
// strings, so a mix-up would compile.
std::unexpected<LintError> fail(ErrorType type, std::string file, std::string code,
                                std::string message, std::string suggestion = {},
                                std::shared_ptr<const ErrorCause> cause = {}) {
  return std::unexpected(MakeError(type, std::move(file), std::move(message), std::move(code),
                                   std::move(suggestion), std::move(cause)));
}

// Reads a whole file; on failure returns false with errno in `err`.
bool readWhole(const std::string& path, std::string& out, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt a read before any data arrives; that is no error, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may set errno itself.
      err = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// A path made relative to the working directory when it is absolute; unchanged otherwise or
// when that fails.
std::string ignorePathOf(const std::string& clean) {
  if (!base::IsAbsPath(clean)) return clean;
  auto wd = base::WorkingDirectory();
  if (!wd) return clean;
  // With "/src" as the working directory, "/src/a/b.mrv" becomes "a/b.mrv", the form that ignore
  // patterns are matched against.
  auto rel = base::RelPath(*wd, clean);
  return rel ? *rel : clean;
}

}  // namespace

FileDiscoveryEngine::FileDiscoveryEngine(std::shared_ptr<const Config> config)
    : config_(std::move(config)) {
  loadGitignorePatterns();
}

bool FileDiscoveryEngine::isMorvithFile(std::string_view path) {
  return HasSuffixFold(path, ".mrv");
}

// Clearing first lets this be called again without doubling the patterns. When .gitignore is
// missing or cannot be read, the list stays empty and nothing is ignored on its account.
void FileDiscoveryEngine::loadGitignorePatterns() {
  gitignorePatterns_.clear();
  StatResult st = StatPath(".gitignore");
  // Only a regular file is read: a pipe or device under that name would never end.
  if (!st.isRegular()) return;
  std::string text;
  int err = 0;
  if (!readWhole(".gitignore", text, err)) return;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t nl = text.find('\n', begin);
    size_t end = nl == std::string::npos ? text.size() : nl;
    // A line that needs more room than the reader's buffer ends the reading.
    if (end - begin + (nl == std::string::npos ? 0 : 1) > kGitignoreLineLimit) break;
    std::string_view line(text.data() + begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::TrimSpace(line);
    // Trimming comes first, so an indented "#" line is a comment as well. Lines with "!" are
    // dropped, not applied as exceptions.
    if (!line.empty() && line[0] != '#' && line[0] != '!') gitignorePatterns_.emplace_back(line);
    if (nl == std::string::npos) break;
    begin = nl + 1;
  }
}

bool FileDiscoveryEngine::shouldIgnoreByGitignore(std::string_view relativePath) const {
  for (const std::string& line : gitignorePatterns_) {
    if (MatchesGitignorePattern(line, relativePath)) return true;
  }
  return false;
}

bool FileDiscoveryEngine::ignored(std::string_view relativePath) const {
  // A null configuration is allowed and leaves only the .gitignore patterns.
  return (config_ && config_->ShouldIgnoreFile(relativePath)) ||
         shouldIgnoreByGitignore(relativePath);
}

// A named file that is ignored or has the wrong suffix is an error, since the caller asked for it;
// the same file met while walking a directory is passed over silently.
std::expected<std::vector<std::string>, LintError> FileDiscoveryEngine::DiscoverFiles(
    const std::string& target) {
  if (target.empty()) {
    return fail(ErrorType::kValidation, "", "EMPTY_TARGET", "target path cannot be empty",
                "provide a file or directory path");
  }
  std::string c = base::CleanPath(target);
  StatResult st = StatPath(c);
  if (!st.ok) {
    return std::unexpected(StatFailure(
        c, st,
        {ErrorType::kSystem, "TARGET_NOT_FOUND", "target path does not exist",
         "check the path and ensure it exists"},
        {ErrorType::kPermission, "TARGET_PERMISSION_DENIED",
         "permission denied accessing target path", "check file/directory permissions"},
        {ErrorType::kSystem, "TARGET_ACCESS_ERROR", "failed to access target path", ""}));
  }
  PathValidator validator;
  std::vector<std::string> files;
  if (!st.isDir()) {
    if (auto r = validator.ValidateFilePath(c); !r) return std::unexpected(r.error());
    if (!isMorvithFile(c)) {
      return fail(ErrorType::kValidation, c, "INVALID_FILE_TYPE",
                  "file is not a Morvith source file (.mrv extension required)",
                  "use .mrv extension for Morvith source files");
    }
    // A named file is tested by its path from the working directory, but walk tests paths from the
    // target: src/a.mrv is matched as "src/a.mrv" when named itself and as "a.mrv" when the target
    // is src.
    if (ignored(ignorePathOf(c))) {
      return fail(ErrorType::kValidation, c, "FILE_IGNORED",
                  "file is ignored by configuration or .gitignore",
                  "remove from ignore patterns or use a different file");
    }
    files.push_back(c);
    return files;
  }
  if (auto r = validator.ValidateDirectoryPath(c); !r) return std::unexpected(r.error());
  // The directory named on the command line is never tested against the ignore rules: a
  // pattern such as ".*" would otherwise match its relative path "." and hide everything.
  walk(c, "", files);
  if (files.empty()) {
    return fail(ErrorType::kSystem, c, "NO_FILES_FOUND", "no Morvith source files found",
                "ensure the target contains .mrv files that are not ignored");
  }
  return files;
}

// Goes depth first. dir is the path used to open things and forms the results; rel is the same
// place seen from the target and serves only the ignore patterns. A directory that cannot be
// opened costs its own files, not the whole discovery.
void FileDiscoveryEngine::walk(const std::string& dir, const std::string& rel,
                               std::vector<std::string>& out) const {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    base::Err().Write(fmt::format("Warning: failed to access {}: {}\n", dir,
                                  base::PathError("open", dir, errno)));
    return;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before each call.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int listErr = errno;
  ::closedir(d);
  // The names read before the error are still used below.
  if (listErr != 0) {
    base::Err().Write(fmt::format("Warning: failed to access {}: {}\n", dir,
                                  base::PathError("readdirent", dir, listErr)));
  }
  // readdir gives no fixed order; sorting makes the file list, and so the order of the issues, the
  // same on each run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = base::JoinPath({dir, name});
    std::string relPath = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    // lstat does not follow links, so a link to a directory is not entered and cannot lead the
    // walk round in a circle. A link whose name ends in .mrv is still listed as a file.
    if (::lstat(path.c_str(), &st) != 0) {
      base::Err().Write(fmt::format("Warning: failed to access {}: {}\n", path,
                                    base::PathError("lstat", path, errno)));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // An ignored directory is cut off with all it holds; its files are not tested one by one.
      if (ignored(relPath)) continue;
      walk(path, relPath, out);
    } else if (isMorvithFile(path) && !ignored(relPath)) {
      out.push_back(path);
    }
  }
}

std::expected<std::string, LintError> FileDiscoveryEngine::ReadFileContent(
    const std::string& path) const {
  PathValidator validator;
  if (auto r = validator.ValidateFilePath(path); !r) return std::unexpected(r.error());
  std::string f = base::CleanPath(path);
  StatResult st = StatPath(f);
  if (!st.ok) {
    return std::unexpected(
        StatFailure(f, st,
                    {ErrorType::kSystem, "FILE_NOT_FOUND", "file does not exist",
                     "check the file path and ensure it exists"},
                    {ErrorType::kPermission, "FILE_PERMISSION_DENIED",
                     "permission denied reading file", "check file permissions"},
                    {ErrorType::kSystem, "FILE_ACCESS_ERROR", "failed to access file", ""}));
  }
  // This must come before the read, which could wait forever on a pipe.
  if (!st.isRegular()) {
    return fail(ErrorType::kValidation, f, "NOT_REGULAR_FILE", "path is not a regular file",
                "provide a path to a regular file");
  }
  auto tooLarge = [&f](int64_t size) {
    return fail(ErrorType::kFileSize, f, "FILE_TOO_LARGE",
                fmt::format("file too large ({} bytes, max {} bytes)", size, kMaxFileSize),
                "break the file into smaller parts or increase the size limit");
  };
  // Checked before reading so that a huge file is never loaded on purpose; a file of exactly
  // kMaxFileSize bytes is accepted.
  if (st.st.st_size > kMaxFileSize) return tooLarge(st.st.st_size);
  if (st.st.st_size == 0) {
    return fail(ErrorType::kValidation, f, "EMPTY_FILE", "file is empty",
                "add content to the file or remove it from linting");
  }
  std::string content;
  int err = 0;
  if (!readWhole(f, content, err)) {
    auto cause = CauseOf(base::PathError("read", f, err));
    // Opening can be refused although the stat succeeded, because stat needs no read permission on
    // the file itself.
    if (err == EACCES || err == EPERM) {
      return fail(ErrorType::kPermission, f, "READ_PERMISSION_DENIED",
                  "permission denied reading file content", "check file read permissions", cause);
    }
    return fail(ErrorType::kSystem, f, "READ_FAILED", "failed to read file content",
                "ensure the file is not locked or corrupted", cause);
  }
  // The file may have grown since it was measured.
  if (static_cast<int64_t>(content.size()) > kMaxFileSize) {
    return tooLarge(static_cast<int64_t>(content.size()));
  }
  // Runs on the very bytes that are returned, so the caller gets the text that was checked.
  if (auto r = FileValidator().ValidateFileContent(content, f); !r) {
    return std::unexpected(r.error());
  }
  return content;
}

}  // namespace morvith::lint
