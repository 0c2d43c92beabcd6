/*
 * Starts child processes, waits for them and collects their output. Run ties the steps together:
 * MakePipe for each captured stream, Spawn, which finds the program through LookPath, then a poll
 * loop that reads until both pipes end, and last WaitFor, whose ExitState becomes a code and a
 * text. Descriptors pass between these steps as plain ints with -1 for none, so each error path
 * has to close what was opened before it. WaitFor comes after the draining, since a child stuck on
 * a full pipe would never exit.
 */
#include "stdlib/modules/os/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/os_error.h"
#include "base/stdio.h"
#include "stdlib/modules/os/environment.h"
#include "value/gc.h"

namespace morvith::stdlib::modules::os {
namespace {

bool isExecutable(const std::string& path) {
  struct stat st {};
  if (!base::NoNulByte(path) || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return false;
  }
  return ::access(path.c_str(), X_OK) == 0;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A descriptor below 3 would be one of the child's own standard streams: move it up.
std::expected<int, int> aboveStandard(int fd) {
  // Spawn's dup2 steps fill 0, 1 and 2 in turn, so a pipe end numbered 1 could be overwritten
  // before it is used. The old number is closed even when the move fails, which leaves the caller
  // nothing to clean up.
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (moved < 0) return std::unexpected(err);
  return moved;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  // Marking it -1 makes a second call harmless; Run relies on this when it closes everything at
  // the end.
  fd = -1;
}

// The texts the platform's shells use for the signals that end programs.
std::string signalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    case SIGXCPU:
      return "CPU time limit exceeded";
    case SIGXFSZ:
      return "file size limit exceeded";
    default:
      return "signal " + std::to_string(sig);
  }
}

}  // namespace

std::expected<std::string, std::string> LookPath(std::string_view program) {
  if (program.find('/') != std::string_view::npos) return std::string(program);
  std::string notFound = "exec: " + quoted(program) + ": executable file not found in $PATH";
  if (program.empty()) return std::unexpected(notFound);
  std::string path = GetEnv("PATH");
  size_t start = 0;
  for (;;) {
    // An empty element means the current directory: "/bin::/usr/bin" tries /bin/x, ./x and
    // /usr/bin/x in that order. An unset or empty PATH is one empty element, so only ./x is tried.
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(program);
    if (isExecutable(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::unexpected(notFound);
}

std::expected<pid_t, std::string> Spawn(const CommandSpec& spec, const ChildStreams& streams) {
  auto path = LookPath(spec.program);
  if (!path) return std::unexpected(path.error());
  // The program, its arguments, the environment and the directory all reach the system as C
  // strings: one holding a NUL byte would run something else than asked.
  bool clean = base::NoNulByte(*path) && base::NoNulByte(spec.dir);
  for (const std::string& a : spec.args) clean = clean && base::NoNulByte(a);
  if (spec.env)
    for (const std::string& e : *spec.env) clean = clean && base::NoNulByte(e);
  if (!clean) return std::unexpected(base::PathError("fork/exec", *path, EINVAL));
  if (!spec.dir.empty()) {
    // posix_spawn reports a bad directory as a failure of the program itself: check it first.
    struct stat st {};
    if (::stat(spec.dir.c_str(), &st) != 0) {
      return std::unexpected(base::PathError("chdir", spec.dir, errno));
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(base::PathError("chdir", spec.dir, ENOTDIR));
  }

  // Copies, because posix_spawn wants writable char pointers. envp points into these strings, so
  // the vector must not change until the spawn has returned.
  std::vector<std::string> env = spec.env ? *spec.env : Environ();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child sees the name as the caller wrote it, while the file that runs is the resolved path.
  std::string argv0 = spec.program;
  std::vector<std::string> args = spec.args;
  std::vector<char*> argv;
  // Two extra places: the program name in front and the closing null pointer.
  argv.reserve(args.size() + 2);
  argv.push_back(argv0.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int fds[3] = {streams.in, streams.out, streams.err};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // We ignore SIGPIPE; a child must get the usual default, or `yes | head` would never end.
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An empty mask unblocks every signal in the child, which would otherwise inherit whatever the
  // calling thread has blocked.
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  // Without these flags the two signal sets stored above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  base::BeforeChildProcess();
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, so the reason is taken from rc.
  if (rc != 0) return std::unexpected(base::PathError("fork/exec", *path, rc));
  return pid;
}

// Success reaps the child, after which the system may reuse the pid: wait once per child. A signal
// that interrupts the wait only restarts it.
std::expected<ExitState, std::string> WaitFor(pid_t pid) {
  int status = 0;
  value::ParkedScope parked;
  base::BeforeBlocking();
  for (;;) {
    if (::waitpid(pid, &status, 0) >= 0) break;
    if (errno != EINTR) return std::unexpected(base::SyscallError("wait", errno));
  }
  ExitState s;
  if (WIFSIGNALED(status)) {
    s.signaled = true;
    s.status = WTERMSIG(status);
    s.coreDumped = WCOREDUMP(status);
  } else {
    // With no options given, waitpid reports only children that have ended, so a status without a
    // signal is an ordinary exit.
    s.status = WEXITSTATUS(status);
  }
  return s;
}

int64_t ExitCode(const ExitState& state) {
  // SIGKILL is 9 and gives 137, the same as a plain exit with 137; only ExitText tells the two
  // apart.
  return state.signaled ? 128 + state.status : state.status;
}

std::string ExitText(const ExitState& state) {
  if (state.signaled) {
    std::string s = "signal: " + signalName(state.status);
    if (state.coreDumped) s += " (core dumped)";
    return s;
  }
  // The empty text is what makes RunResult::ok() true.
  if (state.status == 0) return "";
  return "exit status " + std::to_string(state.status);
}

std::expected<Pipe, std::string> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(base::SyscallError("pipe", errno));
  auto r = aboveStandard(fds[0]);
  // aboveStandard has already closed its own descriptor on failure, so only the other end is left
  // to close.
  if (!r) {
    ::close(fds[1]);
    return std::unexpected(base::SyscallError("pipe", r.error()));
  }
  auto w = aboveStandard(fds[1]);
  if (!w) {
    ::close(*r);
    return std::unexpected(base::SyscallError("pipe", w.error()));
  }
  return Pipe{*r, *w};
}

RunResult Run(const CommandSpec& spec, Capture out, Capture err) {
  RunResult result;
  Pipe pipes[2];
  const bool capture[2] = {out == Capture::kCapture, err == Capture::kCapture};
  auto closeAll = [&] {
    for (Pipe& p : pipes) {
      closeFd(p.read);
      closeFd(p.write);
    }
  };
  for (int i = 0; i < 2; ++i) {
    if (!capture[i]) continue;
    auto p = MakePipe();
    if (!p) {
      closeAll();
      result.error = p.error();
      return result;
    }
    pipes[i] = *p;
  }
  // Standard input is -1, and so is the write end of a stream not captured: Spawn opens the null
  // device for these.
  auto pid = Spawn(spec, ChildStreams{-1, pipes[0].write, pipes[1].write});
  // Our copies of the child's ends must go, or the end of its output would never be seen.
  closeFd(pipes[0].write);
  closeFd(pipes[1].write);
  if (!pid) {
    closeAll();
    result.error = pid.error();
    return result;
  }
  result.started = true;

  // Drain both streams together: a child blocked on a full stderr pipe while we wait on its
  // stdout would never finish.
  std::string* sinks[2] = {&result.out, &result.err};
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    pollfd fds[2];
    int n = 0;
    int which[2];
    // Streams still open are packed to the front, and which[] maps back: once stdout has ended,
    // fds[0] is stderr and which[0] is 1.
    for (int i = 0; i < 2; ++i) {
      if (pipes[i].read < 0) continue;
      fds[n] = pollfd{pipes[i].read, POLLIN, 0};
      which[n++] = i;
    }
    if (n == 0) break;
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and skipping it
      // would make this loop spin.
      if (fds[k].revents == 0) continue;
      int i = which[k];
      ssize_t got = ::read(pipes[i].read, chunk.data(), chunk.size());
      if (got > 0) {
        sinks[i]->append(chunk.data(), static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // End of output or a real error retires the stream. The end comes when the last writer
        // closes, so a grandchild that inherited the pipe keeps the loop going after the child has
        // exited.
        closeFd(pipes[i].read);
      }
    }
  }
  // After a failed poll the read ends may still be open; closing them makes a child's further
  // writes fail instead of blocking while we wait for it.
  closeAll();

  auto state = WaitFor(*pid);
  if (!state) {
    result.error = state.error();
    return result;
  }
  result.code = ExitCode(*state);
  result.error = ExitText(*state);
  return result;
}

}  // namespace morvith::stdlib::modules::os
