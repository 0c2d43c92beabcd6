// Number text and string quoting with the exact texts scripts see: shortest round-trip float
// text, integer and float parsing with their error messages, and Go-style quoting/unquoting.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace morvith::base {

// A failed number conversion. Error() gives e.g.
//   strconv.ParseInt: parsing "abc": invalid syntax
struct NumError {
  std::string func;  // "ParseInt", "ParseUint", "ParseFloat", "ParseBool"
  std::string num;   // the input as given
  std::string err;   // "invalid syntax", "value out of range", "invalid base 1", ...
  std::string Error() const;
};

inline constexpr std::string_view kErrSyntax = "invalid syntax";
inline constexpr std::string_view kErrRange = "value out of range";

// fmt: 'e' 'E' 'f' 'g' 'G' 'b' 'x' 'X'; prec -1 = the fewest digits that read back exactly.
// bitSize 32 formats the value as a float32.
std::string FormatFloat(double f, char fmt, int prec, int bitSize = 64);
// Appending forms for hot paths: no allocation beyond the growth of `out`.
void AppendFloat(std::string& out, double f, char fmt, int prec, int bitSize = 64);

std::string FormatInt(int64_t v, int base = 10);
std::string FormatUint(uint64_t v, int base = 10);
void AppendInt(std::string& out, int64_t v, int base = 10);
void AppendUint(std::string& out, uint64_t v, int base = 10);

std::string FormatBool(bool b);

// Double-quoted with Go escapes; non-printable runes and invalid bytes escaped.
std::string Quote(std::string_view s);
// As Quote, but every non-ASCII rune is escaped too.
std::string QuoteToASCII(std::string_view s);
// As Quote, but graphic runes (spaces such as U+00A0 included) stay literal.
std::string QuoteToGraphic(std::string_view s);
std::string QuoteRune(char32_t r);
std::string QuoteRuneToASCII(char32_t r);
void AppendQuote(std::string& out, std::string_view s);
// True if s can be written as a `raw` literal unchanged: valid UTF-8, no backquote, no
// control characters other than tab, no byte order mark.
bool CanBackquote(std::string_view s);
void AppendQuoteToASCII(std::string& out, std::string_view s);

// Base 0 reads a 0x/0o/0b/0 prefix and allows '_' between digits; bitSize 0 means 64.
std::expected<int64_t, NumError> ParseInt(std::string_view s, int base, int bitSize = 64);
std::expected<uint64_t, NumError> ParseUint(std::string_view s, int base, int bitSize = 64);
// Decimal and hex (0x1.8p3) forms, "inf"/"infinity"/"nan" in any case. Underflow gives 0 (or
// the nearest subnormal) without error; overflow gives ±Inf with "value out of range".
std::expected<double, NumError> ParseFloat(std::string_view s, int bitSize = 64);
std::expected<bool, NumError> ParseBool(std::string_view s);
// ParseInt(s, 10, 64) reporting as "Atoi": strconv.Atoi: parsing "x": invalid syntax
std::expected<int64_t, NumError> Atoi(std::string_view s);
inline std::string Itoa(int64_t v) { return FormatInt(v); }

// Go string literal rules: "..." with escapes, '...' holding one rune, `...` raw (CRs dropped).
// The error text is "invalid syntax".
std::expected<std::string, std::string> Unquote(std::string_view s);

// IsPrint and IsGraphic, which Quote uses, live in base/unicode.h.

}  // namespace morvith::base
