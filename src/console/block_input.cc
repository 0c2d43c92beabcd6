/*
 * Decides whether typed text is a complete block and whether it contains unwanted control
 * characters. Both functions decode the text character by character and keep no state between
 * calls, so the caller passes the whole block again after adding a line.
 */
#include "console/block_input.h"

#include "base/utf8.h"

namespace morvith::console {

bool NeedsMore(std::string_view text) {
  bool escaped = false, inSingle = false, inDouble = false;
  int parens = 0, squares = 0, curlies = 0;
  auto open = [](int& counter) { ++counter; };
  // A stray closer is ignored instead of counting below zero. Otherwise the text ")(" would
  // balance to 0 and be taken as complete, although its last bracket is open.
  auto close = [](int& counter) {
    if (counter > 0) --counter;
  };
  for (std::string_view rest = text; !rest.empty();) {
    base::DecodedRune d = base::DecodeRune(rest);
    rest.remove_prefix(static_cast<size_t>(d.size));
    // The character after a backslash is skipped, inside and outside quotes, so an escaped quote
    // neither opens nor closes anything.
    if (escaped) {
      escaped = false;
      continue;
    }
    switch (d.rune) {
      case '"':
        if (!inSingle) inDouble = !inDouble;
        break;
      case '\'':
        if (!inDouble) inSingle = !inSingle;
        break;
      case '\\':
        escaped = true;
        break;
      default:
        break;
    }
    // Brackets inside quotes are text and must not be counted.
    if (inSingle || inDouble) continue;
    switch (d.rune) {
      case '(':
        open(parens);
        break;
      case ')':
        close(parens);
        break;
      case '[':
        open(squares);
        break;
      case ']':
        close(squares);
        break;
      case '{':
        open(curlies);
        break;
      case '}':
        close(curlies);
        break;
      default:
        break;
    }
  }
  std::string_view trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t' ||
                              trimmed.back() == '\r' || trimmed.back() == '\n')) {
    trimmed.remove_suffix(1);
  }
  return trimmed.ends_with('\\') || parens > 0 || squares > 0 || curlies > 0 || inSingle ||
         inDouble;
}

bool HasControlCharacter(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    base::DecodedRune d = base::DecodeRune(rest);
    rest.remove_prefix(static_cast<size_t>(d.size));
    char32_t r = d.rune;
    if (r == '\t' || r == '\n') continue;
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return true;
  }
  return false;
}

}  // namespace morvith::console
