// Standard streams over raw descriptors; the process-wide instances are never destroyed, so
// task threads that outlive main still find them.
#include "base/stdio.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "base/os_error.h"
#include "base/quiet_threads.h"
#include "base/utf8.h"

// Bound when the program loads rather than at its first call: that call comes from the first
// output of a script, deep in its stack, where the lazy binder would save the vector registers
// on a stack page that nothing else touches.
extern "C" int isatty(int) noexcept __attribute__((noplt));

namespace morvith::base {
namespace {

// True if p starts with a complete encoding or with bytes that are invalid whatever follows.
bool fullRune(std::string_view p) {
  if (p.empty()) return false;
  auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) return true;
  DecodedRune d = DecodeRune(p);
  if (d.size > 1) return true;
  size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  if (b0 < 0xC2 || b0 > 0xF4 || p.size() >= need) return true;
  // A valid prefix of a longer encoding: complete it with continuation bytes and see.
  std::string padded(p);
  while (padded.size() < need) padded.push_back(static_cast<char>(0x80));
  if (b0 == 0xE0 && padded.size() > 1 && p.size() == 1) padded[1] = static_cast<char>(0xA0);
  if (b0 == 0xF0 && p.size() == 1) padded[1] = static_cast<char>(0x90);
  return DecodeRune(padded).size == 1;
}

std::atomic<void (*)()> gExitHook{nullptr};

void runExitHook() {
  if (auto hook = gExitHook.load()) hook();
}

}  // namespace

OutputStream::OutputStream(int fd, size_t capacity, OutputStream* flushFirst, bool autoFlush,
                           OnWriteFailure onFailure, std::string name)
    : fd_(fd),
      capacity_(capacity),
      flushFirst_(flushFirst),
      autoFlush_(autoFlush),
      onFailure_(onFailure),
      name_(std::move(name)) {}

bool OutputStream::writeAll(const char* data, size_t size) {
  if (failed_) return false;
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (onFailure_ == OnWriteFailure::kEndProcess ||
          (onFailure_ == OnWriteFailure::kEndOnBrokenPipe && err == EPIPE)) {
        endProcess(err);
      }
      failed_ = true;
      failureErrno_ = err;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void OutputStream::endProcess(int err) {
  runExitHook();
  if (int sig = err == EPIPE ? TerminatingSignalBeforeBrokenPipe() : TerminatingSignal()) {
    EndBySignal(sig);
  }
  // A reader that went away ends us the way it ends any other program in a pipeline.
  if (err == EPIPE) EndBySignal(SIGPIPE);
  if (fd_ != STDERR_FILENO) {
    std::string message = PathError("write", name_, err) + "\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, message.data(), message.size());
  }
  ::_exit(1);
}

bool OutputStream::flushLocked() {
  if (buffer_.empty()) return !failed_;
  bool ok = writeAll(buffer_.data(), buffer_.size());
  buffer_.clear();
  return ok;
}

bool OutputStream::Write(std::string_view data) {
  // Waiting for the lock or for a slow reader touches no script value.
  BlockingScope blocking;
  if (flushFirst_ != nullptr) flushFirst_->Flush();
  OutputLockScope holding;
  std::lock_guard lock(mu_);
  if (finished_) return true;  // the process is ending: dropped whole
  if (buffer_.size() + data.size() <= capacity_) {
    buffer_.append(data);
    return autoFlush_ ? flushLocked() : !failed_;
  }
  if (!flushLocked()) return false;
  if (data.size() < capacity_) {
    buffer_.append(data);
    return autoFlush_ ? flushLocked() : true;
  }
  return writeAll(data.data(), data.size());
}

int OutputStream::FailureErrno() {
  OutputLockScope holding;
  std::lock_guard lock(mu_);
  return failureErrno_;
}

bool OutputStream::Flush() {
  BlockingScope blocking;
  OutputLockScope holding;
  std::lock_guard lock(mu_);
  if (finished_) return true;
  return flushLocked();
}

void OutputStream::FinishBeforeEnd(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mu_, std::defer_lock);
  if (!timeout) {
    lock.lock();
    if (!finished_) flushLocked();
    finished_ = true;
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + *timeout;
  // Polled rather than a timed lock: the signal path runs rarely, and a plain mutex's try_lock
  // is one that every thread checker understands.
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // What is written leaves the buffer at once: whoever writes next starts after it.
  while (!buffer_.empty() && !failed_ && !finished_) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (wait.count() <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & POLLOUT) == 0) break;
    // A pipe that polls writable takes this much without blocking.
    ssize_t n = ::write(fd_, buffer_.data(), std::min<size_t>(buffer_.size(), PIPE_BUF));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    buffer_.erase(0, static_cast<size_t>(n));
  }
  buffer_.clear();
  finished_ = true;
}

InputStream::InputStream(int fd, std::string name, OutputStream* beforeRead)
    : fd_(fd), name_(std::move(name)), beforeRead_(beforeRead) {}

void InputStream::compactLocked() {
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  } else if (pos_ > 4096 && pos_ * 2 > buffer_.size()) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
}

bool InputStream::fillLocked() {
  if (beforeRead_ != nullptr) beforeRead_->Flush();
  compactLocked();
  constexpr size_t kChunk = 64 * 1024;
  size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data() + old, kChunk);
    if (n > 0) {
      buffer_.resize(old + static_cast<size_t>(n));
      return true;
    }
    buffer_.resize(old);
    if (n == 0) {
      lastStatus_ = ReadStatus::kEof;
      lastError_ = "EOF";
      return false;
    }
    if (errno == EINTR) {
      buffer_.resize(old + kChunk);
      continue;
    }
    lastStatus_ = ReadStatus::kError;
    lastError_ = PathError("read", name_, errno);
    return false;
  }
}

ReadLineResult InputStream::ReadLine() {
  BlockingScope blocking;
  std::lock_guard lock(mu_);
  ReadLineResult result;
  size_t scanned = 0;
  for (;;) {
    std::string_view p = pending();
    size_t nl = p.find('\n', scanned);
    if (nl != std::string_view::npos) {
      result.line.assign(p.substr(0, nl + 1));
      pos_ += nl + 1;
      return result;
    }
    scanned = p.size();
    if (!fillLocked()) {
      result.line.assign(pending());
      pos_ = buffer_.size();
      result.status = lastStatus_;
      result.error = lastError_;
      return result;
    }
  }
}

ReadByteResult InputStream::ReadByte() {
  BlockingScope blocking;
  std::lock_guard lock(mu_);
  ReadByteResult result;
  if (pos_ == buffer_.size() && !fillLocked()) {
    result.status = lastStatus_;
    result.error = lastError_;
    return result;
  }
  result.byte = static_cast<unsigned char>(buffer_[pos_++]);
  return result;
}

ReadRuneResult InputStream::ReadRune() {
  BlockingScope blocking;
  std::lock_guard lock(mu_);
  ReadRuneResult result;
  // Make sure a whole encoding is buffered when the input has one.
  while (!fullRune(pending())) {
    if (!fillLocked()) break;
  }
  if (pending().empty()) {
    result.status = lastStatus_;
    result.error = lastError_;
    return result;
  }
  DecodedRune d = DecodeRune(pending());
  result.rune = d.rune;
  result.size = d.size;
  pos_ += static_cast<size_t>(d.size);
  return result;
}

ReadAllResult InputStream::ReadAll() {
  BlockingScope blocking;
  std::lock_guard lock(mu_);
  ReadAllResult result;
  while (fillLocked()) {
  }
  result.data.assign(pending());
  pos_ = buffer_.size();
  if (lastStatus_ == ReadStatus::kError) {
    result.status = ReadStatus::kError;
    result.error = lastError_;
  }
  return result;
}

size_t InputStream::Buffered() {
  std::lock_guard lock(mu_);
  return pending().size();
}

OutputStream& Out() {
  static OutputStream* out = [] {
    auto* s = new OutputStream(STDOUT_FILENO, 64 * 1024, nullptr, ::isatty(STDOUT_FILENO) == 1,
                               OnWriteFailure::kEndProcess, "/dev/stdout");
    std::atexit([] { Out().Flush(); });
    return s;
  }();
  return *out;
}

OutputStream& Err() {
  static OutputStream* err = new OutputStream(STDERR_FILENO, 0, &Out(), false,
                                              OnWriteFailure::kEndOnBrokenPipe, "/dev/stderr");
  return *err;
}

InputStream& In() {
  static InputStream* in = new InputStream(STDIN_FILENO, "/dev/stdin", &Out());
  return *in;
}

void FlushAll() { Out().Flush(); }

void SetExitHook(void (*hook)()) {
  gExitHook.store(hook);
  // The hook may not be safe to run in a signal handler: a watcher thread runs it.
  if (hook != nullptr) StartSignalWatcher();
}

void ExitBySignal(int sig) {
  runExitHook();
  Out().FinishBeforeEnd(std::chrono::seconds(2));
  Err().FinishBeforeEnd(std::chrono::seconds(2));
  EndBySignal(sig);
}

void Exit(int status) {
  runExitHook();
  {
    OutputLockScope holding;
    Out().FinishBeforeEnd(std::nullopt);
    Err().FinishBeforeEnd(std::nullopt);
  }
  if (int sig = TerminatingSignal()) EndBySignal(sig);
  ::_exit(status);
}

void IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

void ReserveStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the one we are filling.
    int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace morvith::base
