// Code-point counts, UTF-8 validity and terminal display width.
#include "base/utf8.h"
#include "stdlib/modules/encoding/handlers.h"

namespace morvith::stdlib::modules::encoding {
namespace {

// Both bounds are inclusive, so a single code point would be written with lo equal to hi.
struct Range {
  char32_t lo, hi;
};

// Controls and combining marks take no column.
constexpr Range kZeroWidth[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x0300, 0x036F}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
};
// East Asian wide and full-width blocks take two.
constexpr Range kDoubleWidth[] = {
    {0x1100, 0x115F}, {0x2329, 0x232A}, {0x2E80, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
    {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
};

// A linear scan that stops at the first match, so the tables need not be sorted.
bool inRanges(char32_t r, std::span<const Range> ranges) {
  for (const Range& range : ranges)
    if (r >= range.lo && r <= range.hi) return true;
  return false;
}

int64_t runeWidth(char32_t r) {
  // The zero-width table is asked first and would win if a code point were ever listed in both.
  // U+0301 lies in 0300-036F and gives 0, U+4E00 lies in 2E80-A4CF and gives 2, and 'A' (0x41) is
  // in neither table and gives 1.
  if (inRanges(r, kZeroWidth)) return 0;
  if (inRanges(r, kDoubleWidth)) return 2;
  return 1;
}

}  // namespace

Value UTF8RuneCount(Args args) {
  auto in = OneString(args, "UTF8RuneCount requires 1 argument", kMustBeString);
  if (!in) return in.error();
  return Ok(Value::Integer(static_cast<int64_t>(base::RuneCount(*in))));
}

Value UTF8Valid(Args args) {
  auto in = OneString(args, "UTF8Valid requires 1 argument", kMustBeString);
  if (!in) return in.error();
  return Ok(base::ValidString(*in) ? value::TrueValue : value::FalseValue);
}

Value UTF8EastAsianWidth(Args args) {
  auto in = OneString(args, "UTF8EastAsianWidth requires 1 argument", kMustBeString);
  if (!in) return in.error();
  int64_t width = 0;
  // The view shrinks by the bytes just decoded, so the loop ends only as long as d.size is at
  // least 1 for non-empty input. An empty string skips the loop and has width 0.
  for (std::string_view s = *in; !s.empty();) {
    base::DecodedRune d = base::DecodeRune(s);
    width += runeWidth(d.rune);
    s.remove_prefix(d.size);
  }
  return Ok(Value::Integer(width));
}

}  // namespace morvith::stdlib::modules::encoding
