// The pattern language of ignore rules: a shell-style glob over whole names, the recursive
// "**" form of the configuration's patterns and the line forms of a .gitignore file.
#pragma once

#include <string>
#include <string_view>

namespace morvith::lint {

// Matches the whole text: '*' any run of characters but '\', '?' one character but '\',
// '[...]' a class with ranges and a leading '^' for negation; no escapes. A malformed pattern
// matches nothing.
bool GlobMatch(std::string_view pattern, std::string_view text);

// The last element of a path whose elements are separated by '/' or '\' ("." for "").
std::string_view PathBaseName(std::string_view path);

// One configuration pattern against a relative path.
bool MatchesIgnorePattern(std::string_view pattern, std::string_view path);
// One kept .gitignore line against a relative path.
bool MatchesGitignorePattern(std::string_view line, std::string_view path);

}  // namespace morvith::lint
