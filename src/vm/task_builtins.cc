// Task builtins and task-group methods. Waiting never spins and never starts threads: a single
// task is waited on through its completion signal, several through waiters registered on all
// of their signals at once.
#include "vm/task_builtins.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "value/concurrency.h"

namespace morvith::vm {

using value::Ref;
using value::Task;
using value::Value;

namespace {

Value Fail(std::string message) { return value::MakeError(std::move(message)); }

// Builds the (value, error) tuple of the timed builtins, and also the (index, result) tuple of
// awaitAny.
Value Pair(Value a, Value b) { return value::MakeTuple({std::move(a), std::move(b)}); }

// The failure form of the tuple: null in the first slot, the error in the second. The timed
// builtins report bad arguments this way too, so a script can always unpack two slots.
Value TupleError(std::string message) {
  return Pair(Value(), value::MakeErrorValue(std::move(message)));
}

// What awaiting a finished task yields: its result, an Error for a failed task, else null.
Value ResultOf(const Task& task) {
  if (task.Failed()) return value::MakeError(task.ErrorMessage());
  return task.Result();
}

// Limits only the upper end: 5 stays 5, while 2,000,000,000,000 becomes 1,000,000,000,000. A
// negative value would pass through, so both callers reject it first.
std::chrono::milliseconds Clamped(int64_t ms) {
  return std::chrono::milliseconds(std::min(ms, kMaxWaitMillis));
}

// Blocks the calling thread with no time limit until the task's signal is set. A bad argument and
// a failed task both come back as an Error value, not as a tuple.
Value Await(std::span<const Value> args) {
  if (args.size() != 1) {
    return Fail(fmt::format("await() takes exactly 1 argument ({} given)", args.size()));
  }
  Task* task = args[0].as<Task>();
  if (!task) return Fail(fmt::format("await() argument must be a task, got {}", args[0].Type()));
  // The wait has to come first, because ResultOf reads the outcome of a task that has finished.
  task->Done().Wait();
  return ResultOf(*task);
}

// Gives (result, null) when the task finishes in time and (null, error) on bad arguments or a
// timeout. A task that finishes in time but failed puts its Error in the first slot and leaves the
// second null, so the second slot speaks only about the wait.
Value AwaitWithTimeout(std::span<const Value> args) {
  if (args.size() != 2) {
    return TupleError(
        fmt::format("awaitWithTimeout() takes exactly 2 arguments ({} given)", args.size()));
  }
  Task* task = args[0].as<Task>();
  if (!task) {
    return TupleError(
        fmt::format("awaitWithTimeout() first argument must be a task, got {}", args[0].Type()));
  }
  if (!args[1].isInteger()) {
    return TupleError(
        fmt::format("awaitWithTimeout() second argument must be an integer (milliseconds), got {}",
                    args[1].Type()));
  }
  int64_t ms = args[1].asInteger();
  if (ms < 0) {
    return TupleError(fmt::format("awaitWithTimeout(): duration must be non-negative, got {}", ms));
  }
  // Running out of time ends only this wait: nothing here stops the task, and it can be awaited
  // again. The message shows the duration as requested, before clamping.
  if (!task->Done().WaitFor(Clamped(ms))) {
    return TupleError(fmt::format("timeout after {}ms", ms));
  }
  return Pair(ResultOf(*task), Value());
}

Value NewGroup(std::span<const Value> args) {
  if (!args.empty()) {
    return Fail(fmt::format("newGroup() takes exactly 0 arguments ({} given)", args.size()));
  }
  return Value(value::MakeRef<value::TaskGroup>());
}

Value NewCancelToken(std::span<const Value> args) {
  if (!args.empty()) {
    return Fail(fmt::format("newCancelToken() takes exactly 0 arguments ({} given)", args.size()));
  }
  return Value(value::MakeRef<value::CancelToken>());
}

Value Cancel(std::span<const Value> args) {
  if (args.size() != 1) {
    return Fail(fmt::format("cancel() takes exactly 1 argument ({} given)", args.size()));
  }
  auto* token = args[0].as<value::CancelToken>();
  if (!token) {
    return Fail(fmt::format("cancel() argument must be a CancelToken, got {}", args[0].Type()));
  }
  token->Cancel();
  return Value();
}

Value IsCancelled(std::span<const Value> args) {
  if (args.size() != 1) {
    return Fail(fmt::format("isCancelled() takes exactly 1 argument ({} given)", args.size()));
  }
  const auto* token = args[0].as<value::CancelToken>();
  if (!token) {
    return Fail(
        fmt::format("isCancelled() argument must be a CancelToken, got {}", args[0].Type()));
  }
  return Value::Boolean(token->Cancelled());
}

// Sleeps by waiting on the token's signal with a time limit, so a cancel from another thread ends
// the sleep early. A full sleep gives (null, null).
Value SleepUntil(std::span<const Value> args) {
  if (args.size() != 2) {
    return TupleError(
        fmt::format("sleepUntil() takes exactly 2 arguments ({} given)", args.size()));
  }
  if (!args[0].isInteger()) {
    return TupleError(fmt::format(
        "sleepUntil() first argument must be an integer (milliseconds), got {}", args[0].Type()));
  }
  int64_t ms = args[0].asInteger();
  if (ms < 0) {
    return TupleError(fmt::format("sleepUntil(): duration must be non-negative, got {}", ms));
  }
  const auto* token = args[1].as<value::CancelToken>();
  if (!token) {
    return TupleError(
        fmt::format("sleepUntil() second argument must be a CancelToken, got {}", args[1].Type()));
  }
  // The sense is the reverse of awaitWithTimeout: a signal that arrives means "cancelled", and the
  // limit running out is the success case. A token cancelled beforehand takes the same path.
  if (token->Done().WaitFor(Clamped(ms))) return TupleError("cancelled");
  return Pair(Value(), Value());
}

// Wraps a lambda as a callable script value. The name is copied into a std::string because the
// view may not outlive this call.
Value Method(std::string_view name, const char* doc, value::NativeFn fn) {
  return Value(value::MakeRef<value::BuiltinFunction>(
      std::string(name), value::DocText::Constant(doc), std::move(fn)));
}

}  // namespace

value::NativeFn TaskBuiltin(std::string_view name) {
  if (name == "await") return Await;
  if (name == "awaitWithTimeout") return AwaitWithTimeout;
  if (name == "newGroup") return NewGroup;
  if (name == "newCancelToken") return NewCancelToken;
  if (name == "cancel") return Cancel;
  if (name == "isCancelled") return IsCancelled;
  if (name == "sleepUntil") return SleepUntil;
  return {};
}

// Each lookup builds a new function object. Its lambda captures g by value, so a method stored by
// the script keeps the group alive after the caller's own reference is gone.
Value TaskGroupMethod(const Ref<value::TaskGroup>& group, std::string_view name) {
  Ref<value::TaskGroup> g = group;
  if (name == "add") {
    return Method(
        name, "Adds a task to the group and returns the group for chaining",
        [g](std::span<const Value> args) -> Value {
          if (args.size() != 1) return Fail("group.add(task) expected 1 argument");
          Task* task = args[0].as<Task>();
          if (!task) {
            return Fail(fmt::format("group.add() expects a task, got {}", args[0].Type()));
          }
          // as<Task>() gives a bare pointer that belongs to the argument. Wrapping it in a Ref
          // gives the group a reference of its own, which it needs once the arguments are gone.
          g->Add(Ref<Task>(task));
          return Value(g);
        });
  }
  if (name == "len") {
    return Method(name, "Returns the number of tasks in the group",
                  [g](std::span<const Value> args) -> Value {
                    if (!args.empty()) return Fail("group.len() expected 0 arguments");
                    return Value::Integer(static_cast<int64_t>(g->size()));
                  });
  }
  if (name == "clear") {
    return Method(name, "Clears all tasks from the group",
                  [g](std::span<const Value> args) -> Value {
                    if (!args.empty()) return Fail("group.clear() expected 0 arguments");
                    g->Clear();
                    return Value();
                  });
  }
  if (name == "tasks") {
    return Method(name, "Returns an array of all tasks in the group",
                  [g](std::span<const Value> args) -> Value {
                    if (!args.empty()) return Fail("group.tasks() expected 0 arguments");
                    std::vector<Value> out;
                    // Moving out of the elements relies on Tasks() handing back a separate list.
                    // Were it the group's own storage, this loop would empty the group.
                    for (Ref<Task>& t : g->Tasks()) out.emplace_back(std::move(t));
                    return value::MakeArray(std::move(out));
                  });
  }
  if (name == "addAll") {
    return Method(name, "Adds multiple tasks from an array to the group",
                  [g](std::span<const Value> args) -> Value {
                    if (args.size() != 1) return Fail("group.addAll(array) expected 1 argument");
                    const auto* array = args[0].as<value::Array>();
                    if (!array) {
                      return Fail(fmt::format("group.addAll() expects an array of tasks, got {}",
                                              args[0].Type()));
                    }
                    std::vector<Value> elements = array->Elements();
                    // Elements are checked and added one at a time, so an error leaves the earlier
                    // ones in the group. With [task, 5, task] the first task is added, the error
                    // names element 1, and the third is not reached.
                    for (size_t i = 0; i < elements.size(); ++i) {
                      Task* task = elements[i].as<Task>();
                      if (!task) {
                        return Fail(fmt::format("group.addAll(): element {} is not a task (got {})",
                                                i, elements[i].Type()));
                      }
                      g->Add(Ref<Task>(task));
                    }
                    return Value(g);
                  });
  }
  if (name == "awaitAll") {
    return Method(name,
                  "Waits for all tasks in the group to complete and returns an array of results",
                  [g](std::span<const Value> args) -> Value {
                    if (!args.empty()) return Fail("group.awaitAll() expected 0 arguments");
                    std::vector<Value> results;
                    // Results follow the group's order, not the order of completion. Waiting on
                    // one after another costs no more than the slowest task, since a task that is
                    // already done returns at once. A failed task becomes an Error element and
                    // doesn't stop the loop; an empty group gives an empty array.
                    for (const Ref<Task>& t : g->Tasks()) {
                      t->Done().Wait();
                      results.push_back(ResultOf(*t));
                    }
                    return value::MakeArray(std::move(results));
                  });
  }
  if (name == "awaitAny") {
    return Method(
        name, "Waits for any task in the group to complete and returns (index, result) tuple",
        [g](std::span<const Value> args) -> Value {
          if (!args.empty()) return Fail("group.awaitAny() expected 0 arguments");
          // This local list holds references to the tasks for the whole wait. The signals below
          // are plain pointers into those tasks, so they stay valid even if another thread clears
          // the group meanwhile.
          std::vector<Ref<Task>> tasks = g->Tasks();
          // With no tasks there is no signal that could ever end the wait, so this must be refused
          // before WaitAny.
          if (tasks.empty()) return Fail("group.awaitAny(): group is empty");
          std::vector<const value::CompletionSignal*> signals;
          signals.reserve(tasks.size());
          for (const Ref<Task>& t : tasks) signals.push_back(&t->Done());
          // Takes the first finished task in list order, else registers one waiter on every
          // signal: nothing is left behind waiting once the answer is in.
          int index = value::CompletionSignal::WaitAny(signals);
          // The index is a position in the list taken above, so it may no longer match the group
          // if that has changed since. A failed task counts as finished and yields its Error here.
          return Pair(Value::Integer(index), ResultOf(*tasks[static_cast<size_t>(index)]));
        });
  }
  return Value();
}

// ---- Tables active on this thread ---------------------------------------------------------

namespace {
// One list per thread, used as a stack of the live scopes. The pointers don't own their tables,
// and nested calls over one table enter it more than once.
thread_local std::vector<GlobalTable*> tlsActiveTables;
}  // namespace

// PrepareTaskStart marks only tables already on the list, so a table entered after concurrent use
// began has to be marked here. The caller must keep the table alive as long as the scope.
ActiveTableScope::ActiveTableScope(GlobalTable* table) : table_(table) {
  if (value::ConcurrentUse()) table->MarkShared();
  tlsActiveTables.push_back(table);
}

// Searches from the back to drop the innermost entry for this table: with [A, B, A], ending a
// scope of A leaves [A, B]. The step with next and base turns the reverse iterator into a forward
// one at the same element, which erase needs.
ActiveTableScope::~ActiveTableScope() {
  auto it = std::find(tlsActiveTables.rbegin(), tlsActiveTables.rend(), table_);
  if (it != tlsActiveTables.rend()) tlsActiveTables.erase(std::next(it).base());
}

// Must finish before the new thread can touch a table. The `own` table is marked separately
// because it need not be on the list. When it is there, or a table is listed twice, MarkShared
// runs on it repeatedly, so it has to tolerate that.
void PrepareTaskStart(GlobalTable& own) {
  value::BeginConcurrentUse();
  own.MarkShared();
  for (GlobalTable* t : tlsActiveTables) t->MarkShared();
}

}  // namespace morvith::vm
