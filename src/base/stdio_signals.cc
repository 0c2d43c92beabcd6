// SIGINT, SIGTERM and SIGHUP: what the program printed reaches its file or pipe before the
// signal ends the process. Where a watcher thread waits, the handler only records the signal and
// wakes it; the watcher takes the output lock (the interrupted thread may hold it), flushes and
// ends the process by the same signal. The watcher is the first thread when the run goes on in a
// thread of its own and ends the process from there, or a thread of its own.
// Without a watcher (the run goes on in the first thread: no thread is started for a run that
// starts none), the handler does the watcher's work itself on the thread it interrupted, unless
// that thread holds or waits for an output lock: then the thread does it as soon as it lets the
// lock go, and an alarm ends the process if that takes as long as a watcher would wait.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/quiet_threads.h"
#include "base/stdio.h"

namespace morvith::base {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> pendingSignal{0};
int wakeFds[2] = {-1, -1};
pid_t ownPid = 0;
// The thread that watches with the signals unblocked (WatchTerminatingSignals), and so takes a
// signal sent to the process; 0 while there is none.
std::atomic<pid_t> takingWatcher{0};
// A watcher thread waits on wakeFds.
std::atomic<bool> watching{false};
// Output locks this thread holds or waits for (OutputLockScope), and whether a signal that came
// meanwhile left the ending of the process to it.
constinit thread_local int tOutputLocks = 0;
constinit thread_local bool tOwesExit = false;
// How long the end waits for output to get out, as ExitBySignal waits for each stream.
constexpr unsigned kGiveUpSeconds = 2;

void onGiveUp(int) { EndBySignal(pendingSignal.load()); }

// The thread that owes the ending may be stuck writing to a reader that stopped reading, as a
// watcher may wait for its lock: the process ends by the signal when a watcher would give up.
void giveUpLater() {
  struct sigaction action = {};
  action.sa_handler = onGiveUp;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(kGiveUpSeconds);
}

void onSignal(int sig) {
  int savedErrno = errno;
  // A child between fork and exec still runs our handlers; it must not wake our watcher.
  if (::getpid() != ownPid) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = savedErrno;
    return;
  }
  int none = 0;
  if (pendingSignal.compare_exchange_strong(none, sig)) {
    if (watching.load()) {
      char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeFds[1], &byte, 1);
    } else if (tOutputLocks > 0) {
      tOwesExit = true;
      giveUpLater();
    } else {
      // The output streams exist (FlushOnTerminatingSignals made them), no exit hook is set
      // (setting one starts a watcher), and the flush allocates nothing.
      ExitBySignal(sig);
    }
  } else {
    // Still flushing from the first one (a reader that stopped reading): end now.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  errno = savedErrno;
}

void watchHere() {
  // Waits in poll, which a signal always interrupts (a read is restarted): race detectors run a
  // handler that arrives during a call they do not count as blocking only when the call returns,
  // and the handler is what makes the pipe readable.
  struct pollfd ready = {wakeFds[0], POLLIN, 0};
  while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
  char byte;
  while (::read(wakeFds[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ExitBySignal(pendingSignal.load());
}

void watch() {
  // Touches no script value: it only flushes our output buffers and ends the process.
  AddQuietThread();
  watchHere();
}

}  // namespace

void FlushOnTerminatingSignals() {
  if (::pipe2(wakeFds, O_CLOEXEC) != 0) return;
  ownPid = ::getpid();
  // Made here, so that a handler never makes them (and allocates) in the thread it interrupted.
  Out();
  Err();
  struct sigaction action = {};
  action.sa_handler = onSignal;
  // Not held back while the handler runs: a handler that flushes may take seconds, and the same
  // signal again ends the process at once.
  action.sa_flags = SA_RESTART | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) {
    struct sigaction current = {};
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

void StartSignalWatcher() {
  if (wakeFds[0] < 0) return;
  // The watcher never runs the handler itself: it starts with every signal blocked.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  if (!watching.exchange(true)) std::thread(watch).detach();
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void WatchTerminatingSignals() {
  if (wakeFds[0] < 0) return;
  watching.store(true);
  takingWatcher.store(::gettid());
  // The signals stay unblocked here: idle in poll, this thread runs the handler at
  // once, where a busy thread that took the signal may run it late (race detectors hold a
  // signal back until the interrupted thread next enters the C library).
  watchHere();
}

OutputLockScope::OutputLockScope() noexcept { ++tOutputLocks; }

OutputLockScope::~OutputLockScope() {
  if (--tOutputLocks == 0 && tOwesExit) {
    tOwesExit = false;
    ExitBySignal(pendingSignal.load());
  }
}

void EndBySignal(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  // Not reached for a terminating signal; the status a shell would show for it.
  ::_exit(128 + sig);
}

namespace {

// Whether a thread of ours is on a core or waiting for one (not asleep).
bool threadRunning(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return false;
  // "pid (name) state ...": the name may hold anything, so the state follows its last ')'.
  const char* close = static_cast<const char*>(::memrchr(text, ')', static_cast<size_t>(n)));
  if (close == nullptr || close + 2 >= text + n) return false;
  return close[2] == 'R';
}

}  // namespace

int TerminatingSignalBeforeBrokenPipe() {
  int sig = TerminatingSignal();
  // The watcher that takes the signals sleeps in poll until one comes. Awake with none recorded,
  // it has taken one from the kernel and waits for a core to run the handler: a busy machine can
  // keep it waiting for milliseconds, while the signal's other effects (a reader gone, a child
  // killed) already reach this thread. Give it the time, so that a broken pipe the signal
  // caused does not end the process in its place.
  pid_t watcher = takingWatcher.load();
  if (sig != 0 || watcher == 0 || watcher == ::gettid()) return sig;
  const struct timespec step = {0, 1000000};
  for (int waited = 0; waited < 2000 && pendingSignal.load() == 0 && threadRunning(watcher);
       ++waited) {
    ::nanosleep(&step, nullptr);
  }
  return pendingSignal.load();
}

int TerminatingSignal() {
  if (int sig = pendingSignal.load()) return sig;
  // A signal sent to the process waits for the thread it was given to (the watcher), which a
  // busy machine may not run for a while; meanwhile this thread may see what the same signal did
  // elsewhere (a child it waits for killed with it, a reader gone). A signal still waiting is
  // taken here: unblocked, it runs the handler in this thread before the mask call returns;
  // blocked in this thread, it is found among the pending ones.
  sigset_t ours, old, waiting;
  sigemptyset(&ours);
  for (int sig : kSignals) sigaddset(&ours, sig);
  if (::pthread_sigmask(SIG_BLOCK, &ours, &old) != 0) return 0;
  int found = 0;
  if (::sigpending(&waiting) == 0) {
    for (int sig : kSignals) {
      if (sigismember(&waiting, sig) && sigismember(&old, sig)) {
        found = sig;
        break;
      }
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (int sig = pendingSignal.load()) return sig;
  return found;
}

}  // namespace morvith::base
