#include "console/key_reader.h"

#include <cstddef>
#include <string_view>

namespace morvith::console {
namespace {

// How long the rest of an escape sequence may take to arrive after its Escape byte.
constexpr int kEscapeWaitMillis = 100;
// Parameter and intermediate bytes accepted in one control sequence before it is abandoned.
constexpr size_t kMaxSequence = 16;

Key key(KeyKind kind) { return Key{kind, {}}; }

// Bytes a UTF-8 sequence with this first byte has in all; 1 for a byte that starts none.
int sequenceLength(int b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 1;
}

// The key of a final byte shared by CSI (ESC [) and SS3 (ESC O) sequences.
KeyKind finalKey(int b) {
  switch (b) {
    case 'A':
      return KeyKind::kUp;
    case 'B':
      return KeyKind::kDown;
    case 'C':
      return KeyKind::kRight;
    case 'D':
      return KeyKind::kLeft;
    case 'H':
      return KeyKind::kHome;
    case 'F':
      return KeyKind::kEnd;
    default:
      return KeyKind::kIgnored;
  }
}

}  // namespace

int KeyReader::next() {
  if (pending_ >= 0) {
    int b = pending_;
    pending_ = -1;
    return b;
  }
  return in_.Next();
}

// ESC [ <parameters> <intermediates> <final>: the whole sequence is read, known or not.
Key KeyReader::readControlSequence() {
  std::string params;
  for (;;) {
    int b = next();
    if (b < 0) return key(KeyKind::kClosed);
    if (b >= 0x40 && b <= 0x7E) {
      if (b != '~') return key(finalKey(b));
      // "1;5~" and the like: the number before any modifier names the key.
      std::string_view first = std::string_view(params).substr(0, params.find(';'));
      if (first == "1" || first == "7") return key(KeyKind::kHome);
      if (first == "4" || first == "8") return key(KeyKind::kEnd);
      if (first == "3") return key(KeyKind::kDelete);
      return key(KeyKind::kIgnored);
    }
    // A byte that belongs in no sequence breaks this one off and is read as a key of its own;
    // a sequence too long to be one we know is dropped.
    if (b < 0x20 || b > 0x3F) {
      unread(b);
      return key(KeyKind::kIgnored);
    }
    if (params.size() >= kMaxSequence) return key(KeyKind::kIgnored);
    params.push_back(static_cast<char>(b));
  }
}

Key KeyReader::readEscape() {
  if (!ready(kEscapeWaitMillis)) return key(KeyKind::kIgnored);
  int b = next();
  if (b < 0) return key(KeyKind::kClosed);
  if (b == '[') return readControlSequence();
  if (b == 'O') {
    int f = next();
    if (f < 0) return key(KeyKind::kClosed);
    return key(finalKey(f));
  }
  // Alt with a key: both are dropped. A control byte is a key of its own.
  if (b < 0x20) unread(b);
  return key(KeyKind::kIgnored);
}

Key KeyReader::Read() {
  int b = next();
  if (b < 0) return key(KeyKind::kClosed);
  switch (b) {
    case 3:
      return key(KeyKind::kInterrupt);
    case 4:
      return key(KeyKind::kEndOfInput);
    case 8:
    case 127:
      return key(KeyKind::kBackspace);
    case 10:
    case 13:
      return key(KeyKind::kEnter);
    case 18:
      return key(KeyKind::kSearch);
    case 27:
      return readEscape();
    default:
      break;
  }
  if (b < 32) return key(KeyKind::kIgnored);
  Key k{KeyKind::kChar, std::string(1, static_cast<char>(b))};
  int want = sequenceLength(b);
  while (static_cast<int>(k.text.size()) < want) {
    // A continuation byte completes the character; anything else means the sequence was
    // broken: the bytes read so far stay as they are and the other byte starts the next key.
    int c = next();
    if (c < 0) break;
    if ((c & 0xC0) != 0x80) {
      unread(c);
      break;
    }
    k.text.push_back(static_cast<char>(c));
  }
  return k;
}

}  // namespace morvith::console
