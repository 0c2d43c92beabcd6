// Lexical file-path operations on slash-separated (POSIX) paths: cleaning, joining, splitting,
// relative paths and glob matching. Only Abs touches the file system (for the working directory).
#pragma once

#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace morvith::base {

inline constexpr char kPathSeparator = '/';

// The shortest equivalent path: repeated slashes, "." elements and inner ".." elements are
// removed, ".." at the root is dropped, and the empty path becomes ".".
std::string CleanPath(std::string_view path);
// Joins the non-empty elements with slashes and cleans the result; "" if all are empty.
std::string JoinPath(std::span<const std::string_view> elems);
std::string JoinPath(std::initializer_list<std::string_view> elems);
std::string JoinPath(std::span<const std::string> elems);
// All but the last element, cleaned ("." when there is no slash).
std::string DirPath(std::string_view path);
// The last element after trailing slashes are dropped; "." for "" and "/" for only slashes.
std::string BasePath(std::string_view path);
// The extension of the last element, from its last dot ("" if none).
std::string_view ExtPath(std::string_view path);

struct SplitPathResult {
  std::string_view dir;  // up to and including the last slash
  std::string_view file;
};
SplitPathResult SplitPath(std::string_view path);
bool IsAbsPath(std::string_view path);

// A path to target relative to base (both cleaned lexically). Fails with
// "Rel: can't make <target> relative to <base>" when one is absolute and the other not, or
// when base climbs out with "..".
std::expected<std::string, std::string> RelPath(std::string_view base, std::string_view target);
// The absolute, cleaned form of path, against the working directory.
std::expected<std::string, std::string> AbsPath(std::string_view path);
// The working directory ($PWD when it names the same directory, as shells keep symlinked
// names); errors read "getwd: <reason>".
std::expected<std::string, std::string> WorkingDirectory();

// Shell-style matching of the whole name: '*' (any run of non-slash bytes), '?' (one non-slash
// rune), '[abc]', '[a-z]', '[^...]' and '\' escapes. A malformed part of the pattern that is
// reached fails with "syntax error in pattern"; matching stops at the first part that fails.
std::expected<bool, std::string> MatchPath(std::string_view pattern, std::string_view name);

}  // namespace morvith::base
