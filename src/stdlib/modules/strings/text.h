// Text operations behind the strings module, over bytes and code points, with the results
// scripts expect from Go-style string functions (empty separators match between code points;
// invalid bytes count as one code point each).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvith::stdlib::modules::strings {

// Non-overlapping instances of sub; an empty sub occurs before every code point and at the end.
size_t CountOf(std::string_view s, std::string_view sub);
// Replaces the first n instances (every one when n < 0). Empty `old` inserts before every code
// point and at the end. nullopt when the result would exceed maxBytes.
std::optional<std::string> ReplaceText(std::string_view s, std::string_view old,
                                       std::string_view replacement, int64_t n, size_t maxBytes);
// Pieces between instances of sep; an empty sep splits into code points (an invalid byte alone).
std::vector<std::string_view> SplitText(std::string_view s, std::string_view sep);
// s without the leading and trailing code points that occur in cutset.
std::string_view TrimText(std::string_view s, std::string_view cutset);
// The code-point index of byte position pos, which must be a code-point boundary within s (or
// its end); nullopt when it is not a boundary.
std::optional<int64_t> RuneIndexOfByte(std::string_view s, int64_t pos);

}  // namespace morvith::stdlib::modules::strings
