// The shell's line reader. On a terminal it edits one line at a time in raw mode: characters
// are UTF-8 and edited whole, the cursor moves with the arrow keys, Home and End, Up and Down
// walk the recall list, Ctrl-R searches it, Ctrl-C drops the line and Ctrl-D ends the input.
// Without a terminal it reads plain lines. Both paths read through one shared buffered reader,
// so bytes read ahead stay there for the next line or for the script.
//
// The terminal is raw only inside ReadLine. Its settings come back on every way out: a
// return, an exception, a terminating or fatal signal, and an exit from any thread through
// base::Exit.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <vector>

#include "base/stdio.h"
#include "console/history.h"
#include "console/line_buffer.h"

namespace morvith::console {

class LineReader {
 public:
  // `fd` is the terminal (or other input) the bytes come from through `in`; stored-form
  // history entries fill the recall list.
  LineReader(int fd, base::InputStream& in, base::OutputStream& out,
             const std::vector<std::string>& storedEntries);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line (without its line end) after showing `prompt`; nullopt at the end of the
  // input. A line the user dropped with Ctrl-C comes back empty.
  std::optional<std::string> ReadLine(std::string_view prompt);
  // Adds an entry (plain form) to the recall list.
  void AddRecall(std::string entry) { recall_.Add(std::move(entry)); }
  const RecallList& Recall() const { return recall_; }

 private:
  class RawMode;
  class TerminalSource;

  std::optional<std::string> readPlain(std::string_view prompt);
  std::optional<std::string> readRaw(std::string_view prompt, RawMode& raw);
  // Redraws prompt and line, and puts the terminal's cursor where the line's cursor is.
  void refresh(std::string_view prompt, const LineBuffer& line);
  // Moves the terminal's cursor past the end of the line and starts a new row.
  void finishLine(std::string_view prompt, const LineBuffer& line);
  int columns() const;

  int fd_;
  base::InputStream& in_;
  base::OutputStream& out_;
  std::optional<termios> origState_;
  RecallList recall_;
  // Rows between the first row of the last redraw and the terminal's cursor, and the rows
  // that redraw took.
  int cursorRow_ = 0;
  int renderedRows_ = 1;
};

}  // namespace morvith::console
