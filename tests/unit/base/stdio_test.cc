#include "base/stdio.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace morvith::base {
namespace {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void closeWrite() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  // Everything currently in the pipe, without blocking.
  std::string drain() {
    ::fcntl(r, F_SETFL, O_NONBLOCK);
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(r, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  void put(std::string_view s) { ASSERT_EQ(::write(w, s.data(), s.size()), ssize_t(s.size())); }
};

TEST(Stdio, OutputIsBufferedUntilFlushOrFull) {
  Pipe p;
  OutputStream out(p.w, 8);
  out.Write("abc");
  out.Write("de");
  EXPECT_EQ(p.drain(), "");
  out.Write("fghij");  // does not fit: the buffer goes out, the new data is kept
  EXPECT_EQ(p.drain(), "abcde");
  out.Write("0123456789");  // larger than the buffer: written through after the pending bytes
  EXPECT_EQ(p.drain(), "fghij0123456789");
  out.Write("z");
  EXPECT_TRUE(out.Flush());
  EXPECT_EQ(p.drain(), "z");

  // A larger buffer grows as output comes and still holds exactly its capacity.
  OutputStream large(p.w, 1000);
  std::string written;
  for (int i = 0; i < 100; ++i) {
    large.Write("0123456789");
    written += "0123456789";
  }
  EXPECT_EQ(p.drain(), "");
  large.Write("x");
  EXPECT_EQ(p.drain(), written);
  EXPECT_TRUE(large.Flush());
  EXPECT_EQ(p.drain(), "x");
}

TEST(Stdio, ErrorStreamFlushesOutputFirst) {
  Pipe p;
  OutputStream out(p.w, 1024);
  OutputStream err(p.w, 0, &out);
  out.Write("out1 ");
  err.Write("err1 ");
  out.Write("out2 ");
  err.Write("err2");
  EXPECT_EQ(p.drain(), "out1 err1 out2 err2");
}

TEST(Stdio, AutoFlushWritesEachCall) {
  Pipe p;
  OutputStream out(p.w, 1024, nullptr, true);
  out.Write("prompt> ");
  EXPECT_EQ(p.drain(), "prompt> ");
}

TEST(Stdio, BrokenPipeFailsWithoutSignal) {
  IgnoreSigpipe();
  Pipe p;
  OutputStream out(p.w, 4);
  p.closeRead();
  out.Write("abc");
  EXPECT_FALSE(out.Flush());
  EXPECT_FALSE(out.Write("more than four"));
}

// A process ending by a signal must not hang on a reader that stopped reading, nor on a thread
// that keeps the stream.
TEST(Stdio, FinishBeforeEndGivesUpOnAStuckReader) {
  Pipe p;
  ::fcntl(p.w, F_SETFL, O_NONBLOCK);
  std::string block(4096, 'x');
  while (::write(p.w, block.data(), block.size()) > 0) {
  }
  ::fcntl(p.w, F_SETFL, 0);
  OutputStream out(p.w, 1024);
  out.Write("pending");
  out.FinishBeforeEnd(std::chrono::milliseconds(50));  // returns: the test would hang otherwise

  Pipe q;
  OutputStream held(q.w, 1024);
  held.Write("pending");
  const size_t big = 1 << 20;
  std::thread writer([&] { held.Write(std::string(big, 'y')); });  // blocks: nobody reads yet
  // Once its first bytes are in the pipe, the writer holds the stream (on a loaded machine the
  // thread may take a while to start).
  for (int i = 0, queued = 0; i < 10000 && queued <= 7; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::ioctl(q.r, FIONREAD, &queued);
  }
  held.FinishBeforeEnd(std::chrono::milliseconds(50));  // returns although the writer holds on
  std::string got;
  while (got.size() < 7 + big) {
    std::string more = q.drain();
    if (more.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    got += more;
  }
  writer.join();
  EXPECT_EQ(got.substr(0, 7), "pending");
}

// Once the process is ending, what threads print is dropped whole: the end never cuts a line
// short, and what was written is never written again.
TEST(Stdio, FinishBeforeEndWritesOnceAndTakesNoMore) {
  Pipe p;
  OutputStream out(p.w, 1024);
  out.Write("one\n");
  std::thread late([&] { out.Write(std::string(4000, 'z') + "\n"); });  // written directly
  late.join();
  out.Write("two\n");
  out.FinishBeforeEnd(std::nullopt);
  EXPECT_TRUE(out.Write("three\n"));
  EXPECT_TRUE(out.Flush());
  out.FinishBeforeEnd(std::chrono::milliseconds(50));
  EXPECT_EQ(p.drain(), "one\n" + std::string(4000, 'z') + "\ntwo\n");
}

TEST(Stdio, ConcurrentWritesStayWhole) {
  Pipe p;
  OutputStream out(p.w, 64);
  std::string collected;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(p.r, buf, sizeof buf)) > 0) collected.append(buf, static_cast<size_t>(n));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&out, t] {
      std::string line = "task " + std::to_string(t) + std::string(40, 'x') + "\n";
      for (int i = 0; i < 200; ++i) out.Write(line);
    });
  }
  for (auto& w : writers) w.join();
  out.Flush();
  p.closeWrite();
  reader.join();
  std::istringstream lines(collected);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.size(), 46u) << line;
  }
  EXPECT_EQ(count, 800);
}

TEST(Stdio, ReadLinesKeepNewlinesAndReportEof) {
  Pipe p;
  p.put("one\ntwo\n\npartial");
  p.closeWrite();
  InputStream in(p.r, "/dev/stdin");
  const char* want[] = {"one\n", "two\n", "\n"};
  for (const char* w : want) {
    ReadLineResult r = in.ReadLine();
    EXPECT_EQ(r.line, w);
    EXPECT_EQ(r.status, ReadStatus::kOk);
  }
  ReadLineResult last = in.ReadLine();
  EXPECT_EQ(last.line, "partial");
  EXPECT_EQ(last.status, ReadStatus::kEof);
  EXPECT_EQ(last.error, "EOF");
  ReadLineResult after = in.ReadLine();
  EXPECT_EQ(after.line, "");
  EXPECT_EQ(after.status, ReadStatus::kEof);
}

TEST(Stdio, MixedReadersShareReadAhead) {
  Pipe p;
  p.put("h\xC3\xA9\xFFx\nrest of\ninput");
  p.closeWrite();
  InputStream in(p.r, "/dev/stdin");
  EXPECT_EQ(in.ReadByte().byte, 'h');
  ReadRuneResult e = in.ReadRune();
  EXPECT_EQ(e.rune, U'\u00E9');
  EXPECT_EQ(e.size, 2);
  ReadRuneResult bad = in.ReadRune();
  EXPECT_EQ(bad.rune, 0xFFFDu);
  EXPECT_EQ(bad.size, 1);
  EXPECT_EQ(in.ReadLine().line, "x\n");
  ReadAllResult all = in.ReadAll();
  EXPECT_EQ(all.data, "rest of\ninput");
  EXPECT_EQ(all.status, ReadStatus::kOk);
  ReadByteResult end = in.ReadByte();
  EXPECT_EQ(end.status, ReadStatus::kEof);
  EXPECT_EQ(end.error, "EOF");
  ReadRuneResult endRune = in.ReadRune();
  EXPECT_EQ(endRune.status, ReadStatus::kEof);
}

TEST(Stdio, ReadRuneWaitsForTheRestOfAnEncoding) {
  Pipe p;
  InputStream in(p.r, "/dev/stdin");
  std::thread writer([&] {
    p.put("\xE2");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.put("\x82\xAC!");
    p.closeWrite();
  });
  ReadRuneResult r = in.ReadRune();
  writer.join();
  EXPECT_EQ(r.rune, U'\u20AC');
  EXPECT_EQ(r.size, 3);
  EXPECT_EQ(in.ReadRune().rune, U'!');
}

TEST(Stdio, ReadRuneOnTruncatedEncodingAtEnd) {
  Pipe p;
  p.put("\xE2\x82");
  p.closeWrite();
  InputStream in(p.r, "/dev/stdin");
  for (int i = 0; i < 2; ++i) {
    ReadRuneResult r = in.ReadRune();
    EXPECT_EQ(r.rune, 0xFFFDu);
    EXPECT_EQ(r.size, 1);
    EXPECT_EQ(r.status, ReadStatus::kOk);
  }
  EXPECT_EQ(in.ReadRune().status, ReadStatus::kEof);
}

TEST(Stdio, ReadingFlushesPendingOutput) {
  Pipe outPipe, inPipe;
  OutputStream out(outPipe.w, 1024);
  InputStream in(inPipe.r, "/dev/stdin", &out);
  out.Write("Name? ");
  inPipe.put("Ann\n");
  EXPECT_EQ(in.ReadLine().line, "Ann\n");
  EXPECT_EQ(outPipe.drain(), "Name? ");
}

TEST(Stdio, ReadErrorText) {
  Pipe p;
  InputStream in(p.w, "/dev/stdin");  // the write end cannot be read
  ReadLineResult r = in.ReadLine();
  EXPECT_EQ(r.status, ReadStatus::kError);
  EXPECT_EQ(r.error, "read /dev/stdin: bad file descriptor");
}

// The process-wide streams in a child process whose stdout and stderr share one pipe: the
// interleaving follows the call order and Exit flushes before ending.
TEST(Stdio, ProcessStreamsFlushOnStderrAndExit) {
  Pipe p;
  // What the test framework has printed may still wait in the C library's buffers; flushed
  // now, a child ending through a runtime that flushes them on _exit cannot print it again.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(p.w, STDOUT_FILENO);
    ::dup2(p.w, STDERR_FILENO);
    Out().Write("out1 ");
    Err().Write("err1 ");
    Out().Write("out2");
    Exit(7);
  }
  p.closeWrite();
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(p.r, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(got, "out1 err1 out2");
}

// A terminating signal that has not yet reached the thread it was given to (here: blocked in the
// only thread) still decides how the process ends: a script that ends meanwhile, or that writes
// to a reader the same signal took away, ends by the signal, not with its own status.
TEST(Stdio, ExitWithATerminatingSignalWaitingEndsByIt) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FlushOnTerminatingSignals();
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
    ::kill(::getpid(), SIGTERM);
    Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
}  // namespace morvith::base
