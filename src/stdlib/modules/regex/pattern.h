// Compiling a pattern for the regex module: RE2 in its Perl-like mode, under a memory budget,
// with syntax errors reported as "error parsing regexp: <problem>: `<part>`".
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

std::expected<std::unique_ptr<re2::RE2>, std::string> CompilePattern(std::string_view pattern);

}  // namespace morvith::stdlib::modules::regex
