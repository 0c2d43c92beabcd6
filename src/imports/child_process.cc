/*
 * Starts one program, optionally collects what it prints, and turns the way it ended into a value
 * or an error text. The inherited environment is merged with the caller's entries, file actions
 * set up the child's descriptors and directory, and posix_spawnp starts it. The parent then drains
 * the pipe to its end before it waits: waiting first would hang as soon as the child filled the
 * pipe and blocked on writing.
 */
#include "imports/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/os_error.h"
#include "base/stdio.h"

extern char** environ;

namespace morvith::imports {
namespace {

// Leaves out each inherited entry whose key the caller also gives, then appends the caller's
// entries, so an override never sits beside the value it replaces.
std::vector<std::string> MergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [key, value] : extra) {
      // The size test keeps entry[key.size()] in range, and the '=' test demands the whole name:
      // key "PATH" matches "PATH=/bin" but not "PATHS=/x", where index 4 holds 'S'.
      if (entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

// The result borrows the strings' own buffers, so `strings` must outlive it and stay unchanged.
// The closing null marks the end of the array, which carries no length.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawnp reports a missing program as ENOENT; say which one, as a shell user expects.
std::string StartError(const std::string& program, int err) {
  if (err == ENOENT && program.find('/') == std::string::npos) {
    return "exec: \"" + program + "\": executable file not found in $PATH";
  }
  return "fork/exec " + program + ": " + base::OsErrorText(err);
}

}  // namespace

std::expected<std::string, std::string> RunChild(const ChildRun& run) {
  if (run.argv.empty()) return std::unexpected("exec: no command");
  std::vector<std::string> args = run.argv;
  std::vector<std::string> env = MergedEnvironment(run.environment);
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(env);

  int out[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the started program; the duplicate made on
  // descriptor 1 does not inherit the flag and stays open.
  if (run.captureStdout && ::pipe2(out, O_CLOEXEC) != 0) {
    return std::unexpected(base::SyscallError("pipe", errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (run.captureStdout) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!run.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, run.workingDirectory.c_str());
  }
  // We ignore SIGPIPE; the tool gets the default back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An ignored signal stays ignored across exec, so it has to be reset explicitly. The set takes
  // effect only with the flag given on the next line.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  base::BeforeChildProcess();
  pid_t pid = -1;
  int err = ::posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While the parent holds a write end, the read loop below would never see the end of the data.
  if (run.captureStdout) ::close(out[1]);
  if (err != 0) {
    if (run.captureStdout) ::close(out[0]);
    return std::unexpected(StartError(run.argv[0], err));
  }

  std::string captured;
  if (run.captureStdout) {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0) {
        captured.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(out[0]);
  }
  int status = 0;
  // A signal arriving during the wait is no failure of the child, so EINTR just waits again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(base::SyscallError("wait", errno));
  }
  if (WIFEXITED(status)) {
    // Without capture a successful run yields an empty string.
    if (WEXITSTATUS(status) == 0) return captured;
    return std::unexpected("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string name = ::strsignal(WTERMSIG(status));
    // Matches the lower-case style of the other messages: "Killed" becomes "signal: killed".
    if (!name.empty())
      name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return std::unexpected("signal: " + name);
  }
  return std::unexpected("exit status unknown");
}

}  // namespace morvith::imports
