// The text of the line being edited in the shell: UTF-8 bytes with a cursor that always sits
// between whole characters, and where prompt, text and cursor land on a terminal of a given
// width (wide characters take two columns, combining marks none).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvith::console {

// Terminal columns a character takes: 0, 1 or 2.
int RuneWidth(char32_t r);
// Columns of a text without line breaks.
int TextWidth(std::string_view text);

class LineBuffer {
 public:
  const std::string& Text() const { return text_; }
  // Byte offset of the cursor in Text().
  size_t Cursor() const { return cursor_; }
  bool Empty() const { return text_.empty(); }
  bool AtEnd() const { return cursor_ == text_.size(); }

  // Replaces the text and puts the cursor at its end.
  void Set(std::string text);
  void Clear() { Set(""); }
  // Inserts the bytes of one character at the cursor and moves past them.
  void Insert(std::string_view character);
  // Removes the character before the cursor; false when there is none.
  bool Backspace();
  // Removes the character under the cursor; false at the end.
  bool Delete();
  // Cursor moves by whole characters; each returns false when the cursor cannot move.
  bool Left();
  bool Right();
  bool Home();
  bool End();

 private:
  std::string text_;
  size_t cursor_ = 0;
};

struct ScreenPos {
  int row = 0;
  int col = 0;
};

// Where the cursor and the end of the text land when the prompt and the text are written from
// the first column of a terminal `columns` wide, rows counted from the prompt's row. Line
// feeds in the text start new rows; a character that does not fit wraps whole. A position
// just past a full row is given as the start of the next row.
struct ScreenLayout {
  ScreenPos cursor;
  ScreenPos end;
  // The text fills its last row exactly: the terminal leaves its cursor on that row until the
  // next character, so reaching `end` takes a line break.
  bool endFillsRow = false;
};
ScreenLayout LayoutLine(std::string_view prompt, std::string_view text, size_t cursor, int columns);

}  // namespace morvith::console
