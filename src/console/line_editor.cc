#include "console/line_editor.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/unicode.h"
#include "console/key_reader.h"

namespace morvith::console {
namespace {

// ---- Terminal settings, restorable from signal handlers and exits --------------------------

// The terminal that is raw right now (-1 for none), the settings it must get back and the raw
// ones. The settings are written before the descriptor is published.
std::atomic<int> gRawFd{-1};
termios gRestore{};
termios gRaw{};

// Signals that end the process or report a fault; while the terminal is raw, each first
// gives the terminal its settings back.
constexpr int kSignals[] = {SIGHUP,  SIGINT, SIGQUIT, SIGTERM, SIGABRT,
                            SIGSEGV, SIGBUS, SIGFPE,  SIGILL};
struct sigaction gPrevious[NSIG];

bool isFault(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL; }

// Safe in a signal handler and from any thread.
void restoreTerminal() {
  int fd = gRawFd.exchange(-1);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gRestore);
}

void onSignal(int sig) {
  int savedErrno = errno;
  int fd = gRawFd.exchange(-1);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gRestore);
  struct sigaction ours {};
  ::sigaction(sig, &gPrevious[sig], &ours);
  if (isFault(sig)) {
    // Returning runs the faulting instruction again, and the fault reaches the handler that
    // was there before ours.
    errno = savedErrno;
    return;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  // Still here: whoever handled it lets the process go on, and so does the editing.
  ::sigaction(sig, &ours, nullptr);
  if (fd >= 0) {
    ::tcsetattr(fd, TCSANOW, &gRaw);
    gRawFd.store(fd);
  }
  errno = savedErrno;
}

void installHandlers() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) ::sigaction(sig, &action, &gPrevious[sig]);
}

void removeHandlers() {
  for (int sig : kSignals) ::sigaction(sig, &gPrevious[sig], nullptr);
}

}  // namespace

// Raw mode for as long as it lives (or until Disable).
class LineReader::RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {}
  ~RawMode() { Disable(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // Keys one byte at a time, no echo, no line editing, no signals from Ctrl-C, 8-bit input.
  // Returns the settings before the change, or nullopt when fd is not a terminal.
  std::optional<termios> Enable() {
    termios before{};
    if (::tcgetattr(fd_, &before) != 0) return std::nullopt;
    termios raw = before;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    gRestore = before;
    gRaw = raw;
    installHandlers();
    gRawFd.store(fd_);
    // TCSANOW keeps keys typed ahead of the prompt.
    if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
      gRawFd.store(-1);
      removeHandlers();
      return std::nullopt;
    }
    on_ = true;
    return before;
  }

  void Disable() {
    if (!on_) return;
    on_ = false;
    restoreTerminal();
    removeHandlers();
  }

 private:
  int fd_;
  bool on_ = false;
};

// Keys come through the shared reader; a short wait for the rest of an escape sequence looks
// at its buffer first, then at the terminal.
class LineReader::TerminalSource final : public ByteSource {
 public:
  TerminalSource(int fd, base::InputStream& in) : fd_(fd), in_(in) {}
  int Next() override {
    base::ReadByteResult r = in_.ReadByte();
    return r.status == base::ReadStatus::kOk ? r.byte : -1;
  }
  bool Ready(int millis) override {
    if (in_.Buffered() > 0) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, millis) > 0;
  }

 private:
  int fd_;
  base::InputStream& in_;
};

LineReader::LineReader(int fd, base::InputStream& in, base::OutputStream& out,
                       const std::vector<std::string>& storedEntries)
    : fd_(fd), in_(in), out_(out) {
  termios state{};
  if (fd_ >= 0 && ::tcgetattr(fd_, &state) == 0) {
    origState_ = state;
    // A task that ends the process while a line is being edited must not leave the terminal
    // raw.
    base::SetExitHook(restoreTerminal);
  }
  for (const std::string& e : storedEntries) recall_.Add(UnescapeHistoryEntry(e));
}

std::optional<std::string> LineReader::ReadLine(std::string_view prompt) {
  RawMode raw(fd_);
  if (!origState_ || !raw.Enable()) return readPlain(prompt);
  return readRaw(prompt, raw);
}

std::optional<std::string> LineReader::readPlain(std::string_view prompt) {
  out_.Write(prompt);
  base::ReadLineResult r = in_.ReadLine();
  if (r.status != base::ReadStatus::kOk || !r.line.ends_with('\n')) return std::nullopt;
  std::string line = std::move(r.line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::optional<std::string> LineReader::readRaw(std::string_view prompt, RawMode& raw) {
  LineBuffer line;
  cursorRow_ = 0;
  renderedRows_ = 1;
  refresh(prompt, line);
  TerminalSource source(fd_, in_);
  KeyReader keys(source);
  for (;;) {
    Key key = keys.Read();
    bool changed = false;
    switch (key.kind) {
      case KeyKind::kClosed:
        return std::nullopt;
      case KeyKind::kInterrupt:
        finishLine(prompt, line);
        return std::string();
      case KeyKind::kEnter:
        finishLine(prompt, line);
        return line.Text();
      case KeyKind::kEndOfInput:
        finishLine(prompt, line);
        return std::nullopt;
      case KeyKind::kChar:
        line.Insert(key.text);
        changed = true;
        break;
      case KeyKind::kBackspace:
        changed = line.Backspace();
        break;
      case KeyKind::kDelete:
        changed = line.Delete();
        break;
      case KeyKind::kLeft:
        changed = line.Left();
        break;
      case KeyKind::kRight:
        changed = line.Right();
        break;
      case KeyKind::kHome:
        changed = line.Home();
        break;
      case KeyKind::kEnd:
        changed = line.End();
        break;
      case KeyKind::kUp:
      case KeyKind::kDown:
        line.Set(recall_.Recall(key.kind == KeyKind::kUp ? -1 : 1, line.Text()));
        changed = true;
        break;
      case KeyKind::kSearch: {
        // The term is read as an ordinary line, with the terminal's own echo and editing.
        finishLine(prompt, line);
        raw.Disable();
        out_.Write("search: ");
        out_.Flush();
        base::ReadLineResult term = in_.ReadLine();
        if (!raw.Enable()) return std::nullopt;
        std::string found = recall_.Search(base::TrimSpace(term.line));
        if (!found.empty()) line.Set(std::move(found));
        cursorRow_ = 0;
        renderedRows_ = 1;
        changed = true;
        break;
      }
      case KeyKind::kIgnored:
        break;
    }
    if (changed) refresh(prompt, line);
  }
}

int LineReader::columns() const {
  winsize ws{};
  if (::ioctl(out_.fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

namespace {

void appendText(std::string& s, std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      s += "\r\n";
    } else {
      s.push_back(c);
    }
  }
}

void moveUp(std::string& s, int rows) {
  if (rows > 0) s += "\x1b[" + std::to_string(rows) + "A";
}

}  // namespace

void LineReader::refresh(std::string_view prompt, const LineBuffer& line) {
  ScreenLayout layout = LayoutLine(prompt, line.Text(), line.Cursor(), columns());
  std::string s;
  // Clear the rows of the last redraw one by one, from its last row up to its first: erasing
  // to the end of the screen instead would make some terminals push the whole screen into
  // their scrollback when the prompt sits on the top row.
  if (int down = renderedRows_ - 1 - cursorRow_; down > 0) {
    s += "\x1b[" + std::to_string(down) + "B";
  }
  for (int row = renderedRows_ - 1; row >= 0; --row) {
    s += "\r\x1b[2K";
    if (row > 0) s += "\x1b[1A";
  }
  appendText(s, prompt);
  appendText(s, line.Text());
  if (layout.endFillsRow) s += "\r\n";
  if (layout.cursor.row != layout.end.row || layout.cursor.col != layout.end.col) {
    moveUp(s, layout.end.row - layout.cursor.row);
    s += "\r";
    if (layout.cursor.col > 0) s += "\x1b[" + std::to_string(layout.cursor.col) + "C";
  }
  cursorRow_ = layout.cursor.row;
  renderedRows_ = layout.end.row + 1;
  out_.Write(s);
  out_.Flush();
}

void LineReader::finishLine(std::string_view prompt, const LineBuffer& line) {
  LineBuffer atEnd = line;
  atEnd.End();
  refresh(prompt, atEnd);
  ScreenLayout layout = LayoutLine(prompt, atEnd.Text(), atEnd.Cursor(), columns());
  // A line that filled its last row has already moved the cursor to a fresh one.
  if (!layout.endFillsRow) out_.Write("\r\n");
  out_.Flush();
  cursorRow_ = 0;
  renderedRows_ = 1;
}

}  // namespace morvith::console
