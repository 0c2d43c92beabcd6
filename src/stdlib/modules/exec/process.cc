// Child processes reached through pipes: Command prepares one (its pipes exist from then on),
// Start launches it, Write/CloseStdin feed it, ReadStdout/ReadStderr drain it, Wait and Kill end
// it. Registry entries live until the program ends; ids are "p-1", "p-2", ... and never reused.
#include "stdlib/modules/exec/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "base/os_error.h"
#include "base/stdio.h"
#include "stdlib/modules/os/child_process.h"
#include "stdlib/modules/os/file_system.h"
#include "value/gc.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::exec {
namespace {

using value::MakeString;
using value::NullValue;

constexpr std::string_view kNotStarted = "process not started";
constexpr std::string_view kClosed = "file already closed";

// One end of a pipe that this process keeps. The lock lets one task read or write while
// another closes the end, without the descriptor being pulled away mid-call.
struct PipeEnd {
  std::mutex mu;
  int fd = -1;

  void close() {
    std::lock_guard lock(mu);
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct ProcState {
  std::mutex mu;  // guards everything but the three pipe ends
  os::CommandSpec spec;
  pid_t pid = 0;
  bool started = false;
  bool waiting = false;  // a Wait has begun
  bool waited = false;   // the child has been reaped: its id may belong to another process
  // The child's ends, handed over when it starts and closed here right after.
  int childIn = -1, childOut = -1, childErr = -1;
  PipeEnd in, out, err;

  ~ProcState() {
    for (int fd : {childIn, childOut, childErr})
      if (fd >= 0) ::close(fd);
    in.close();
    out.close();
    err.close();
  }
};

struct Registry {
  std::mutex mu;
  int64_t counter = 0;
  std::map<std::string, std::shared_ptr<ProcState>, std::less<>> entries;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

std::string registerProcess(std::shared_ptr<ProcState> state) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::string id = "p-" + std::to_string(++r.counter);
  r.entries.emplace(id, std::move(state));
  return id;
}

std::shared_ptr<ProcState> procLookup(std::string_view id) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.entries.find(id);
  return it == r.entries.end() ? nullptr : it->second;
}

// The process named by the map in args[0], or the failure tuple in `fail`.
struct ProcArg {
  value::Map* map = nullptr;
  std::shared_ptr<ProcState> state;
  Value fail;
};

ProcArg procFromMap(const Value& arg, std::string_view fn) {
  ProcArg p;
  p.map = arg.as<value::Map>();
  if (!p.map) {
    p.fail = Fail("argument to " + std::string(fn) + " must be a process map");
    return p;
  }
  Value id = value::LookupString(*p.map, "id").value_or(NullValue);
  const auto* idText = id.as<value::String>();
  if (!idText) {
    p.fail = Fail("process map missing id");
    return p;
  }
  p.state = procLookup(idText->view());
  if (!p.state) p.fail = Fail("invalid process id");
  return p;
}

ProcArg getProcFromArg(Args args, std::string_view fn, size_t count) {
  if (args.size() != count) {
    ProcArg p;
    p.fail = Fail(std::string(fn) + " requires exactly " + std::to_string(count) + " argument(s)");
    return p;
  }
  return procFromMap(args[0], fn);
}

void put(value::Map& map, std::string_view key, Value v) {
  value::WriteAccess access(map);
  map.SetString(key, std::move(v));
}

Value Command(Args args) {
  if (args.size() != 2) {
    return Fail(Requires("exec.Command", 2, "cmd string, args array"));
  }
  const auto* cmd = args[0].as<value::String>();
  if (!cmd) return Fail(PositionMustBe(1, "exec.Command", "string"));
  const auto* list = args[1].as<value::Array>();
  if (!list) return Fail(PositionMustBe(2, "exec.Command", "array"));
  auto state = std::make_shared<ProcState>();
  state->spec.program = std::string(cmd->view());
  value::ElementsView elements(*list);
  for (const Value& v : elements) {
    const auto* s = v.as<value::String>();
    if (!s) return Fail("args array must contain only strings");
    state->spec.args.emplace_back(s->view());
  }
  static constexpr std::string_view kPipeErrors[] = {
      "stdin pipe error: ", "stdout pipe error: ", "stderr pipe error: "};
  os::Pipe pipes[3];
  for (int i = 0; i < 3; ++i) {
    auto p = os::MakePipe();
    if (!p) {
      for (int k = 0; k < i; ++k) {
        ::close(pipes[k].read);
        ::close(pipes[k].write);
      }
      return Fail(std::string(kPipeErrors[i]) + p.error());
    }
    pipes[i] = *p;
  }
  state->childIn = pipes[0].read;
  state->in.fd = pipes[0].write;
  state->childOut = pipes[1].write;
  state->out.fd = pipes[1].read;
  state->childErr = pipes[2].write;
  state->err.fd = pipes[2].read;
  std::string id = registerProcess(std::move(state));
  auto m = value::MakeRef<value::Map>();
  m->SetString("id", MakeString(id));
  m->SetString("pid", Value::Integer(0));
  m->SetString("status", MakeString("created"));
  return Ok(Value(std::move(m)));
}

Value Start(Args args) {
  ProcArg p = getProcFromArg(args, "exec.Start", 1);
  if (!p.state) return p.fail;
  ProcState& s = *p.state;
  pid_t pid;
  {
    std::lock_guard lock(s.mu);
    if (s.started) return Fail("failed to start: exec: already started");
    auto spawned = os::Spawn(s.spec, os::ChildStreams{s.childIn, s.childOut, s.childErr});
    if (!spawned) return Fail("failed to start: " + spawned.error());
    s.started = true;
    s.pid = pid = *spawned;
    // Only the child may hold these now; otherwise the end of its output would never come.
    for (int* fd : {&s.childIn, &s.childOut, &s.childErr}) {
      ::close(*fd);
      *fd = -1;
    }
  }
  put(*p.map, "pid", Value::Integer(pid));
  put(*p.map, "status", MakeString("running"));
  return Ok(Value::Integer(pid));
}

Value Wait(Args args) {
  ProcArg p = getProcFromArg(args, "exec.Wait", 1);
  if (!p.state) return p.fail;
  ProcState& s = *p.state;
  int64_t code = 1;
  std::string error;
  pid_t pid = 0;
  {
    std::lock_guard lock(s.mu);
    if (!s.started) {
      error = "exec: not started";
    } else if (s.waiting) {
      error = "exec: Wait was already called";
    } else {
      s.waiting = true;
      pid = s.pid;
    }
  }
  if (pid > 0) {
    // Wait for the end without reaping and without the lock, so Kill can still reach the child;
    // the reaping below happens under the lock, so Kill never signals a reused process id.
    siginfo_t info{};
    {
      value::ParkedScope parked;
      base::BeforeBlocking();
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
             errno == EINTR) {
      }
    }
    std::lock_guard lock(s.mu);
    s.waited = true;
    auto state = os::WaitFor(pid);
    if (!state) {
      error = state.error();
    } else {
      code = os::ExitCode(*state);
      error = os::ExitText(*state);
    }
  }
  if (s.started) {
    s.in.close();
    s.out.close();
    s.err.close();
  }
  put(*p.map, "status", MakeString("exited"));
  if (!error.empty()) {
    return Value(
        value::Tuple::Make({Value::Integer(code), value::MakeErrorValue("wait error: " + error)}));
  }
  return Ok(Value::Integer(code));
}

Value Kill(Args args) {
  ProcArg p = getProcFromArg(args, "exec.Kill", 1);
  if (!p.state) return p.fail;
  ProcState& s = *p.state;
  auto failed = [](std::string message) {
    return Value(
        value::Tuple::Make({value::FalseValue, value::MakeErrorValue(std::move(message))}));
  };
  {
    std::lock_guard lock(s.mu);
    if (!s.started) return failed(std::string(kNotStarted));
    // Once waited for, the id may already belong to another process.
    if (s.waited) return failed("kill error: os: process already finished");
    if (::kill(s.pid, SIGKILL) != 0) return failed("kill error: " + base::OsErrorText(errno));
  }
  put(*p.map, "status", MakeString("killed"));
  return Ok(value::TrueValue);
}

Value CloseStdin(Args args) {
  ProcArg p = getProcFromArg(args, "exec.CloseStdin", 1);
  if (!p.state) return p.fail;
  PipeEnd& in = p.state->in;
  {
    std::lock_guard lock(in.mu);
    if (in.fd < 0) {
      return Value(value::Tuple::Make(
          {value::FalseValue,
           value::MakeErrorValue("close stdin error: " + std::string(kClosed))}));
    }
    ::close(in.fd);
    in.fd = -1;
  }
  put(*p.map, "stdin", MakeString("closed"));
  return Ok(value::TrueValue);
}

bool started(ProcState& s) {
  std::lock_guard lock(s.mu);
  return s.started;
}

Value Write(Args args) {
  if (args.size() != 2) return Fail("exec.Write requires (proc map, data string)");
  ProcArg p = procFromMap(args[0], "exec.Write");
  if (!p.state) return p.fail;
  const auto* data = args[1].as<value::String>();
  if (!data) return Fail(PositionMustBe(2, "exec.Write", "string"));
  // Before the start no child holds the other end: a full pipe would block for ever.
  if (!started(*p.state)) return Fail("write error: " + std::string(kNotStarted));
  PipeEnd& in = p.state->in;
  std::lock_guard lock(in.mu);
  if (in.fd < 0) return Fail("write error: " + std::string(kClosed));
  if (int err = os::WriteAll(in.fd, data->view()); err != 0) {
    return Fail("write error: " + base::SyscallError("write", err));
  }
  return Ok(Value::Integer(static_cast<int64_t>(data->size())));
}

Value readAll(Args args, std::string_view fn, bool stdoutStream) {
  ProcArg p = getProcFromArg(args, fn, 1);
  if (!p.state) return p.fail;
  std::string prefix = stdoutStream ? "read stdout error: " : "read stderr error: ";
  // Before the start we hold the writing end ourselves: the end of the stream would never come.
  if (!started(*p.state)) return Fail(prefix + std::string(kNotStarted));
  PipeEnd& end = stdoutStream ? p.state->out : p.state->err;
  std::lock_guard lock(end.mu);
  if (end.fd < 0) return Fail(prefix + std::string(kClosed));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(end.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(prefix + base::SyscallError("read", errno));
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return Ok(MakeString(data));
}

Value ReadStdout(Args args) { return readAll(args, "exec.ReadStdout", true); }
Value ReadStderr(Args args) { return readAll(args, "exec.ReadStderr", false); }

}  // namespace

std::vector<FunctionDef> ProcessFunctions() {
  auto h = [](std::string_view name, std::string_view summary, std::string_view syntax) {
    return Help(name, summary).Syntax(syntax).str();
  };
  return {
      {"Command",
       Help("Command", "prepares a child process and returns its process map.")
           .Syntax("exec.Command(cmd string, args array) (map, error)")
           .Section("Returns", {"map - {\"id\": \"p-N\", \"pid\": 0, \"status\": \"created\"}",
                                kErrorReturnLine}),
       Command},
      {"Start",
       h("Start", "starts a prepared child and returns its process id.",
         "exec.Start(proc map) (int, error)"),
       Start},
      {"Wait",
       Help("Wait", "waits for a child to end and returns its exit code.")
           .Syntax("exec.Wait(proc map) (int, error)")
           .Section("Notes", {"- closes the pipes: read the output before waiting"}),
       Wait},
      {"Kill", h("Kill", "ends a started child at once.", "exec.Kill(proc map) (bool, error)"),
       Kill},
      {"CloseStdin",
       h("CloseStdin", "closes a child's standard input so it reads end of input.",
         "exec.CloseStdin(proc map) (bool, error)"),
       CloseStdin},
      {"Write",
       h("Write", "writes to a started child's standard input.",
         "exec.Write(proc map, data string) (int, error)"),
       Write},
      {"ReadStdout",
       h("ReadStdout", "reads a child's standard output to its end.",
         "exec.ReadStdout(proc map) (string, error)"),
       ReadStdout},
      {"ReadStderr",
       h("ReadStderr", "reads a child's standard error to its end.",
         "exec.ReadStderr(proc map) (string, error)"),
       ReadStderr},
  };
}

}  // namespace morvith::stdlib::modules::exec
