// Turns the bytes a terminal sends in raw mode into keys: UTF-8 characters whole, control
// keys, and escape sequences (arrows, Home, End, Delete) consumed whole whether they are known
// or not, so that no part of a sequence ever reaches the line as text.
#pragma once

#include <string>

namespace morvith::console {

// Where the keys come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next byte (0..255), or -1 at the end of the input or on a read error.
  virtual int Next() = 0;
  // Whether a byte can be read within `millis` milliseconds without waiting longer.
  virtual bool Ready(int millis) = 0;
};

enum class KeyKind {
  kChar,        // `text` holds one character (or one byte that starts none)
  kEnter,       // CR or LF
  kInterrupt,   // Ctrl-C
  kEndOfInput,  // Ctrl-D
  kBackspace,   // BS or DEL
  kSearch,      // Ctrl-R
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kDelete,
  kIgnored,  // other control bytes and unknown sequences
  kClosed,   // the input ended or failed
};

struct Key {
  KeyKind kind = KeyKind::kIgnored;
  std::string text;
};

class KeyReader {
 public:
  explicit KeyReader(ByteSource& in) : in_(in) {}
  // Reads one key. A lone Escape (nothing follows within a short wait) is ignored.
  Key Read();

 private:
  int next();
  bool ready(int millis) { return pending_ >= 0 || in_.Ready(millis); }
  // A byte that broke off a sequence is read again as the start of the next key.
  void unread(int b) { pending_ = b; }
  Key readEscape();
  Key readControlSequence();

  ByteSource& in_;
  int pending_ = -1;
};

}  // namespace morvith::console
