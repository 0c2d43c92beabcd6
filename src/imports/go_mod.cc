/*
 * Reads a project's go.mod into a module name and a map of requirements, and turns an import into
 * a path below the project's module store. ParseGoMod stores what it finds without judging it, so
 * the checks come later. ResolveImport runs them in order: MatchModule picks the requirement, the
 * module path, version and remainder are validated, and only then are they joined into a path.
 * Nothing is kept between calls, and failures come back as message text in std::expected.
 */
#include "imports/go_mod.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/os_error.h"
#include "base/path.h"

namespace morvith::imports {
namespace {

constexpr size_t kMaxLine = 64 * 1024;  // line end included

// Counting '\r' as space lets files with CRLF line ends parse, because Trim drops the '\r' left
// before the newline.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text, so it is valid only as long as that text is
// unchanged.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    // Trailing space leaves start equal to i at the end of the text; the test keeps that from
    // adding an empty field.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Only the first two fields count, so "example.com/a v1.2.0 // indirect" stores v1.2.0 under
// example.com/a. A line with fewer than two fields is dropped silently, and a repeated module path
// takes the later version.
void AddRequirement(GoMod& mod, std::string_view text) {
  std::vector<std::string_view> fields = Fields(text);
  if (fields.size() >= 2) mod.Requires[std::string(fields[0])] = std::string(fields[1]);
}

bool ModulePathByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool VersionByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '+';
}

// Checks each "/"-separated element of a path below a module's directory.
std::expected<void, std::string> ValidateRest(std::string_view importText, std::string_view rest) {
  // An empty remainder means the import names the module itself; the loop below would reject it as
  // an empty element.
  if (rest.empty()) return {};
  size_t start = 0;
  // The bound is inclusive so that a trailing "/" is seen: for "a/" the second pass starts at 2,
  // the size, and finds an empty element. For "a" start becomes 2, past the size of 1, and the
  // loop ends.
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view elem = rest.substr(start, end - start);
    if (elem.empty() || elem == "." || elem == ".." || elem.find('\\') != std::string_view::npos ||
        elem.find('\0') != std::string_view::npos) {
      return std::unexpected("invalid import path " + std::string(importText) +
                             ": it must stay inside its module's directory");
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

std::expected<GoMod, std::string> ParseGoMod(const std::string& root) {
  std::string path = base::JoinPath({root, "go.mod"});
  // The deleter closes the file on each return below, including the error returns.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::unexpected(base::PathError("open", path, errno));
  GoMod mod;
  bool inBlock = false;
  std::string line;
  for (;;) {
    line.clear();
    int c = 0;
    bool ended = false;
    while ((c = std::fgetc(file.get())) != EOF) {
      if (c == '\n') {
        ended = true;
        break;
      }
      line.push_back(static_cast<char>(c));
      // Stops one byte past the limit, so an overlong line is not read into memory whole.
      if (line.size() > kMaxLine) break;
    }
    // With a newline the text may have 65535 bytes; a last line without one may have 65536.
    if (line.size() + (ended ? 1 : 0) > kMaxLine) {
      return std::unexpected("reading " + path + ": token too long");
    }
    if (c == EOF && std::ferror(file.get())) {
      return std::unexpected("reading " + path + ": " + base::OsErrorText(errno));
    }
    // Nothing was read before the end of the file, so there is no further line. A last line
    // without a newline is not empty and is still parsed before the loop ends below.
    if (!ended && line.empty()) break;
    // The view points into line, which the next pass clears, so anything kept from it has to be
    // copied into a string.
    std::string_view text = Trim(line);
    if (text.empty() || text.starts_with("//")) {
    } else if (text.starts_with("module ")) {
      mod.Module = std::string(Trim(text.substr(7)));
    } else if (text.starts_with("require (")) {
      inBlock = true;
    } else if (inBlock && text == ")") {
      inBlock = false;
    } else if (inBlock) {
      AddRequirement(mod, text);
    } else if (text.starts_with("require ")) {
      AddRequirement(mod, Trim(text.substr(8)));
    }
    if (!ended) break;
  }
  return mod;
}

std::expected<ModuleMatch, std::string> MatchModule(std::string_view importText,
                                                    const GoMod& manifest) {
  const std::pair<const std::string, std::string>* best = nullptr;
  for (const auto& entry : manifest.Requires) {
    const std::string& m = entry.first;
    // The byte after the prefix must be "/", so example.com/a matches example.com/a/x but not
    // example.com/ab.
    bool matches = importText == m || (importText.size() > m.size() && importText.starts_with(m) &&
                                       importText[m.size()] == '/');
    // With example.com/a and example.com/a/b both required, example.com/a/b/c goes to the second,
    // leaving "c" as the remainder.
    if (matches && (best == nullptr || m.size() > best->first.size())) best = &entry;
  }
  if (best == nullptr) {
    return std::unexpected("no matching module found in go.mod for import: " +
                           std::string(importText));
  }
  ModuleMatch match{best->first, best->second, std::string(importText.substr(best->first.size()))};
  if (!match.rest.empty()) match.rest.erase(0, 1);  // the "/" after the module path
  return match;
}

std::expected<void, std::string> ValidateModulePath(std::string_view module) {
  auto bad = [&](std::string_view why) {
    return std::unexpected("invalid module path " + std::string(module) +
                           " in go.mod: " + std::string(why));
  };
  if (module.empty()) return bad("empty path");
  if (module.front() == '-' || module.front() == '/') return bad("leading '-' or '/'");
  size_t start = 0;
  // The inclusive bound makes a trailing "/" show up as an empty last element, which is refused.
  while (start <= module.size()) {
    size_t end = module.find('/', start);
    if (end == std::string_view::npos) end = module.size();
    std::string_view elem = module.substr(start, end - start);
    if (elem.empty() || elem == "." || elem == "..") return bad("empty, '.' or '..' element");
    if (elem.front() == '.' || elem.front() == '-') return bad("element starts with '.' or '-'");
    for (char c : elem) {
      if (!ModulePathByte(c)) return bad("invalid character");
    }
    start = end + 1;
  }
  return {};
}

std::expected<void, std::string> ValidateModuleVersion(std::string_view module,
                                                       std::string_view version) {
  auto bad = [&] {
    return std::unexpected("invalid version " + std::string(version) + " for module " +
                           std::string(module) + " in go.mod");
  };
  if (version.empty() || version.front() == '-' || version.front() == '.') return bad();
  // "/" is not an accepted byte, so the version cannot add a directory level to the store path.
  for (char c : version) {
    if (!VersionByte(c)) return bad();
  }
  return {};
}

// Joins the parts unchecked; ResolveImport validates module and version before calling it.
std::string ModuleStoreDir(const std::string& root, const ModuleMatch& match) {
  return base::JoinPath({root, "imports", match.module + "@" + match.version});
}

std::expected<std::string, std::string> ResolveImport(const std::string& root,
                                                      std::string_view importText,
                                                      const GoMod* manifest) {
  if (manifest == nullptr) return std::unexpected("nil go.mod metadata");
  auto match = MatchModule(importText, *manifest);
  if (!match) return std::unexpected(match.error());
  if (auto ok = ValidateModulePath(match->module); !ok) return std::unexpected(ok.error());
  if (auto ok = ValidateModuleVersion(match->module, match->version); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = ValidateRest(importText, match->rest); !ok) return std::unexpected(ok.error());
  std::string store = ModuleStoreDir(root, *match);
  std::string target = base::JoinPath({store, match->rest});
  // Belt and braces: the cleaned target must still lie inside the module's directory.
  auto rel = base::RelPath(store, target);
  // Compares with "../" including the slash, so a name that merely begins with two dots is not
  // taken for a step upwards.
  if (!rel || *rel == ".." || rel->starts_with("../")) {
    return std::unexpected("invalid import path " + std::string(importText) +
                           ": it must stay inside its module's directory");
  }
  return target;
}

}  // namespace morvith::imports
