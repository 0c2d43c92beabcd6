/*
 * Builds the import graph by walking directories or taking single files, with one node per module
 * path and one edge per resolved import. walk finds the source files, processFile gets their
 * statements from the caller's trees or by parsing, and AddFileImports adds the file's node before
 * walkStatements adds its edges. A file's own name comes from filePathToModulePath and a target's
 * from resolveImportPath; the two must agree in form, or an edge would miss the node of the file
 * it points to. The graph and the error list grow across calls and are not reset between scans.
 */
#include "imports/graph_builder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/file.h"
#include "base/name_table.h"
#include "base/os_error.h"
#include "base/path.h"
#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::imports {
namespace {

constexpr std::array<std::string_view, 27> kLibraryModuleList = {
    "errors",      "fmt",    "exec",    "http",  "math", "strings", "unicode",
    "datetime",    "os",     "file",    "log",   "json", "box",     "regex",
    "assert",      "arrays", "input",   "flags", "path", "cast",    "config",
    "collections", "db",     "reflect", "sync",  "uuid", "encoding"};
constexpr auto kLibraryModules = base::PackNames<kLibraryModuleList>();

// Compared with a directory's own name at any depth below the starting directory, not with its
// whole path.
constexpr std::array<std::string_view, 4> kSkippedDirs = {"node_modules", "vendor", "dist",
                                                          "build"};

// Uses stat, so links are followed, and any failure, such as a denied lookup, counts as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool isStandardLibraryModule(std::string_view name) {
  // Without a "/" find returns npos and substr yields the whole name.
  std::string_view first = name.substr(0, name.find('/'));
  return std::find(kLibraryModules.begin(), kLibraryModules.end(), name) != kLibraryModules.end() ||
         std::find(kLibraryModules.begin(), kLibraryModules.end(), first) != kLibraryModules.end();
}

std::string normalizeModulePath(std::string path) {
  if (path.ends_with(".mrv")) path.resize(path.size() - 4);
  // Has to come before the "./" test: ".\a\b.mrv" first becomes "./a/b" and then "a/b".
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.starts_with("./")) path.erase(0, 2);
  return path;
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

ImportGraphBuilder::ImportGraphBuilder(std::string projectRoot, std::optional<GoMod> manifest)
    : projectRoot_(std::move(projectRoot)), manifest_(std::move(manifest)) {}

// Returns success whatever the walk met; callers learn of problems from GetErrors().
std::expected<void, std::string> ImportGraphBuilder::ScanProject() {
  walk(projectRoot_, true);
  return {};
}

std::expected<void, std::string> ImportGraphBuilder::ScanDirectory(const std::string& directory) {
  walk(directory, true);
  return {};
}

void ImportGraphBuilder::walk(const std::string& path, bool isRoot) {
  struct stat st {};
  // lstat does not follow links, so a linked directory below the root is not descended into and a
  // link cycle cannot trap the recursion. A link whose own name ends in ".mrv" is still processed
  // as a file.
  if (::lstat(path.c_str(), &st) != 0) {
    errors_.push_back("error accessing path " + path + ": " +
                      base::PathError("lstat", path, errno));
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    std::string name = base::BasePath(path);
    // The starting directory is exempt, so scanning a directory named "vendor" directly works. The
    // rule covers directories only; a source file whose name starts with a dot is read.
    if (!isRoot && (name.starts_with('.') || std::find(kSkippedDirs.begin(), kSkippedDirs.end(),
                                                       name) != kSkippedDirs.end())) {
      return;
    }
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) {
      errors_.push_back("error accessing path " + path + ": " +
                        base::PathError("open", path, errno));
      return;
    }
    // Names are collected and the handle closed before descending, so deep trees do not hold one
    // open directory per level.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string entry = e->d_name;
      if (entry != "." && entry != "..") names.push_back(std::move(entry));
    }
    ::closedir(d);
    // readdir promises no order; sorting makes the order of nodes added and errors reported
    // repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& entry : names) walk(base::JoinPath({path, entry}), false);
    return;
  }
  if (path.ends_with(".mrv")) {
    if (auto r = processFile(path); !r) {
      errors_.push_back("error processing file " + path + ": " + r.error());
    }
  }
}

std::expected<void, std::string> ImportGraphBuilder::processFile(const std::string& path) {
  if (parsed_ != nullptr) {
    // The lookup is by exact text, so the caller's keys must be spelled as the walk joins them. A
    // file not found there is read from disk.
    if (auto it = parsed_->find(path); it != parsed_->end()) {
      return AddFileImports(path, it->second);
    }
  }
  auto source = base::ReadFile(path);
  if (!source) return std::unexpected("failed to read file: " + source.error());
  syntax::Lexer lexer(std::move(*source), syntax::InternFilename(path));
  syntax::Parser parser(lexer);
  std::unique_ptr<syntax::Program> program = parser.ParseProgram();
  // A file with parser errors adds neither its node nor its imports, even if part of it was
  // parsed.
  if (!parser.Errors().empty()) {
    return std::unexpected("parser errors in " + path + ": " + FormatList(parser.Errors()));
  }
  return AddFileImports(path, *program);
}

std::expected<void, std::string> ImportGraphBuilder::AddFileImports(
    const std::string& path, const syntax::Program& program) {
  return AddFileImports(path, program.Statements);
}

std::expected<void, std::string> ImportGraphBuilder::AddFileImports(
    const std::string& path, std::span<const std::unique_ptr<syntax::Statement>> statements) {
  auto modulePath = filePathToModulePath(path);
  if (!modulePath) return std::unexpected(modulePath.error());
  // Added before looking for imports, so a file that imports nothing is still in the graph. The
  // position 1:1 stands for the file as a whole.
  graph_.AddNode(ImportNode{*modulePath, path, {}, SourcePos{1, 1, path}});
  for (const auto& statement : statements) {
    if (statement) walkStatements(*statement, *modulePath, path);
  }
  return {};
}

// Imports are looked for at the top level and in the blocks of if, for, switch and bare
// blocks; function bodies are not searched.
void ImportGraphBuilder::walkStatements(const syntax::Statement& statement,
                                        const std::string& modulePath,
                                        const std::string& filePath) {
  using namespace syntax;
  // Accepts null, so a part that is absent from a statement can be passed without a check.
  auto block = [&](const BlockStatement* b) {
    if (b == nullptr) return;
    for (const auto& s : b->Statements) {
      if (s) walkStatements(*s, modulePath, filePath);
    }
  };
  switch (statement.Kind()) {
    case NodeKind::kImportStatement: {
      const auto& import = static_cast<const ImportStatement&>(statement);
      const Position& pos = import.Pos();
      for (const auto& module : import.Modules) {
        if (!module || !module->Name) continue;
        const std::string& text = module->Name->Value;
        auto resolved = resolveImportPath(text, filePath);
        if (!resolved) {
          // A failed import is recorded and skipped; the others in the same statement still get
          // their edges.
          errors_.push_back("failed to resolve import " + text + " in " + filePath + ": " +
                            resolved.error());
          continue;
        }
        std::string target = normalizeModulePath(*resolved);
        // A target can be met before its own file is walked, or never be walked, as with library
        // modules. It gets a node without a position here; one already present is left as it is.
        if (!graph_.HasNode(target)) {
          graph_.AddNode(ImportNode{target, modulePathToFilePath(target), {}, {}});
        }
        graph_.AddEdge(modulePath, target, text, pos.Line, pos.Column, std::string(pos.Filename));
      }
      break;
    }
    case NodeKind::kIfStatement: {
      const auto& s = static_cast<const IfStatement&>(statement);
      block(s.Body.get());
      if (const auto* alt = As<BlockStatement>(s.Alternative.get())) {
        block(alt);
      } else if (const auto* elseIf = As<IfStatement>(s.Alternative.get())) {
        walkStatements(*elseIf, modulePath, filePath);
      }
      break;
    }
    case NodeKind::kForStatement:
      block(static_cast<const ForStatement&>(statement).Body.get());
      break;
    case NodeKind::kForInStatement:
      block(static_cast<const ForInStatement&>(statement).Body.get());
      break;
    case NodeKind::kBlockStatement:
      block(&static_cast<const BlockStatement&>(statement));
      break;
    case NodeKind::kSwitchStatement: {
      const auto& s = static_cast<const SwitchStatement&>(statement);
      for (const auto& c : s.Cases) {
        if (c) block(c->Body.get());
      }
      block(s.Default.get());
      break;
    }
    default:
      break;
  }
}

// The order decides which target wins: relative text, then go.mod requirements, then files under
// the root, then library names. A local fmt.mrv in the root therefore hides the library module
// "fmt".
std::expected<std::string, std::string> ImportGraphBuilder::resolveImportPath(
    const std::string& text, const std::string& importingFile) {
  if (text.starts_with("./") || text.starts_with("../")) {
    return resolveRelative(text, importingFile);
  }
  if (manifest_) {
    if (auto path = ResolveImport(projectRoot_, text, &*manifest_)) {
      return filePathToModulePath(*path);
    }
  }
  auto local = resolveLocal(text);
  if (local) return local;
  // The name itself serves as the module path, with no file behind it.
  if (isStandardLibraryModule(text)) return text;
  return std::unexpected("cannot resolve import path " + text + ": " + local.error());
}

std::expected<std::string, std::string> ImportGraphBuilder::resolveRelative(
    const std::string& text, const std::string& importingFile) {
  // Relative text counts from the importing file's directory, while the result is relative to the
  // root: "./util" in <root>/app/main.mrv gives "app/util".
  std::string target = base::JoinPath({base::DirPath(importingFile), text});
  auto rel = base::RelPath(projectRoot_, target);
  if (!rel) {
    return std::unexpected("cannot resolve relative path " + text + " from " + importingFile +
                           ": " + rel.error());
  }
  // An import may be written with its extension; adding another would look for "x.mrv.mrv". The
  // extension stays in the result, and normalizeModulePath removes it in walkStatements.
  std::string candidate = target.ends_with(".mrv") ? target : target + ".mrv";
  if (!Exists(candidate) && !IsDir(target)) {
    return std::unexpected("import path " + text +
                           " resolves to non-existent file or directory: " + target);
  }
  return *rel;
}

// For "tools" it tries tools.mrv, tools/index.mrv and tools/main.mrv in turn, giving "tools",
// "tools/index" and "tools/main". Failing those, a directory holding at least one source file
// gives "tools". The order matters when several exist.
std::expected<std::string, std::string> ImportGraphBuilder::resolveLocal(
    const std::string& text) const {
  std::string base = base::JoinPath({projectRoot_, text});
  if (Exists(base + ".mrv")) return text;
  if (IsDir(base)) {
    if (Exists(base::JoinPath({base, "index.mrv"}))) return text + "/index";
    if (Exists(base::JoinPath({base, "main.mrv"}))) return text + "/main";
    if (DIR* d = ::opendir(base.c_str())) {
      bool found = false;
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // A subdirectory whose name ends in ".mrv" does not make its parent a package.
        if (name.ends_with(".mrv") && !IsDir(base::JoinPath({base, name}))) {
          found = true;
          break;
        }
      }
      ::closedir(d);
      if (found) return text;
    }
  }
  return std::unexpected("local import path not found: " + text);
}

// The result depends on the disk: the extension is added only if that file exists. Directories and
// library names come back as the plain joined path, which need not exist.
std::string ImportGraphBuilder::modulePathToFilePath(const std::string& modulePath) const {
  std::string joined = base::JoinPath({projectRoot_, modulePath});
  if (joined.ends_with(".mrv")) return joined;
  if (Exists(joined + ".mrv")) return joined + ".mrv";
  return joined;
}

// Drops the root and the extension, so <root>/app/main.mrv becomes "app/main". Paths without the
// extension, such as module store targets, lose only the root.
std::expected<std::string, std::string> ImportGraphBuilder::filePathToModulePath(
    const std::string& filePath) const {
  auto rel = base::RelPath(projectRoot_, filePath);
  if (!rel) return std::unexpected(rel.error());
  std::string out = std::move(*rel);
  if (out.ends_with(".mrv")) out.resize(out.size() - 4);
  return out;
}

}  // namespace morvith::imports
