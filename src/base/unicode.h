// Unicode rune classes, simple case mapping and folding, and the string helpers built on them
// (case conversion rune by rune, splitting and trimming on white space). Classes are defined by
// general category, as scripts expect; the character data comes from ICU.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvith::base {

bool IsSpace(char32_t r);    // White_Space property
bool IsLetter(char32_t r);   // L
bool IsDigit(char32_t r);    // Nd
bool IsNumber(char32_t r);   // N
bool IsUpper(char32_t r);    // Lu
bool IsLower(char32_t r);    // Ll
bool IsTitle(char32_t r);    // Lt
bool IsPunct(char32_t r);    // P
bool IsSymbol(char32_t r);   // S
bool IsMark(char32_t r);     // M
bool IsControl(char32_t r);  // C0, DEL and C1 controls only
bool IsGraphic(char32_t r);  // L, M, N, P, S, Zs
bool IsPrint(char32_t r);    // L, M, N, P, S and the ASCII space

// Simple (one-to-one) case mappings; runes without a mapping map to themselves.
char32_t ToUpper(char32_t r);
char32_t ToLower(char32_t r);
char32_t ToTitle(char32_t r);
// The next rune after r in r's simple case-folding orbit, wrapping to the smallest; r itself
// when r has no other case forms.
char32_t SimpleFold(char32_t r);

// String forms: each rune mapped by the simple mapping; invalid bytes become U+FFFD.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToTitle(std::string_view s);
// Equality under simple case folding; invalid bytes compare as U+FFFD.
bool EqualFold(std::string_view s, std::string_view t);
// Splits around runs of white space; never returns empty fields.
std::vector<std::string_view> Fields(std::string_view s);
// The next such field of s from byte pos on, with pos moved past it; empty when none is left.
std::string_view NextField(std::string_view s, size_t& pos);
// The number of such fields in s.
size_t CountFields(std::string_view s);
std::string_view TrimSpace(std::string_view s);

}  // namespace morvith::base
