/*
 * Edits one input line held as UTF-8 and works out where a terminal shows it. The cursor is a byte
 * offset that moves by whole decoded characters, and LayoutLine turns such an offset into a row
 * and column by adding up character widths.
 */
#include "console/line_buffer.h"

#include <unicode/uchar.h>

#include "base/utf8.h"

namespace morvith::console {

int RuneWidth(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return 0;
  if (r < 0x300) return 1;
  UChar32 c = static_cast<UChar32>(r);
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return 0;
    default:
      break;
  }
  // Hangul vowels and final consonants join the syllable before them.
  if (r >= 0x1160 && r <= 0x11FF) return 0;
  int ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  // Wide and fullwidth characters take two columns; other East Asian width classes, ambiguous ones
  // included, count as one.
  return ea == U_EA_WIDE || ea == U_EA_FULLWIDTH ? 2 : 1;
}

int TextWidth(std::string_view text) {
  int width = 0;
  while (!text.empty()) {
    base::DecodedRune d = base::DecodeRune(text);
    width += RuneWidth(d.rune);
    text.remove_prefix(static_cast<size_t>(d.size));
  }
  return width;
}

namespace {

// Length of the character that starts at `at`.
size_t charLenAt(std::string_view text, size_t at) {
  return static_cast<size_t>(base::DecodeRune(text.substr(at)).size);
}

// Length of the character that ends at `at`.
size_t charLenBefore(std::string_view text, size_t at) {
  return static_cast<size_t>(base::DecodeLastRune(text.substr(0, at)).size);
}

}  // namespace

void LineBuffer::Set(std::string text) {
  text_ = std::move(text);
  cursor_ = text_.size();
}

// The cursor advances by bytes, so `character` must be whole; a partial one would leave the cursor
// inside a character.
void LineBuffer::Insert(std::string_view character) {
  text_.insert(cursor_, character);
  cursor_ += character.size();
}

bool LineBuffer::Backspace() {
  if (cursor_ == 0) return false;
  // The length has to be taken before the cursor moves, as it is measured backwards from the old
  // position.
  size_t n = charLenBefore(text_, cursor_);
  cursor_ -= n;
  text_.erase(cursor_, n);
  return true;
}

bool LineBuffer::Delete() {
  if (AtEnd()) return false;
  text_.erase(cursor_, charLenAt(text_, cursor_));
  return true;
}

bool LineBuffer::Left() {
  if (cursor_ == 0) return false;
  cursor_ -= charLenBefore(text_, cursor_);
  return true;
}

bool LineBuffer::Right() {
  if (AtEnd()) return false;
  cursor_ += charLenAt(text_, cursor_);
  return true;
}

bool LineBuffer::Home() {
  if (cursor_ == 0) return false;
  cursor_ = 0;
  return true;
}

bool LineBuffer::End() {
  if (AtEnd()) return false;
  cursor_ = text_.size();
  return true;
}

ScreenLayout LayoutLine(std::string_view prompt, std::string_view text, size_t cursor,
                        int columns) {
  if (columns < 1) columns = 1;
  ScreenLayout out;
  ScreenPos pos;
  bool filled = false;  // the last character filled its row
  auto put = [&](char32_t r) {
    if (r == '\n') {
      // After a full row the terminal is already about to start the next one.
      if (!filled) pos = {pos.row + 1, 0};
      filled = false;
      return;
    }
    int w = RuneWidth(r);
    if (w == 0) return;
    // A wide character does not split across rows: with 10 columns and `col` at 9, a width of 2
    // moves to the next row first. The test for `col > 0` avoids skipping an empty row when the
    // terminal is narrower than the character.
    if (pos.col + w > columns && pos.col > 0) pos = {pos.row + 1, 0};
    pos.col += w;
    filled = pos.col >= columns;
    // Ten narrow characters in 10 columns end at row 1, column 0. A line feed that follows then
    // adds no further row, because `filled` is set.
    if (filled) pos = {pos.row + 1, 0};
  };
  auto walk = [&](std::string_view s) {
    while (!s.empty()) {
      base::DecodedRune d = base::DecodeRune(s);
      put(d.rune);
      s.remove_prefix(static_cast<size_t>(d.size));
    }
  };
  walk(prompt);
  // An offset past the end is held to the text size, since substr would throw.
  if (cursor > text.size()) cursor = text.size();
  walk(text.substr(0, cursor));
  out.cursor = pos;
  walk(text.substr(cursor));
  out.end = pos;
  // Lets the caller tell a row just filled from one begun by a line feed, as `end` is at column 0
  // in both cases.
  out.endFillsRow = filled;
  return out;
}

}  // namespace morvith::console
