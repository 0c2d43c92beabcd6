// Child processes for the os and exec modules: finding a program on the search path, starting
// it with posix_spawn (safe in a threaded process), waiting for it, and the synchronous run that
// drains both captured streams at once so a chatty child never stalls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvith::stdlib::modules::os {

struct CommandSpec {
  std::string program;            // a bare name is looked up on PATH when the child starts
  std::vector<std::string> args;  // the arguments after the program name
  // The child's whole environment ("KEY=value" texts); nullopt gives it ours.
  std::optional<std::vector<std::string>> env;
  std::string dir;  // the child's working directory; "" keeps ours
};

// A program name with a slash is used as given; a bare name is looked up on PATH. Errors read
//   exec: "name": executable file not found in $PATH
std::expected<std::string, std::string> LookPath(std::string_view program);

// The descriptors the child gets as standard input, output and error; -1 is the null device.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the child; the descriptors in `streams` stay open in the caller. Errors read
// "fork/exec <path>: <reason>", "chdir <dir>: <reason>" or the LookPath text.
std::expected<pid_t, std::string> Spawn(const CommandSpec& spec, const ChildStreams& streams);

// How a waited-for child ended.
struct ExitState {
  bool signaled = false;
  int status = 0;  // exit status, or the signal number when signaled
  bool coreDumped = false;
};

// Waits for the child; the error text reads "wait: <reason>".
std::expected<ExitState, std::string> WaitFor(pid_t pid);
// 0 for success, the exit status, or 128 + the signal number.
int64_t ExitCode(const ExitState& state);
// "" for success, "exit status 3", "signal: killed", "signal: aborted (core dumped)".
std::string ExitText(const ExitState& state);

// A pipe whose two ends are close-on-exec and never one of the standard descriptors.
struct Pipe {
  int read = -1;
  int write = -1;
};
std::expected<Pipe, std::string> MakePipe();

enum class Capture { kNull, kCapture };

struct RunResult {
  bool started = false;
  std::string error;  // the start failure or the exit text; "" on success
  int64_t code = 1;   // 1 when the child never started
  std::string out;
  std::string err;
  bool ok() const { return error.empty(); }
};

// Runs the command to its end with standard input from the null device, capturing or
// discarding each output stream as asked. Standard output of this process is flushed first.
RunResult Run(const CommandSpec& spec, Capture out, Capture err);

}  // namespace morvith::stdlib::modules::os
