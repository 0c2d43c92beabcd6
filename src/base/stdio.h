// Process-wide standard streams. Standard output is buffered for speed, yet the interleaving
// matches an unbuffered program: it is flushed before anything goes to standard error, before
// standard input is read, before a child process starts, before the program waits (sleep, task,
// lock, child) and before every exit, including one by SIGINT, SIGTERM or SIGHUP. Standard input
// has one shared buffered reader, so bytes read ahead by one consumer are never lost to the next.
// When standard output can no longer be written (its reader went away, the disk is full) the run
// ends: a program printing in a loop would otherwise spin for ever.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace morvith::base {

// What a stream does when its descriptor fails.
enum class OnWriteFailure {
  kReport,           // Write and Flush return false from then on; the data is dropped
  kEndOnBrokenPipe,  // a broken pipe ends the process as SIGPIPE does; other failures report
  kEndProcess,       // any failure ends the process (broken pipe as SIGPIPE, others status 1)
};

// A locked, optionally buffered writer on a file descriptor. Each Write call reaches the
// descriptor whole relative to other Write calls of this process.
class OutputStream {
 public:
  // capacity 0 writes through. flushFirst, if set, is flushed before every write (stderr
  // flushes stdout). autoFlush writes the buffer out at the end of every call (terminals).
  // name is used in the message of a failure that ends the process ("write /dev/stdout: ...").
  OutputStream(int fd, size_t capacity, OutputStream* flushFirst = nullptr, bool autoFlush = false,
               OnWriteFailure onFailure = OnWriteFailure::kReport, std::string name = {});
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Returns false once the descriptor has failed (broken pipe, full disk); the data is dropped.
  bool Write(std::string_view data);
  // The errno of the failure that made Write return false, or 0.
  int FailureErrno();
  bool Flush();
  // For a process that is about to end: writes what is buffered, then takes no more output (later
  // writes are dropped), so the end of the process cuts no line short and nothing is written
  // twice, whichever thread ends it. With a timeout it gives up when another thread keeps the
  // stream for longer, or when the descriptor stays unwritable that long (a reader that stopped
  // reading), since the process must end either way.
  void FinishBeforeEnd(std::optional<std::chrono::milliseconds> timeout);
  int fd() const { return fd_; }

 private:
  bool flushLocked();
  bool writeAll(const char* data, size_t size);
  [[noreturn]] void endProcess(int err);

  std::mutex mu_;
  int fd_;
  size_t capacity_;
  OutputStream* flushFirst_;
  bool autoFlush_;
  OnWriteFailure onFailure_;
  std::string name_;
  bool failed_ = false;
  bool finished_ = false;  // FinishBeforeEnd ran: the process is ending
  int failureErrno_ = 0;
  // Grows to capacity_ as output comes: a run that prints a few lines takes a few bytes.
  std::string buffer_;
};

enum class ReadStatus { kOk, kEof, kError };

struct ReadLineResult {
  std::string line;  // the bytes read, ending in '\n' unless the input ended first
  ReadStatus status = ReadStatus::kOk;
  std::string error;  // "EOF" at end of input, the OS error text on failure
};

struct ReadByteResult {
  int byte = -1;  // 0..255 when status is kOk
  ReadStatus status = ReadStatus::kOk;
  std::string error;
};

struct ReadRuneResult {
  char32_t rune = 0;  // U+FFFD with size 1 for an invalid byte
  int size = 0;
  ReadStatus status = ReadStatus::kOk;
  std::string error;
};

struct ReadAllResult {
  std::string data;
  ReadStatus status = ReadStatus::kOk;  // kOk at end of input; kError on failure
  std::string error;
};

// A locked buffered reader on a file descriptor.
class InputStream {
 public:
  // beforeRead, if set, is flushed before each read from the descriptor (stdin flushes stdout).
  // name is used in error texts ("read /dev/stdin: ...").
  InputStream(int fd, std::string name, OutputStream* beforeRead = nullptr);
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Reads up to and including the next '\n'.
  ReadLineResult ReadLine();
  ReadByteResult ReadByte();
  ReadRuneResult ReadRune();
  // Reads everything up to the end of input.
  ReadAllResult ReadAll();
  // Bytes already read from the descriptor and not yet consumed.
  size_t Buffered();

 private:
  // Reads more bytes into the buffer; false at end of input or on error (status_ set).
  bool fillLocked();
  std::string_view pending() const { return std::string_view(buffer_).substr(pos_); }
  void compactLocked();

  std::mutex mu_;
  int fd_;
  std::string name_;
  OutputStream* beforeRead_;
  std::string buffer_;
  size_t pos_ = 0;
  ReadStatus lastStatus_ = ReadStatus::kOk;
  std::string lastError_;
};

OutputStream& Out();
OutputStream& Err();
InputStream& In();

// Flushes standard output (standard error is unbuffered).
void FlushAll();
// To be called right before a child process starts, so the child's output follows ours.
inline void BeforeChildProcess() { FlushAll(); }
// To be called right before the calling thread may wait for a while (sleep, a task, a lock, a
// child, a connection), so that a reader of our output sees what came before the wait now.
inline void BeforeBlocking() { FlushAll(); }
// Flushes and ends the process at once, without running static destructors (detached task
// threads may still be running; what they print from then on is dropped, never cut short). When
// SIGINT, SIGTERM or SIGHUP has arrived, the process ends by that signal instead.
[[noreturn]] void Exit(int status);
// A function Exit calls first, from whichever thread exits (the shell's line editor gives the
// console its settings back with it); null removes it.
void SetExitHook(void (*hook)());
// Writing to a closed pipe then fails with EPIPE instead of killing the process; a broken
// standard output or error ends the process through the streams above.
void IgnoreSigpipe();
// Start-up of the console program: descriptors 0, 1 and 2 that are closed are held by /dev/null
// opened the wrong way round, so reads and writes on them fail as before, and a file the script
// opens can never take their place.
void ReserveStandardDescriptors();
// Start-up of the console program: SIGINT, SIGTERM and SIGHUP flush standard output, then end
// the process by the same signal, so the status is the one the signal gives. A second signal
// while flushing ends it at once.
void FlushOnTerminatingSignals();
// Held by a thread from before it takes an output stream's lock until after it lets the lock go:
// a terminating signal that comes meanwhile on this thread is acted on as the scope ends (see
// stdio_signals.cc).
class OutputLockScope {
 public:
  OutputLockScope() noexcept;
  ~OutputLockScope();
  OutputLockScope(const OutputLockScope&) = delete;
  OutputLockScope& operator=(const OutputLockScope&) = delete;
};
// A watcher that does it: StartSignalWatcher starts a thread for it; WatchTerminatingSignals
// makes the calling thread the watcher (it takes the signals itself) for as long as the process
// lives, for a thread that has nothing else to do while others run and end the process (it
// returns at once when FlushOnTerminatingSignals could not set up).
void StartSignalWatcher();
void WatchTerminatingSignals();
// Ends the process for a terminating signal as Exit ends it otherwise: the exit hook, then a
// flush bounded in time, then the signal's default action.
[[noreturn]] void ExitBySignal(int sig);
// Ends the process by the signal's default action (as the shell sees it, killed by that signal),
// without flushing anything.
[[noreturn]] void EndBySignal(int sig);
// The terminating signal that has arrived (being handled above, or still waiting for the thread
// it was given to), or 0. Whoever ends the process meanwhile ends it by that signal.
int TerminatingSignal();
// The same, for a write that found its reader gone: also waits, bounded, for a signal the watcher
// has taken but not yet recorded (the signal may be what made the reader go).
int TerminatingSignalBeforeBrokenPipe();

}  // namespace morvith::base
