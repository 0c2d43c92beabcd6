// The shell's line editing: keys decoded from terminal bytes, the UTF-8 line with its cursor,
// where text lands on the screen, and plain line reading when the input is no terminal.
#include "console/line_editor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/stdio.h"
#include "console/key_reader.h"
#include "console/line_buffer.h"

namespace morvith::console {
namespace {

// Bytes from a string; nothing more ever arrives after them.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  int Next() override {
    return pos_ < bytes_.size() ? static_cast<unsigned char>(bytes_[pos_++]) : -1;
  }
  bool Ready(int) override { return pos_ < bytes_.size(); }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

// The keys of `bytes` up to the end of the input, characters shown as "char:<text>".
std::vector<std::string> Keys(const std::string& bytes) {
  StringSource source(bytes);
  KeyReader reader(source);
  std::vector<std::string> out;
  for (;;) {
    Key k = reader.Read();
    switch (k.kind) {
      case KeyKind::kClosed:
        return out;
      case KeyKind::kChar:
        out.push_back("char:" + k.text);
        break;
      case KeyKind::kEnter:
        out.push_back("enter");
        break;
      case KeyKind::kInterrupt:
        out.push_back("ctrl-c");
        break;
      case KeyKind::kEndOfInput:
        out.push_back("ctrl-d");
        break;
      case KeyKind::kBackspace:
        out.push_back("backspace");
        break;
      case KeyKind::kSearch:
        out.push_back("ctrl-r");
        break;
      case KeyKind::kUp:
        out.push_back("up");
        break;
      case KeyKind::kDown:
        out.push_back("down");
        break;
      case KeyKind::kLeft:
        out.push_back("left");
        break;
      case KeyKind::kRight:
        out.push_back("right");
        break;
      case KeyKind::kHome:
        out.push_back("home");
        break;
      case KeyKind::kEnd:
        out.push_back("end");
        break;
      case KeyKind::kDelete:
        out.push_back("delete");
        break;
      case KeyKind::kIgnored:
        out.push_back("-");
        break;
    }
  }
}

using V = std::vector<std::string>;

TEST(KeyReaderTest, DecodesKeysAndConsumesWholeSequences) {
  struct Case {
    std::string bytes;
    V keys;
  };
  const Case cases[] = {
      {"a\r\n", {"char:a", "enter", "enter"}},
      {"\x03\x04\x08\x7f\x12", {"ctrl-c", "ctrl-d", "backspace", "backspace", "ctrl-r"}},
      {"\x01\x1a", {"-", "-"}},
      // UTF-8 characters come whole, including those with bytes 0x80-0x9F.
      {"é€—😀", {"char:é", "char:€", "char:—", "char:😀"}},
      // A broken sequence keeps its bytes; the byte that broke it starts the next key.
      {"\xe2"
       "a",
       {"char:\xe2", "char:a"}},
      {"\xff", {"char:\xff"}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      // Home and End in the forms terminals send them, Delete, and keys with modifiers.
      {"\x1b[H\x1b[F\x1bOH\x1bOF", {"home", "end", "home", "end"}},
      {"\x1b[1~\x1b[7~\x1b[4~\x1b[8~\x1b[3~", {"home", "home", "end", "end", "delete"}},
      {"\x1b[1;5C\x1b[1;2H\x1b[3;5~", {"right", "home", "delete"}},
      // Unknown sequences leave nothing behind.
      {"\x1b[15~\x1b[200~x\x1bOP\x1b[?1;2c", {"-", "-", "char:x", "-", "-"}},
      // Alt with a key is dropped whole; a control byte after Escape is a key of its own.
      {"\x1bxy\x1b\r", {"-", "char:y", "-", "enter"}},
      // A sequence broken by a control byte: the byte still counts.
      {"\x1b[1\r", {"-", "enter"}},
      // A lone Escape with nothing after it.
      {"\x1b", {"-"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Keys(c.bytes), c.keys) << testing::PrintToString(c.bytes);
}

TEST(LineBufferTest, EditsWholeCharacters) {
  LineBuffer line;
  for (const char* ch : {"h", "é", "l", "€", "😀"}) line.Insert(ch);
  EXPECT_EQ(line.Text(), "hél€😀");
  EXPECT_TRUE(line.Backspace());
  EXPECT_EQ(line.Text(), "hél€");
  EXPECT_TRUE(line.Left());
  EXPECT_TRUE(line.Left());
  EXPECT_EQ(line.Cursor(), std::string("hé").size());
  line.Insert("—");
  EXPECT_EQ(line.Text(), "hé—l€");
  EXPECT_TRUE(line.Backspace());
  EXPECT_TRUE(line.Backspace());
  EXPECT_EQ(line.Text(), "hl€");
  EXPECT_TRUE(line.Delete());
  EXPECT_EQ(line.Text(), "h€");
  EXPECT_TRUE(line.Home());
  EXPECT_FALSE(line.Left());
  EXPECT_FALSE(line.Backspace());
  line.Insert("ä");
  EXPECT_TRUE(line.End());
  EXPECT_FALSE(line.Right());
  EXPECT_FALSE(line.Delete());
  line.Insert("!");
  EXPECT_EQ(line.Text(), "äh€!");
}

TEST(LineLayoutTest, WidthsAndWrapping) {
  EXPECT_EQ(TextWidth("abc"), 3);
  EXPECT_EQ(TextWidth("日本"), 4);
  EXPECT_EQ(TextWidth("e\u0301"), 1);  // combining acute accent
  EXPECT_EQ(TextWidth("morvith → "), 10);

  struct Case {
    std::string prompt, text;
    size_t cursor;
    int columns;
    ScreenPos cursorPos, end;
    bool fills;
  };
  const Case cases[] = {
      {"> ", "abc", 3, 80, {0, 5}, {0, 5}, false},
      {"> ", "abc", 1, 80, {0, 3}, {0, 5}, false},
      // Eight columns: "> abcdef" fills the first row exactly.
      {"> ", "abcdef", 6, 8, {1, 0}, {1, 0}, true},
      {"> ", "abcdefgh", 8, 8, {1, 2}, {1, 2}, false},
      // A wide character that does not fit moves to the next row whole.
      {"> ", "abcde日", 8, 8, {1, 2}, {1, 2}, false},
      // Line feeds of a recalled block start new rows, also right after a full row.
      {"> ", "ab\ncd", 6, 80, {1, 2}, {1, 2}, false},
      {"> ", "abcdef\nx", 0, 8, {0, 2}, {1, 1}, false},
  };
  for (const Case& c : cases) {
    ScreenLayout l = LayoutLine(c.prompt, c.text, c.cursor, c.columns);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(l.cursor.row, c.cursorPos.row);
    EXPECT_EQ(l.cursor.col, c.cursorPos.col);
    EXPECT_EQ(l.end.row, c.end.row);
    EXPECT_EQ(l.end.col, c.end.col);
    EXPECT_EQ(l.endFillsRow, c.fills);
  }
}

TEST(LineReaderTest, PlainLinesWhenInputIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = "first\r\nsecond\n\nlast without end";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  base::InputStream in(fds[0], "pipe");
  int devnull[2];
  ASSERT_EQ(::pipe(devnull), 0);
  base::OutputStream out(devnull[1], 0);
  LineReader reader(fds[0], in, out, {"old\\nentry"});
  EXPECT_EQ(reader.ReadLine("> "), "first");
  EXPECT_EQ(reader.ReadLine("> "), "second");
  EXPECT_EQ(reader.ReadLine("> "), "");
  EXPECT_EQ(reader.ReadLine("> "), std::nullopt);
  // Stored entries are recalled in their plain form.
  EXPECT_EQ(reader.Recall().Entries(), V{"old\nentry"});
  char prompts[64] = {};
  EXPECT_EQ(::read(devnull[0], prompts, sizeof prompts), 8);
  EXPECT_EQ(std::string(prompts), "> > > > ");
  ::close(fds[0]);
  ::close(devnull[0]);
  ::close(devnull[1]);
}

}  // namespace
}  // namespace morvith::console
