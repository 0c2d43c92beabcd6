/*
 * Provides the path builtins: argument checks around the base path functions, plus a pattern
 * checker and a search of the file system. Most functions of one string go through oneString,
 * which checks the argument and hands its text to a lambda. A pattern is checked as a whole by
 * wellFormed before any part of it reaches base::MatchPath. Globbing settles the directory part
 * first, calling itself while that part still holds wildcards, and then filters the entries of
 * each directory found. Nothing is kept between calls, and Module binds the functions to their
 * script names and help texts.
 */
#include "stdlib/modules/path/path.h"

#include <sys/stat.h>

#include <vector>

#include "base/path.h"
#include "base/utf8.h"
#include "stdlib/library.h"
#include "stdlib/modules/os/file_system.h"

namespace morvith::stdlib::modules::path {
namespace {

using value::MakeString;
using value::NullValue;

constexpr std::string_view kBadPattern = "syntax error in pattern";
// Nested directory patterns deeper than this are refused rather than recursed into.
constexpr int kMaxGlobDepth = 10000;

// One String argument: its text, or the failure tuple in `fail`.
template <class Body>
Value oneString(Args args, std::string_view fn, Body body, size_t valueSlots = 1) {
  // valueSlots is the number of results that come before the error. It is passed on to Fail so
  // that path.Split, which has two results, can fail in the same shape in which it succeeds.
  if (args.size() != 1) return Fail(Requires(fn, 1, "file path"), valueSlots);
  const auto* s = args[0].as<value::String>();
  if (!s) return Fail(ArgumentMustBe(fn, "string"), valueSlots);
  // The body receives a view of the argument's own text, so it must build its result before it
  // returns and must not keep the view.
  return body(s->view());
}

Value Join(Args args) {
  if (args.size() < 2) return Fail("path.Join requires at least two arguments");
  // The views borrow from the arguments, so nothing is copied until the joined path is built.
  std::vector<std::string_view> parts;
  for (const Value& a : args) {
    const auto* s = a.as<value::String>();
    if (!s) return Fail("all arguments to path.Join must be strings");
    parts.push_back(s->view());
  }
  return Ok(MakeString(base::JoinPath(parts)));
}

Value Dir(Args args) {
  return oneString(args, "path.Dir",
                   [](std::string_view p) { return Ok(MakeString(base::DirPath(p))); });
}

Value Base(Args args) {
  return oneString(args, "path.Base",
                   [](std::string_view p) { return Ok(MakeString(base::BasePath(p))); });
}

Value Ext(Args args) {
  return oneString(args, "path.Ext",
                   [](std::string_view p) { return Ok(MakeString(base::ExtPath(p))); });
}

Value Abs(Args args) {
  return oneString(args, "path.Abs", [](std::string_view p) {
    // Unlike the other helpers called through oneString, this one can fail, so its error text is
    // passed on to the script.
    auto abs = base::AbsPath(p);
    if (!abs) return Fail("failed to get absolute path: " + abs.error());
    return Ok(MakeString(*abs));
  });
}

Value Clean(Args args) {
  return oneString(args, "path.Clean",
                   [](std::string_view p) { return Ok(MakeString(base::CleanPath(p))); });
}

Value IsAbs(Args args) {
  return oneString(args, "path.IsAbs", [](std::string_view p) {
    return Ok(base::IsAbsPath(p) ? value::TrueValue : value::FalseValue);
  });
}

Value Split(Args args) {
  return oneString(
      args, "path.Split",
      [](std::string_view p) {
        auto parts = base::SplitPath(p);
        return Ok({MakeString(parts.dir), MakeString(parts.file)});
      },
      2);
}

Value Rel(Args args) {
  if (args.size() != 2) return Fail(Requires("path.Rel", 2, "basepath, targpath"));
  const auto* basePath = args[0].as<value::String>();
  const auto* target = args[1].as<value::String>();
  if (!basePath || !target) return Fail(ArgumentsMustBe("path.Rel", "strings"));
  auto rel = base::RelPath(basePath->view(), target->view());
  if (!rel) return Fail("failed to compute relative path: " + rel.error());
  return Ok(MakeString(*rel));
}

// With "/" as the only separator, converting separators changes nothing.
Value ToSlash(Args args) {
  return oneString(args, "path.ToSlash", [](std::string_view p) { return Ok(MakeString(p)); });
}

Value FromSlash(Args args) {
  return oneString(args, "path.FromSlash", [](std::string_view p) { return Ok(MakeString(p)); });
}

// One character of a class, escape included, which must be followed by more of the class.
bool classChar(std::string_view p, size_t& i) {
  // On entry i is at the start of a character; on success it is just past it and p[i] can still be
  // read, which wellFormed relies on. A bare "-" or "]" is refused here, while an escaped one is
  // accepted as an ordinary character.
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
  if (p[i] == '\\' && ++i >= p.size()) return false;
  base::DecodedRune d = base::DecodeRune(p.substr(i));
  // A replacement character that is properly encoded in the pattern has size 3. Size 1 marks an
  // ill-formed byte, which makes the pattern malformed.
  if (d.rune == base::kRuneError && d.size == 1) return false;
  i += static_cast<size_t>(d.size);
  return i < p.size();
}

// Matching stops at the first part that decides the answer; a malformed part after it must
// still fail, so the whole pattern is checked first.
bool wellFormed(std::string_view p) {
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '\\') {
      // An escape needs something after it. Stepping over a single byte is enough even before a
      // multi-byte character, because its continuation bytes can't be mistaken for a backslash or
      // a bracket.
      if (i + 1 >= p.size()) return false;
      i += 2;
    } else if (p[i] == '[') {
      ++i;
      if (i < p.size() && p[i] == '^') ++i;
      // items counts the characters or ranges read so far. A "]" closes the class only after the
      // first of them, so "[]" and "[^]" are malformed: classChar meets the "]" and refuses it.
      for (int items = 0;; ++items) {
        if (items > 0 && i < p.size() && p[i] == ']') {
          ++i;
          break;
        }
        if (!classChar(p, i)) return false;
        // In "[a-z]" the first call takes a and stops at "-", the increment moves to z, and the
        // second call takes z and stops at "]", which the next round accepts. In "[a-]" the second
        // call meets "]" and fails. Reading p[i] without a bounds check relies on classChar having
        // just succeeded.
        if (p[i] == '-' && !classChar(p, ++i)) return false;
      }
    } else {
      ++i;
    }
  }
  return true;
}

std::expected<bool, std::string> match(std::string_view pattern, std::string_view name) {
  if (!wellFormed(pattern)) return std::unexpected(std::string(kBadPattern));
  return base::MatchPath(pattern, name);
}

Value Match(Args args) {
  if (args.size() != 2) return Fail(Requires("path.Match", 2, "pattern, name"));
  const auto* pattern = args[0].as<value::String>();
  const auto* name = args[1].as<value::String>();
  if (!pattern || !name) return Fail(ArgumentsMustBe("path.Match", "strings"));
  auto m = match(pattern->view(), name->view());
  // A malformed pattern is an error, whereas a name that merely doesn't match gives false.
  if (!m) return Fail("invalid pattern: " + m.error());
  return Ok(*m ? value::TrueValue : value::FalseValue);
}

// The backslash counts too: an escaped name has to go through matching to lose its escapes, since
// a direct lookup would search for a file with the backslash in its name.
bool hasMeta(std::string_view p) { return p.find_first_of("*?[\\") != std::string_view::npos; }

// Adds the entries of dir that the file pattern matches; unreadable directories add nothing.
void globDir(const std::string& dir, std::string_view pattern, std::vector<std::string>& out) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory is searched like the directory itself.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  auto entries = os::ReadDirSorted(dir);
  if (!entries) return;
  for (const os::DirEntry& e : *entries) {
    // The caller has already checked the whole pattern, so an error here is simply treated as no
    // match.
    auto m = base::MatchPath(pattern, e.name);
    // Joining also cleans the path, so a match in "." comes out as "a.txt" and not "./a.txt".
    if (m && *m) out.push_back(base::JoinPath({dir, e.name}));
  }
}

std::expected<std::vector<std::string>, std::string> glob(std::string_view pattern, int depth) {
  if (depth > kMaxGlobDepth || !wellFormed(pattern)) {
    return std::unexpected(std::string(kBadPattern));
  }
  std::vector<std::string> out;
  if (!hasMeta(pattern)) {
    // Without wildcards the pattern names a single path. lstat doesn't follow links, so a dangling
    // symbolic link still counts as found. A path that doesn't exist gives an empty list, not an
    // error.
    struct stat st {};
    if (::lstat(std::string(pattern).c_str(), &st) == 0) out.emplace_back(pattern);
    return out;
  }
  auto [dirPart, file] = base::SplitPath(pattern);
  std::string dir(dirPart);
  if (dir.empty()) {
    dir = ".";
  } else if (dir != "/") {
    dir.pop_back();
  }
  if (!hasMeta(dir)) {
    globDir(dir, file, out);
    return out;
  }
  // If the split took nothing off, the nested call would get the same pattern again and make no
  // progress.
  if (dir == pattern) return std::unexpected(std::string(kBadPattern));
  auto dirs = glob(dir, depth + 1);
  if (!dirs) return dirs;
  // The nested result may contain plain files as well as directories; globDir passes over those.
  // Matches stay grouped by directory, in the order in which the directories were found.
  for (const std::string& d : *dirs) globDir(d, file, out);
  return out;
}

Value Glob(Args args) {
  if (args.size() != 1) return Fail(Requires("path.Glob", 1, "pattern"));
  const auto* pattern = args[0].as<value::String>();
  if (!pattern) return Fail(ArgumentMustBe("path.Glob", "string"));
  auto found = glob(pattern->view(), 0);
  if (!found) return Fail("invalid glob pattern: " + found.error());
  std::vector<Value> out;
  for (const std::string& p : *found) out.push_back(MakeString(p));
  return Ok(value::MakeArray(std::move(out)));
}

Value SplitList(Args args) {
  if (args.size() != 1) return Fail(Requires("path.SplitList", 1, "path"));
  const auto* list = args[0].as<value::String>();
  if (!list) return Fail(ArgumentMustBe("path.SplitList", "string"));
  std::vector<Value> out;
  std::string_view rest = list->view();
  // An empty list gives an empty array, not an array with one empty string. Empty elements within
  // a list are kept: "a::b" gives "a", "" and "b", and "a:" gives "a" and "".
  if (!rest.empty()) {
    for (;;) {
      size_t colon = rest.find(':');
      // When no colon is left, the count is npos and substr takes all the remaining text, so the
      // last element is added before the loop ends.
      out.push_back(MakeString(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return Ok(value::MakeArray(std::move(out)));
}

// Paths here have no volume names.
Value VolumeName(Args args) {
  // The argument doesn't affect the result but is still checked, so a wrong call fails as it does
  // in the other functions.
  if (args.size() != 1) return Fail(Requires("path.VolumeName", 1, "path"));
  if (!args[0].isString()) return Fail(ArgumentMustBe("path.VolumeName", "string"));
  return Ok(MakeString(""));
}

}  // namespace

value::Ref<value::Module> Module() {
  // Covers entries whose help is a summary and a syntax line. Match builds its help directly
  // because it adds a notes section.
  auto h = [](std::string_view name, std::string_view summary, std::string_view syntax) {
    return Help(name, summary).Syntax(syntax).str();
  };
  return MakeModule(
      "path", {
                  {"Join",
                   h("Join", "joins path elements with \"/\" and cleans the result.",
                     "path.Join(elem string, elem string, ...) (string, error)"),
                   Join},
                  {"Dir",
                   h("Dir", "returns all but the last element of a path.",
                     "path.Dir(path string) (string, error)"),
                   Dir},
                  {"Base",
                   h("Base", "returns the last element of a path.",
                     "path.Base(path string) (string, error)"),
                   Base},
                  {"Ext",
                   h("Ext", "returns the extension of the last element, dot included.",
                     "path.Ext(path string) (string, error)"),
                   Ext},
                  {"Abs",
                   h("Abs", "returns the absolute, cleaned form of a path.",
                     "path.Abs(path string) (string, error)"),
                   Abs},
                  {"Clean",
                   h("Clean", "returns the shortest equivalent path.",
                     "path.Clean(path string) (string, error)"),
                   Clean},
                  {"IsAbs",
                   h("IsAbs", "reports whether a path is absolute.",
                     "path.IsAbs(path string) (bool, error)"),
                   IsAbs},
                  {"Split",
                   h("Split", "splits a path after its last separator.",
                     "path.Split(path string) (string, string, error)"),
                   Split},
                  {"Rel",
                   h("Rel", "returns a path to targpath relative to basepath.",
                     "path.Rel(basepath string, targpath string) (string, error)"),
                   Rel},
                  {"ToSlash",
                   h("ToSlash", "returns the path with \"/\" separators.",
                     "path.ToSlash(path string) (string, error)"),
                   ToSlash},
                  {"FromSlash",
                   h("FromSlash", "returns the path with the platform's separators.",
                     "path.FromSlash(path string) (string, error)"),
                   FromSlash},
                  {"Match",
                   Help("Match", "reports whether a name matches a shell pattern.")
                       .Syntax("path.Match(pattern string, name string) (bool, error)")
                       .Section("Notes", {"- * any run of characters but \"/\", ? one character, "
                                          "[a-z] and [^a-z] classes, \\ escapes"}),
                   Match},
                  {"Glob",
                   h("Glob", "returns the paths that match a shell pattern, in name order.",
                     "path.Glob(pattern string) (array, error)"),
                   Glob},
                  {"SplitList",
                   h("SplitList", "splits a \":\"-separated list of paths.",
                     "path.SplitList(list string) (array, error)"),
                   SplitList},
                  {"VolumeName",
                   h("VolumeName", "returns the volume name of a path (always \"\" here).",
                     "path.VolumeName(path string) (string, error)"),
                   VolumeName},
              });
}

}  // namespace morvith::stdlib::modules::path
