/*
 * Turns an import text into a directory of the project's store and fills that directory when it is
 * missing. ResolveModule looks in the store first and otherwise calls downloadModule, which tries
 * the `go` tool and then `git`, each in a staging directory of its own that is renamed to the
 * final name on success. The helpers at the top do the file work for this, and errors travel up as
 * strings that gain a prefix on the way. The manager keeps no record of what is installed: the
 * store directory on disk is the only state, so separate runs can share it.
 */
#include "imports/module_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/os_error.h"
#include "base/path.h"
#include "imports/child_process.h"

namespace morvith::imports {
namespace {

// Every tool we start runs without a terminal prompt: a fetch must fail, not wait for a
// password nobody will type.
const std::vector<std::pair<std::string, std::string>> kToolEnvironment = {
    {"GIT_TERMINAL_PROMPT", "0"},
    {"GIT_ALLOW_PROTOCOL", "https"},
};

// Uses lstat, so a symbolic link counts as existing even when its target does not.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Creates missing parents first by calling itself on the parent: with only "/a" present, "/a/b/c"
// makes "/a/b" and then "/a/b/c". A directory that already exists is a success, while a file in
// its place gives ENOTDIR.
std::expected<void, std::string> MkdirAll(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(base::PathError("mkdir", path, ENOTDIR));
  }
  std::string parent = base::DirPath(path);
  // These stops end the recursion at the top of a relative or absolute path.
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = MkdirAll(parent); !r) return r;
  }
  // Another process may create the directory between the stat above and this call, so EEXIST is no
  // error.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    return std::unexpected(base::PathError("mkdir", path, errno));
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> ListDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(base::PathError("open", dir, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  // readdir promises no order; sorting makes every walk over a tree repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Copies the bytes only. The new file gets mode 0666 less the umask, so neither the read-only nor
// the executable bits of the source carry over. A failure can leave a partial file at `to`; during
// a fetch it disappears with the staging directory.
std::expected<void, std::string> CopyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(base::PathError("open", from, errno));
  if (auto r = MkdirAll(base::DirPath(to)); !r) {
    ::close(in);
    return r;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    // Saved at once, because the close that follows may overwrite errno.
    int err = errno;
    ::close(in);
    return std::unexpected(base::PathError("open", to, err));
  }
  char buf[65536];
  std::expected<void, std::string> result;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = std::unexpected(base::PathError("read", from, errno));
      break;
    }
    if (n == 0) break;
    // write may take less than it was given: if 65536 bytes were read and the first call takes
    // 40000, the next starts at offset 40000 with 25536 left.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        result = std::unexpected(base::PathError("write", to, errno));
        break;
      }
      done += w;
    }
    // The break in the write loop leaves only that inner loop; this one ends the copy.
    if (!result) break;
  }
  ::close(in);
  // close can be the first call to report a failed write, so its result counts, but it does not
  // replace an earlier error.
  if (::close(out) != 0 && result) result = std::unexpected(base::PathError("close", to, errno));
  return result;
}

// Depth first, entries in lexical order; `rel` is the path below the copy's source.
std::expected<void, std::string> CopyTree(const std::string& source, const std::string& dest,
                                          const std::string& rel) {
  // An empty `rel` stands for the two roots themselves. With `rel` "a/b" the entry goes from
  // source/a/b to dest/a/b.
  std::string from = rel.empty() ? source : base::JoinPath({source, rel});
  std::string to = rel.empty() ? dest : base::JoinPath({dest, rel});
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0)
    return std::unexpected(base::PathError("lstat", from, errno));
  if (S_ISDIR(st.st_mode)) {
    // Our copy is ours to change later, whatever the cache's read-only modes say.
    if (auto r = MkdirAll(to); !r) return r;
    auto names = ListDir(from);
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
      if (auto r = CopyTree(source, dest, rel.empty() ? name : rel + "/" + name); !r) return r;
    }
    return {};
  }
  // Links and special files are not module content; a copy never follows them.
  if (!S_ISREG(st.st_mode)) return {};
  return CopyFile(from, to);
}

// A fresh empty directory that is removed again unless released.
class TempDir {
 public:
  // The pattern must end in "XXXXXX". mkdtemp writes the chosen name over those letters in place,
  // so path_ then holds the real directory. On failure path_ is emptied, which makes ok() false
  // and leaves the destructor nothing to remove.
  explicit TempDir(std::string pattern) : path_(std::move(pattern)) {
    if (::mkdtemp(path_.data()) == nullptr) {
      error_ = base::PathError("mkdtemp", path_, errno);
      path_.clear();
    }
  }
  // Two copies would both own the directory, and the first one destroyed would delete it under the
  // other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (!path_.empty()) RemoveAll(path_);
  }
  bool ok() const { return !path_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  // Gives up ownership by forgetting the path; ok() is false from then on.
  void release() { path_.clear(); }

 private:
  std::string path_;
  std::string error_;
};

// An empty TMPDIR is treated like an unset one.
std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

// Works by lstat, so a symbolic link is unlinked itself and the tree it points to stays untouched.
// Failures are not reported: whatever cannot be removed remains, and its parent directories with
// it.
void RemoveAll(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Entries can be listed and deleted only with full owner rights on the directory. Mode 0555,
    // for example, becomes 0755.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    if (auto names = ListDir(path)) {
      for (const std::string& name : *names) RemoveAll(path + "/" + name);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

std::expected<std::string, std::string> ModuleCacheRoot() {
  std::string root;
  if (const char* gopath = std::getenv("GOPATH"); gopath != nullptr && *gopath != '\0') {
    std::string_view list(gopath);
    // Takes the text before the first colon: "/a:/b" gives "/a", and a list without a colon is
    // used whole. For ":/b" the first entry is empty, so the home directory is used as if GOPATH
    // were unset.
    root = std::string(list.substr(0, list.find(':')));
  }
  if (root.empty()) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::unexpected("$HOME is not defined");
    root = base::JoinPath({home, "go"});
  }
  return base::JoinPath({root, "pkg", "mod"});
}

// For example, "example.com/MyLib" becomes "example.com/!my!lib". Only the ASCII letters A to Z
// change.
std::string EscapeModulePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c >= 'A' && c <= 'Z') {
      out += '!';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// importsDir_ is built from the member projectRoot_, not from the parameter, which has been moved
// from by then. This relies on projectRoot_ being declared before importsDir_.
ModuleManager::ModuleManager(std::string projectRoot, GoMod goMod)
    : projectRoot_(std::move(projectRoot)),
      importsDir_(base::JoinPath({projectRoot_, "imports"})),
      goMod_(std::move(goMod)) {}

std::expected<ModuleManager, std::string> NewModuleManager(const std::string& projectRoot) {
  auto mod = ParseGoMod(projectRoot);
  if (!mod) return std::unexpected("failed to parse go.mod: " + mod.error());
  return ModuleManager(projectRoot, std::move(*mod));
}

std::expected<std::string, std::string> ModuleManager::ResolveModule(std::string_view importText) {
  auto path = ResolveImport(projectRoot_, importText, &goMod_);
  if (!path) return path;
  // A stored module is complete (it was renamed into place whole); a part of it that does not
  // exist is the caller's to report, not a reason to fetch again.
  auto match = MatchModule(importText, goMod_);
  // A failed match is not returned here. It goes on to downloadModule, which matches again and
  // returns the error, so the caller sees it with the "failed to download module" prefix.
  if (match && Exists(ModuleStoreDir(projectRoot_, *match))) return path;
  if (auto r = downloadModule(importText); !r) {
    return std::unexpected("failed to download module " + std::string(importText) + ": " +
                           r.error());
  }
  return ResolveImport(projectRoot_, importText, &goMod_);
}

// Fetches the module that the manifest matches to the import, or does nothing when its store
// directory is already there. The parent directory is created and stays even if both attempts
// fail.
std::expected<void, std::string> ModuleManager::downloadModule(std::string_view importText) {
  auto match = MatchModule(importText, goMod_);
  if (!match) return std::unexpected(match.error());
  // Both checks come before this function creates a directory or puts the names on a tool's
  // command line.
  if (auto ok = ValidateModulePath(match->module); !ok) return ok;
  if (auto ok = ValidateModuleVersion(match->module, match->version); !ok) return ok;
  std::string target = ModuleStoreDir(projectRoot_, *match);
  if (Exists(target)) return {};
  std::string parent = base::DirPath(target);
  if (auto r = MkdirAll(parent); !r) {
    return std::unexpected("failed to create module directory: " + r.error());
  }
  // Each attempt fills its own hidden staging directory beside the target.
  auto attempt = [&](auto fetch) -> std::expected<void, std::string> {
    // Staging beside the target keeps both on one file system, which rename needs. For a target
    // named "m" the directory is ".m.partial-" plus six characters. mkdtemp creates it with mode
    // 0700, hence the chmod to 0755 before it is filled.
    TempDir staging(base::JoinPath({parent, "." + base::BasePath(target) + ".partial-XXXXXX"}));
    if (!staging.ok()) {
      return std::unexpected("failed to create module directory: " + staging.error());
    }
    ::chmod(staging.path().c_str(), 0755);
    // On an early return the destructor of `staging` deletes whatever the fetch had written.
    if (auto r = fetch(staging.path()); !r) return r;
    if (::rename(staging.path().c_str(), target.c_str()) != 0) {
      // Exists makes a system call of its own, which could change errno before the message is
      // built.
      int err = errno;
      if (Exists(target)) return {};  // another run stored it first
      return std::unexpected("failed to create module directory: " +
                             base::LinkError("rename", staging.path(), target, err));
    }
    // After the rename the staging name is gone and the content belongs to the store.
    staging.release();
    return {};
  };
  // The error of this first attempt is dropped; when both fail, the caller gets only the one from
  // git.
  auto viaGo = attempt([&](const std::string& dir) {
    return downloadWithGoMod(match->module, match->version, dir);
  });
  if (viaGo) return {};
  return attempt(
      [&](const std::string& dir) { return downloadWithGit(match->module, match->version, dir); });
}

// Lets the `go` tool fill its own module cache and then copies the module from there to `target`.
// The scratch directory with the small manifest is removed on every return.
std::expected<void, std::string> ModuleManager::downloadWithGoMod(const std::string& module,
                                                                  const std::string& version,
                                                                  const std::string& target) {
  TempDir scratch(base::JoinPath({TempRoot(), "morvith-download-XXXXXX"}));
  if (!scratch.ok()) return std::unexpected(scratch.error());
  std::string manifest = base::JoinPath({scratch.path(), "go.mod"});
  int fd = ::open(manifest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(base::PathError("open", manifest, errno));
  std::string text = "module temp\ngo 1.21\n\nrequire " + module + " " + version + "\n";
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int err = errno;
  ::close(fd);
  if (!written) return std::unexpected(base::PathError("write", manifest, err));
  // The "--" ends the options, so the module argument cannot be read as one. Only success matters
  // here: the captured output is not used, since copyFromGoModCache works out the directory
  // itself.
  auto run = RunChild({{"go", "mod", "download", "-json", "--", module + "@" + version},
                       scratch.path(),
                       kToolEnvironment,
                       /*captureStdout=*/true});
  if (!run) return std::unexpected("go mod download failed: " + run.error());
  return copyFromGoModCache(module, version, target);
}

std::expected<void, std::string> ModuleManager::copyFromGoModCache(const std::string& module,
                                                                   const std::string& version,
                                                                   const std::string& target) {
  auto root = ModuleCacheRoot();
  if (!root) return std::unexpected(root.error());
  std::string dir =
      base::JoinPath({*root, EscapeModulePath(module) + "@" + EscapeModulePath(version)});
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected("module not found in cache: " + dir);
  return copyDir(dir, target);
}

std::expected<void, std::string> ModuleManager::copyDir(const std::string& source,
                                                        const std::string& destination) {
  return CopyTree(source, destination, "");
}

// Expects `target` to be missing or empty, as git refuses to clone into a directory with content.
// Tries a cheap clone of one commit first, then a full clone with a checkout.
std::expected<void, std::string> ModuleManager::downloadWithGit(const std::string& module,
                                                                const std::string& version,
                                                                const std::string& target) {
  std::string url = "https://" + module + ".git";
  // --branch accepts a branch or tag name but not a commit hash, so a version given as a hash
  // needs the full clone below.
  auto shallow = RunChild({{"git", "clone", "--depth", "1", "--branch", version, "--", url, target},
                           "",
                           kToolEnvironment});
  if (!shallow) {
    // A failed clone may leave files behind; the full clone needs an empty directory.
    RemoveAll(target);
    if (auto r = MkdirAll(target); !r) return std::unexpected("git clone failed: " + r.error());
    auto full = RunChild({{"git", "clone", "--", url, target}, "", kToolEnvironment});
    if (!full) return std::unexpected("git clone failed: " + full.error());
    // The "--" after the version makes git read it as a revision and not as a file name.
    auto checkout = RunChild({{"git", "checkout", version, "--"}, target, kToolEnvironment});
    if (!checkout) return std::unexpected("git checkout failed: " + checkout.error());
  }
  // The store holds module files only, so the repository data is dropped before the rename.
  RemoveAll(base::JoinPath({target, ".git"}));
  return {};
}

}  // namespace morvith::imports
