// UTF-8 decoding and encoding with the conventions scripts observe: every invalid byte decodes
// on its own as U+FFFD, so a walk over any byte string always advances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvith::base {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;
inline constexpr int kUtfMax = 4;

struct DecodedRune {
  char32_t rune;
  int size;  // bytes consumed; 0 only for empty input
};

// Decodes the first rune of s. Empty input gives {kRuneError, 0}; an invalid or truncated
// sequence, an overlong form or a surrogate gives {kRuneError, 1}.
DecodedRune DecodeRune(std::string_view s);
// Decodes the last rune of s with the same rules.
DecodedRune DecodeLastRune(std::string_view s);

// Bytes needed to encode r, or -1 if r is not a valid scalar value.
int RuneLen(char32_t r);
// Writes r to out (at least 4 bytes) and returns the byte count; invalid runes encode as U+FFFD.
int EncodeRune(char* out, char32_t r);
void AppendRune(std::string& out, char32_t r);
std::string RuneToString(char32_t r);

// Number of runes, counting each invalid byte as one.
size_t RuneCount(std::string_view s);
bool ValidString(std::string_view s);
bool ValidRune(char32_t r);
// True if b can start a rune encoding (is not a continuation byte).
inline bool RuneStart(unsigned char b) { return (b & 0xC0) != 0x80; }

// Copy of s with each invalid byte replaced by U+FFFD (what converting to runes and back gives).
std::string ReplaceInvalidBytes(std::string_view s);

}  // namespace morvith::base
