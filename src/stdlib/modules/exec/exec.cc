// The exec module table and its synchronous runs: a command runs to its end with standard
// input from the null device, and its output streams are captured or discarded.
#include "stdlib/modules/exec/exec.h"

#include "stdlib/library.h"
#include "stdlib/modules/exec/process.h"
#include "stdlib/modules/os/child_process.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::exec {
namespace {

using os::Capture;
using os::CommandSpec;
using os::RunResult;
using value::MakeString;
using value::NullValue;

// What a builtin hands back from a run: the captured texts, the exit code and the outcome.
enum class Shape { kFull, kCode, kStdout };

// What sets one builtin apart from another on the shared path: fn names it in argument errors,
// shape picks the captured streams and the result layout, and shell changes only the wording of a
// failure. fn is a view, so it must point at text that outlives the call, as the literals used
// here do.
struct Form {
  std::string_view fn;
  Shape shape;
  bool shell;
};

std::string failure(const Form& form, const RunResult& r) {
  return std::string(form.shell ? "failed to run shell command: " : "failed to run command: ") +
         r.error;
}

// Shared end of the command, shell and options builtins. The shape decides what is captured before
// the process starts: kFull keeps both streams, kStdout keeps only standard output, and kCode
// keeps neither.
Value run(const Form& form, const CommandSpec& spec) {
  Capture out = form.shape == Shape::kCode ? Capture::kNull : Capture::kCapture;
  Capture err = form.shape == Shape::kFull ? Capture::kCapture : Capture::kNull;
  RunResult r = os::Run(spec, out, err);
  Value code = Value::Integer(r.code);
  switch (form.shape) {
    case Shape::kFull: {
      // The full form has four slots whether or not the run succeeded, so a failed command still
      // hands back its output and exit code beside the error.
      Value error = r.ok() ? NullValue : value::MakeErrorValue(failure(form, r));
      return Value(value::Tuple::Make({MakeString(r.out), MakeString(r.err), code, error}));
    }
    case Shape::kCode:
      if (r.ok()) return Ok(code);
      // The tuple is built by hand because the code must survive the failure: a shell command of
      // "exit 3" gives 3 together with the error.
      return Value(value::Tuple::Make({code, value::MakeErrorValue(failure(form, r))}));
    case Shape::kStdout:
      if (r.ok()) return Ok(MakeString(r.out));
      // Here a failure passes on only the message; text captured before it is not returned.
      return Fail(failure(form, r));
  }
  // Not reached for the three enumerators, since each case above returns.
  return NullValue;
}

// Counts the value slots that come before the error: output, error output and code for the full
// form, a single value for the others. A new shape with a different layout must be added here as
// well as in run().
size_t slotsOf(Shape shape) { return shape == Shape::kFull ? 3 : 1; }

// Run, RunCode and RunStdout: the command and any number of argument strings.
Value runCommand(Args args, const Form& form) {
  // Worked out before any check, so that misuse is reported in the same layout as a finished run
  // and scripts can unpack both alike.
  size_t slots = slotsOf(form.shape);
  if (args.empty()) return Fail(RequiresAtLeastOne(form.fn, "command"), slots);
  const auto* cmd = args[0].as<value::String>();
  if (!cmd) return Fail(PositionMustBe(1, form.fn, "string"), slots);
  CommandSpec spec;
  spec.program = std::string(cmd->view());
  // The emptiness check above makes subspan(1) valid; with a command alone it is empty and the
  // program gets no arguments.
  for (const Value& a : args.subspan(1)) {
    const auto* s = a.as<value::String>();
    if (!s) return Fail("all arguments to " + std::string(form.fn) + " must be strings", slots);
    spec.args.emplace_back(s->view());
  }
  return run(form, spec);
}

// Shell, ShellCode and ShellStdout: one command text for /bin/sh.
Value runShell(Args args, const Form& form, std::string_view params) {
  size_t slots = slotsOf(form.shape);
  if (args.size() != 1) return Fail(Requires(form.fn, 1, params), slots);
  const auto* text = args[0].as<value::String>();
  if (!text) return Fail(ArgumentMustBe(form.fn, "string"), slots);
  // The whole text travels as one argument after -c, so splitting, quoting and pipes are left to
  // the shell: "ls | wc -l" arrives as a single string. The nullopt environment and empty
  // directory leave both as they are in this process.
  return run(form, CommandSpec{"/bin/sh", {"-c", std::string(text->view())}, std::nullopt, ""});
}

// The strings of an array argument, or nothing when an element is not a String.
std::optional<std::vector<std::string>> stringsOf(const value::Array& array) {
  value::ElementsView elements(array);
  // The texts are copied out, so the result does not depend on the array afterwards. An empty
  // array gives an empty vector, which callers must tell apart from nullopt, the sign of a wrong
  // element type.
  std::vector<std::string> out;
  for (const Value& v : elements) {
    const auto* s = v.as<value::String>();
    if (!s) return std::nullopt;
    out.emplace_back(s->view());
  }
  return out;
}

// Takes exactly four arguments and checks them from left to right, so the first wrong one is the
// one reported. Each failure passes 3 slots to match the full shape, which reshape() also depends
// on.
Value RunWithOptions(Args args) {
  constexpr std::string_view fn = "exec.RunWithOptions";
  if (args.size() != 4) return Fail(Requires(fn, 4, "command, args, env, cwd"), 3);
  const auto* cmd = args[0].as<value::String>();
  if (!cmd) return Fail(PositionMustBe(1, fn, "string"), 3);
  const auto* argList = args[1].as<value::Array>();
  if (!argList) return Fail(PositionMustBe(2, fn, "array"), 3);
  auto argStrings = stringsOf(*argList);
  if (!argStrings) return Fail("all elements of args array must be strings", 3);
  const auto* envList = args[2].as<value::Array>();
  if (!envList) return Fail(PositionMustBe(3, fn, "array"), 3);
  auto envStrings = stringsOf(*envList);
  if (!envStrings) return Fail("all elements of env array must be strings", 3);
  const auto* cwd = args[3].as<value::String>();
  if (!cwd) return Fail(PositionMustBe(4, fn, "string"), 3);
  // The environment starts as nullopt and is filled in below only when the script gave entries.
  CommandSpec spec{std::string(cmd->view()), std::move(*argStrings), std::nullopt,
                   std::string(cwd->view())};
  // An empty list keeps our environment; otherwise it is the child's whole environment.
  if (!envStrings->empty()) spec.env = std::move(*envStrings);
  return run(Form{fn, Shape::kFull, false}, spec);
}

// RunWithOptionsCode and RunWithOptionsStdout reshape the four-element result.
Value reshape(Args args, size_t slot, std::string_view missing) {
  // Runs the full form first, so both streams are captured even though only one slot is kept.
  Value full = RunWithOptions(args);
  // The dereference and the reads of t[slot] and t[3] need a four-slot tuple on every path out of
  // RunWithOptions, misuse included. Changing a slot count there would break this.
  const auto& t = *full.as<value::Tuple>();
  const Value& picked = t[slot];
  // Slot 2 is the exit code and must be an integer; the other slot in use, 0, is standard output
  // and must be a string.
  if (slot == 2 ? !picked.isInteger() : !picked.isString()) return Fail(std::string(missing));
  // The error goes along unchanged, so a run that exits with 3 gives 3 and its error, just as the
  // kCode shape does.
  return Value(value::Tuple::Make({picked, t[3]}));
}

// The builtins from here on only bind a name, shape and shell flag to one of the shared paths
// above.
Value Run(Args args) { return runCommand(args, Form{"exec.Run", Shape::kFull, false}); }
Value RunCode(Args args) { return runCommand(args, Form{"exec.RunCode", Shape::kCode, false}); }
Value RunStdout(Args args) {
  return runCommand(args, Form{"exec.RunStdout", Shape::kStdout, false});
}
Value Shell(Args args) {
  return runShell(args, Form{"exec.Shell", Shape::kFull, true}, "command string");
}
Value ShellCode(Args args) {
  return runShell(args, Form{"exec.ShellCode", Shape::kCode, true}, "command");
}
Value ShellStdout(Args args) {
  return runShell(args, Form{"exec.ShellStdout", Shape::kStdout, true}, "command");
}
// The slot numbers here and below index the tuple that run() makes for kFull: output 0, error
// output 1, code 2, error 3. Reordering that tuple means changing them too.
Value RunWithOptionsCode(Args args) {
  return reshape(args, 2, "exec.RunWithOptionsCode: missing exit code");
}
Value RunWithOptionsStdout(Args args) {
  return reshape(args, 0, "exec.RunWithOptionsStdout: missing stdout");
}

}  // namespace

// Joins two sources into one module: the table of synchronous runs written out below, and the
// functions supplied by ProcessFunctions().
value::Ref<value::Module> Module() {
  std::vector<FunctionDef> process = ProcessFunctions();
  constexpr std::string_view kFullReturns = "(stdout string, stderr string, code int, error)";
  // Adds the same notes on input and exit codes to each entry that uses it. RunWithOptions calls
  // Help directly, because it documents its parameters instead.
  auto h = [](std::string_view name, std::string_view summary, std::string syntax) {
    return Help(name, summary)
        .Syntax(syntax)
        .Section("Notes", {"- standard input is empty; nothing is trimmed from the output",
                           "- a non-zero exit status is an error; the exit code is 1 when the "
                           "command could not be started"})
        .str();
  };
  auto m = MakeModule(
      "exec",
      {
          {"Run",
           h("Run", "runs a command with arguments, without a shell, and captures its output.",
             "exec.Run(command string, args ...string) " + std::string(kFullReturns)),
           Run},
          {"Shell",
           h("Shell", "runs a command line through /bin/sh -c and captures its output.",
             "exec.Shell(command string) " + std::string(kFullReturns)),
           Shell},
          {"RunWithOptions",
           Help("RunWithOptions", "runs a command with arguments, environment and directory.")
               .Syntax("exec.RunWithOptions(command string, args array, env array, cwd string) " +
                       std::string(kFullReturns))
               .Section("Parameters",
                        {"env array - KEY=value strings that replace the environment; [] keeps it",
                         "cwd string - the working directory; \"\" keeps the current one"}),
           RunWithOptions},
          {"RunCode",
           h("RunCode", "runs a command and returns its exit code; output is discarded.",
             "exec.RunCode(command string, args ...string) (int, error)"),
           RunCode},
          {"ShellCode",
           h("ShellCode", "runs a command line through /bin/sh -c and returns its exit code.",
             "exec.ShellCode(command string) (int, error)"),
           ShellCode},
          {"RunStdout",
           h("RunStdout", "runs a command and returns its standard output.",
             "exec.RunStdout(command string, args ...string) (string, error)"),
           RunStdout},
          {"ShellStdout",
           h("ShellStdout",
             "runs a command line through /bin/sh -c and returns its standard output.",
             "exec.ShellStdout(command string) (string, error)"),
           ShellStdout},
          {"RunWithOptionsCode",
           h("RunWithOptionsCode", "as RunWithOptions, returning the exit code.",
             "exec.RunWithOptionsCode(command string, args array, env array, cwd string) (int, "
             "error)"),
           RunWithOptionsCode},
          {"RunWithOptionsStdout",
           h("RunWithOptionsStdout", "as RunWithOptions, returning the standard output.",
             "exec.RunWithOptionsStdout(command string, args array, env array, cwd string) "
             "(string, error)"),
           RunWithOptionsStdout},
      });
  // Doc and function are moved out of each definition, so the process list must not be used after
  // this loop.
  for (FunctionDef& d : process) m->Add(std::string(d.name), std::move(d.doc), std::move(d.fn));
  return m;
}

}  // namespace morvith::stdlib::modules::exec
