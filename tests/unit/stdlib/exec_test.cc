/*
 * Checks the exec module, which runs commands in two ways. The Run and Shell families start a
 * command, wait for it and return its output, exit code and error in one tuple. Command instead
 * returns a map that stands for a process, and Start, Write, CloseStdin, the Read functions, Wait
 * and Kill then act on it through its id. The usual order is Command, Start, Write, CloseStdin,
 * read, Wait, and the process tests show what a step outside that order returns. The tests run
 * real programs such as sh, cat and sleep.
 */
#include "stdlib/modules/exec/exec.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/stdio.h"
#include "module_test_support.h"

namespace morvith::stdlib::modules::exec {
namespace {

using namespace test_support;

Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Returns a copy, because the tuple is mostly a temporary that is gone at the end of the
// statement.
Value First(const Value& tuple) { return (*tuple.as<value::Tuple>())[0]; }

TEST(ExecModuleTest, Misuse) {
  // Misuse keeps the shape of the function's normal result: Run, Shell and RunWithOptions give
  // four slots (stdout, stderr, code, error), the Code and Stdout variants two. A script can
  // therefore unpack the tuple the same way whether or not the call was well formed.
  std::vector<Row> rows = {
      {"Run", {}, "(None, None, None, !exec.Run requires at least one argument (command))"},
      {"Run", {I(1)}, "(None, None, None, !first argument to exec.Run must be string)"},
      {"Run", {S("echo"), I(5)}, "(None, None, None, !all arguments to exec.Run must be strings)"},
      {"RunCode", {S("echo"), I(5)}, "(None, !all arguments to exec.RunCode must be strings)"},
      {"RunStdout", {}, "(None, !exec.RunStdout requires at least one argument (command))"},
      {"Shell",
       {},
       "(None, None, None, !exec.Shell requires exactly one argument (command string))"},
      {"Shell", {I(1)}, "(None, None, None, !argument to exec.Shell must be string)"},
      {"ShellCode",
       {S("a"), S("b")},
       "(None, !exec.ShellCode requires exactly one argument (command))"},
      {"ShellStdout", {N}, "(None, !argument to exec.ShellStdout must be string)"},
      {"RunWithOptions",
       {S("x")},
       "(None, None, None, !exec.RunWithOptions requires exactly four arguments (command, args, "
       "env, "
       "cwd))"},
      {"RunWithOptions",
       {S("x"), S("a"), A({}), S("")},
       "(None, None, None, !second argument to exec.RunWithOptions must be array)"},
      // The elements of args are checked before the kind of env.
      {"RunWithOptions",
       {S("x"), A({I(1)}), S("env"), S("")},
       "(None, None, None, !all elements of args array must be strings)"},
      {"RunWithOptions",
       {S("x"), A({}), S("env"), S("")},
       "(None, None, None, !third argument to exec.RunWithOptions must be array)"},
      {"RunWithOptions",
       {S("x"), A({}), A({I(1)}), S("")},
       "(None, None, None, !all elements of env array must be strings)"},
      {"RunWithOptions",
       {S("x"), A({}), A({}), I(0)},
       "(None, None, None, !fourth argument to exec.RunWithOptions must be string)"},
      {"RunWithOptionsCode", {S("x")}, "(None, !exec.RunWithOptionsCode: missing exit code)"},
      {"RunWithOptionsStdout", {S("x")}, "(None, !exec.RunWithOptionsStdout: missing stdout)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(ExecModuleTest, Outcomes) {
  // One command that writes to both streams and fails with 3, so the rows show which parts each
  // function keeps.
  Value both = S("echo out; echo err >&2; exit 3");
  // RunStdout drops the output when the command fails, while RunWithOptionsStdout still returns
  // "kept\n". Run passes arguments on untouched, without a shell, so "a b" stays one argument and
  // $HOME is not replaced. A command that cannot be started gives code 1 and empty output. A
  // non-empty env replaces the whole environment, as the output of env shows. Death by a signal
  // gives 128 plus its number: SIGTERM is 15, hence 143.
  std::vector<Row> rows = {
      {"Run",
       {S("sh"), S("-c"), both},
       "(\"out\\n\", \"err\\n\", 3, !failed to run command: exit status 3)"},
      {"RunCode", {S("sh"), S("-c"), both}, "(3, !failed to run command: exit status 3)"},
      {"RunStdout", {S("sh"), S("-c"), both}, "(None, !failed to run command: exit status 3)"},
      {"Shell", {both}, "(\"out\\n\", \"err\\n\", 3, !failed to run shell command: exit status 3)"},
      {"ShellCode", {S("exit 0")}, "(0, None)"},
      {"ShellStdout", {S("printf '%s|' \"$0\"; echo err >&2")}, "(\"/bin/sh|\", None)"},
      {"Run",
       {S("printf"), S("[%s]"), S("a b"), S("\"q\""), S("$HOME")},
       "(\"[a b][\\\"q\\\"][$HOME]\", \"\", 0, None)"},
      {"Run",
       {S("no-such-program-here")},
       "(\"\", \"\", 1, !failed to run command: exec: \"no-such-program-here\": executable file "
       "not found in $PATH)"},
      {"RunCode",
       {S("no-such-program-here")},
       "(1, !failed to run command: exec: \"no-such-program-here\": executable file not found in "
       "$PATH)"},
      {"RunWithOptions",
       {S("/usr/bin/env"), A({}), A({S("A=1"), S("B=two words")}), S("")},
       "(\"A=1\\nB=two words\\n\", \"\", 0, None)"},
      {"RunWithOptions", {S("pwd"), A({}), A({}), S("/")}, "(\"/\\n\", \"\", 0, None)"},
      {"RunWithOptions",
       {S("pwd"), A({}), A({}), S("/no/such/dir")},
       "(\"\", \"\", 1, !failed to run command: chdir /no/such/dir: no such file or directory)"},
      {"RunWithOptionsCode",
       {S("sh"), A({S("-c"), S("exit 4")}), A({}), S("")},
       "(4, !failed to run command: exit status 4)"},
      {"RunWithOptionsStdout",
       {S("sh"), A({S("-c"), S("echo kept; exit 4")}), A({}), S("")},
       "(\"kept\\n\", !failed to run command: exit status 4)"},
      {"Shell",
       {S("kill -TERM $$")},
       "(\"\", \"\", 143, !failed to run shell command: signal: terminated)"},
  };
  ExpectRows(rows, Call, Show);
}

class ExecProcessTest : public ::testing::Test {
 protected:
  // Writing to a pipe that nobody reads raises SIGPIPE, which by default ends the whole test
  // process. With the signal ignored, the write returns an error that a test can check.
  static void SetUpTestSuite() { base::IgnoreSigpipe(); }
  // Only creates the process map; no program runs until Start is called with it.
  static Value Command(std::string_view program, std::vector<Value> args) {
    return First(Call("Command", {S(program), A(std::move(args))}));
  }
};

TEST_F(ExecProcessTest, ConversationWithCat) {
  Value p = Command("cat", {});
  std::string first = p.Inspect();
  EXPECT_TRUE(first.starts_with("{id: p-") && first.ends_with(", pid: 0, status: created}"))
      << first;
  Value q = Command("cat", {});
  // The first 7 characters are "{id: p-", and stoll stops at the comma after the number. The check
  // that ids follow one another holds as long as nothing else creates a process between the two
  // calls.
  int64_t n1 = std::stoll(first.substr(7)), n2 = std::stoll(q.Inspect().substr(7));
  EXPECT_EQ(n2, n1 + 1);

  // Before the start nothing may block: no child holds the other ends yet.
  EXPECT_EQ(Show(Call("Write", {p, S("x")})), "(None, !write error: process not started)");
  EXPECT_EQ(Show(Call("ReadStdout", {p})), "(None, !read stdout error: process not started)");
  EXPECT_EQ(Show(Call("ReadStderr", {p})), "(None, !read stderr error: process not started)");

  // Start returns the pid and also stores it in the map the caller already holds, where it
  // replaces the 0 from before.
  Value pid = First(Call("Start", {p}));
  ASSERT_TRUE(pid.isInteger());
  EXPECT_EQ(p.as<value::Map>()->FindString("pid")->asInteger(), pid.asInteger());
  EXPECT_EQ(Show(Call("Start", {p})), "(None, !failed to start: exec: already started)");
  // The result is the number of bytes written, line break included.
  EXPECT_EQ(Show(Call("Write", {p, S("hello\n")})), "(6, None)");
  EXPECT_EQ(Show(Call("Write", {p, S("again\n")})), "(6, None)");
  // cat ends only when its input ends. ReadStdout below reads until the output ends, so without
  // this close it would wait forever.
  EXPECT_EQ(Show(Call("CloseStdin", {p})), "(true, None)");
  EXPECT_EQ(Show(Call("CloseStdin", {p})), "(false, !close stdin error: file already closed)");
  EXPECT_EQ(Show(Call("Write", {p, S("late")})), "(None, !write error: file already closed)");
  EXPECT_EQ(Show(Call("ReadStdout", {p})), "(\"hello\\nagain\\n\", None)");
  // Reading again at the end gives an empty string and no error, as long as Wait has not been
  // called.
  EXPECT_EQ(Show(Call("ReadStdout", {p})), "(\"\", None)");
  EXPECT_EQ(Show(Call("ReadStderr", {p})), "(\"\", None)");
  EXPECT_EQ(Show(Call("Wait", {p})), "(0, None)");
  // The id part of the printed map has not changed since the start, so the position of ", pid" in
  // the old text also fits the new one. The stdin entry was added by CloseStdin.
  EXPECT_EQ(p.Inspect().substr(first.find(", pid")),
            ", pid: " + pid.Inspect() + ", status: exited, stdin: closed}");
  // Output has to be read before Wait: afterwards the pipes are closed and a read is an error. A
  // second Wait is refused as well, with 1 in place of the exit code.
  EXPECT_EQ(Show(Call("ReadStdout", {p})), "(None, !read stdout error: file already closed)");
  EXPECT_EQ(Show(Call("Wait", {p})), "(1, !wait error: exec: Wait was already called)");
  EXPECT_EQ(Show(Call("Kill", {p})), "(false, !kill error: os: process already finished)");
}

TEST_F(ExecProcessTest, LifecycleFailures) {
  // Command does not look for the program, so it succeeds here; the failure comes from Start,
  // which leaves the status at "created".
  Value missing = Command("no-such-program-here", {});
  EXPECT_TRUE(missing.isMap());
  EXPECT_EQ(Show(Call("Start", {missing})),
            "(None, !failed to start: exec: \"no-such-program-here\": executable file not found in "
            "$PATH)");
  EXPECT_EQ(missing.as<value::Map>()->FindString("status")->Inspect(), "created");
  EXPECT_EQ(Show(Call("Kill", {missing})), "(false, !process not started)");
  EXPECT_EQ(Show(Call("Wait", {missing})), "(1, !wait error: exec: not started)");
  // Wait sets the status to exited even though it failed and no child ever ran.
  EXPECT_EQ(missing.as<value::Map>()->FindString("status")->Inspect(), "exited");

  // Any map whose "id" names a registered process serves.
  auto byHand = value::MakeRef<value::Map>();
  byHand->SetString("id", *missing.as<value::Map>()->FindString("id"));
  EXPECT_EQ(Show(Call("Kill", {Value(byHand)})), "(false, !process not started)");
  // The kind of the data is checked before the state of the process: Write with I(1) complains
  // about the argument, although the process was never started. An id alone, like "p-1", is not
  // accepted in place of the map.
  std::vector<Row> rows = {
      {"Kill", {}, "(None, !exec.Kill requires exactly 1 argument(s))"},
      {"Start", {S("p-1")}, "(None, !argument to exec.Start must be a process map)"},
      {"Wait", {Value(value::MakeRef<value::Map>())}, "(None, !process map missing id)"},
      {"Write", {S("x")}, "(None, !exec.Write requires (proc map, data string))"},
      {"Write", {missing, I(1)}, "(None, !second argument to exec.Write must be string)"},
      {"Command",
       {S("x")},
       "(None, !exec.Command requires exactly two arguments (cmd string, args array))"},
      {"Command", {I(1), A({})}, "(None, !first argument to exec.Command must be string)"},
      {"Command", {S("x"), S("y")}, "(None, !second argument to exec.Command must be array)"},
      {"Command", {S("x"), A({I(1)})}, "(None, !args array must contain only strings)"},
  };
  ExpectRows(rows, Call, Show);
  auto unknown = value::MakeRef<value::Map>();
  // Ids count upwards, and these tests create far too few processes to reach this one.
  unknown->SetString("id", S("p-999999"));
  EXPECT_EQ(Show(Call("CloseStdin", {Value(unknown)})), "(None, !invalid process id)");
  // An id that is not a string is treated like a missing one.
  unknown->SetString("id", I(1));
  EXPECT_EQ(Show(Call("ReadStdout", {Value(unknown)})), "(None, !process map missing id)");
}

TEST_F(ExecProcessTest, KillThenWait) {
  // Thirty seconds is far longer than the test needs, so the child is still running when Kill
  // comes.
  Value p = Command("sleep", {S("30")});
  ASSERT_TRUE(First(Call("Start", {p})).isInteger());
  EXPECT_EQ(Show(Call("Kill", {p})), "(true, None)");
  EXPECT_EQ(p.as<value::Map>()->FindString("status")->Inspect(), "killed");
  // SIGKILL is 9, so the code is 128 + 9 = 137. Kill only sends the signal and sets the status;
  // Wait is still needed to collect the result.
  EXPECT_EQ(Show(Call("Wait", {p})), "(137, !wait error: signal: killed)");
}

TEST_F(ExecProcessTest, KillReachesAChildThatAnotherTaskWaitsFor) {
  // Called before the second thread exists, because from then on both threads use p.
  value::BeginConcurrentUse();
  Value p = Command("sleep", {S("30")});
  ASSERT_TRUE(First(Call("Start", {p})).isInteger());
  std::string waited;
  // The thread writes waited and the test reads it only after join, so the string needs no lock.
  std::thread waiter([&] { waited = Show(Call("Wait", {p})); });
  // The waiter may or may not have begun; the kill must get through either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // If Wait shut out other calls on the process while it waits, this Kill would be stuck until the
  // 30 seconds were over.
  EXPECT_EQ(Show(Call("Kill", {p})), "(true, None)");
  waiter.join();
  EXPECT_EQ(waited, "(137, !wait error: signal: killed)");
}

TEST_F(ExecProcessTest, WritingToAnEndedChildFails) {
  Value p = Command("true", {});
  ASSERT_TRUE(First(Call("Start", {p})).isInteger());
  // true prints nothing, so an empty result means that the read has met the end of the output.
  // This makes the test wait for the child to finish without a fixed pause.
  EXPECT_EQ(Show(Call("ReadStdout", {p})), "(\"\", None)");
  // The child is gone once its output has ended; the write fails instead of ending us.
  std::string big(1 << 20, 'x');
  // The text is 1 MiB, more than the 64 KiB a Linux pipe usually buffers, so the write cannot
  // succeed just by filling the buffer.
  EXPECT_EQ(Show(Call("Write", {p, S(big)})), "(None, !write error: write: broken pipe)");
  // The failed write does not spoil the process: its own exit code can still be collected.
  EXPECT_EQ(Show(Call("Wait", {p})), "(0, None)");
}

}  // namespace
}  // namespace morvith::stdlib::modules::exec
