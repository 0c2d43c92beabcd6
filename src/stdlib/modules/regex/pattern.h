// Compiling a pattern for the regex module: RE2 in its Perl-like mode, under a memory budget,
// with syntax errors reported as "error parsing regexp: <problem>: `<part>`". Compiled patterns
// are kept in a small cache shared by every task, so a pattern used in a loop is compiled once;
// the cache changes no result.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace morvith::stdlib::modules::regex {

// What one compiled program and its matching caches may use; a pattern that needs more fails
// as "expression too large". Matching never backtracks, so time stays linear in the text.
inline constexpr int64_t kMemoryBudget = int64_t{8} << 20;
// Groups nested deeper than this fail as "expression nests too deeply".
inline constexpr int kMaxNesting = 1000;

// A compiled pattern. RE2 matches from several threads at once need no lock.
struct CompiledPattern {
  std::unique_ptr<re2::RE2> re;
  // The pattern holds \B, which (unlike every other part of a pattern) can hold between two
  // bytes of one character: matches must then be kept to character boundaries.
  bool mayMatchInsideCharacter = false;
};

std::expected<std::unique_ptr<CompiledPattern>, std::string> CompilePattern(
    std::string_view pattern);

// The compiled pattern, from the cache or compiled now (and then kept, unless the pattern is
// long). At most kCachedPatterns are kept; the one used least recently goes first. Failures are
// not kept.
std::expected<std::shared_ptr<const CompiledPattern>, std::string> CachedPattern(
    std::string_view pattern);
inline constexpr size_t kCachedPatterns = 64;
inline constexpr size_t kLongestCachedPattern = 1024;

}  // namespace morvith::stdlib::modules::regex
