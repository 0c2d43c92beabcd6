// Mutex and RWMutex objects: misuse, ownership, debug reports, and behaviour under contention
// (the tests named *Thread also run under ThreadSanitizer).
#include "stdlib/modules/sync/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "module_test_support.h"
#include "value/concurrency.h"
#include "value/method_table.h"

namespace morvith::stdlib::modules::sync {
namespace {

using namespace test_support;
using std::chrono::milliseconds;

// Has the signature that ExpectRows takes as its callback, so the rows and the single calls below
// go through the same path.
Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// The argument must be a tuple, because the result of as<> is dereferenced without a check. An
// error in the second slot is dropped.
Value First(const Value& tuple) { return (*tuple.as<value::Tuple>())[0]; }

// obj.method(args...) through the registered method table, as the engines dispatch it.
Value Method(const Value& receiver, std::string_view name, std::vector<Value> extra = {}) {
  ModuleOf<Module>();  // registers the tables
  const value::BuiltinFunction* fn = value::FindMethod(receiver, name);
  // A fatal ASSERT needs a void function, so this records the failure and the return line falls
  // back to an empty Value instead of calling through null.
  EXPECT_NE(fn, nullptr) << name;
  // The receiver travels as the first argument. Method(m, "Unlock", {I(1)}) therefore passes two
  // values, and the method has to count its own arguments from the second one on.
  std::vector<Value> args{receiver};
  for (Value& v : extra) args.push_back(std::move(v));
  return fn ? fn->Call(args) : Value();
}

Value NewMutex() { return First(Call("NewMutex", {})); }
Value NewRWMutex() { return First(Call("NewRWMutex", {})); }

// Runs f on another thread and waits for it.
template <class F>
auto OnOtherTask(F f) {
  // Comes before the thread exists, because from then on two threads work on the values that f
  // captured by reference.
  value::BeginConcurrentUse();
  // The result is built first and assigned later, so f must return a default-constructible type
  // and cannot return void. The join orders that assignment before the return.
  decltype(f()) result;
  std::thread([&] { result = f(); }).join();
  return result;
}

TEST(SyncModuleTest, ConstructorsAndMisuse) {
  Value m = NewMutex();
  // Fatal, because the next lines dereference this pointer.
  ASSERT_NE(m.as<value::Mutex>(), nullptr);
  EXPECT_TRUE(std::regex_match(m.as<value::Mutex>()->ID(), std::regex("sync_[0-9a-f]{8}")));
  EXPECT_EQ(m.Inspect(), "[mutex id=" + m.as<value::Mutex>()->ID() + " locked=false]");
  Value rw = NewRWMutex();
  // The constructors report misuse inside a (None, error) pair, while DebugMutex has a single
  // result and returns the bare error.
  std::vector<Row> rows = {
      {"NewMutex", {I(1)}, "(None, !sync.NewMutex requires no arguments)"},
      {"NewRWMutex", {I(1)}, "(None, !sync.NewRWMutex requires no arguments)"},
      {"DebugMutex", {}, "!sync.DebugMutex requires exactly 1 argument"},
      {"DebugMutex", {I(1), I(2)}, "!sync.DebugMutex requires exactly 1 argument"},
      {"DebugMutex", {S("x")}, "!sync.DebugMutex requires a mutex or rwmutex argument"},
  };
  ExpectRows(rows, Call, Show);
  // A wrong argument count gives None in the first slot. A refusal because of the lock's state
  // gives false there, as the ownership test shows.
  EXPECT_EQ(Show(Method(m, "Unlock", {I(1)})), "(None, !mutex.Unlock() requires no arguments)");
  EXPECT_EQ(Show(Method(rw, "TryRLock", {I(1)})),
            "(None, !rwmutex.TryRLock() requires no arguments)");
  // A table entry called with the wrong receiver.
  const value::BuiltinFunction* lock = value::FindMethod(m, "Lock");
  // The entry was looked up on a mutex but is called directly with an rwmutex. The lookup by
  // receiver is bypassed, so the function itself must check the type of its first argument.
  EXPECT_EQ(Show(lock->Call(std::vector<Value>{rw})),
            "(None, !invalid receiver type for mutex.Lock())");
  const value::BuiltinFunction* rlock = value::FindMethod(rw, "RLock");
  EXPECT_EQ(Show(rlock->Call(std::vector<Value>{m})),
            "(None, !invalid receiver type for rwmutex.RLock())");
}

// The steps build on each other's state: unlocked, held by this thread, released, then held by
// another thread. Moving one of them changes what the later checks should see.
TEST(SyncModuleTest, MutexOwnershipAcrossThreads) {
  Value m = NewMutex();
  const std::string id = m.as<value::Mutex>()->ID();
  // While the mutex is free, the debug text ends at the state line. The owner and duration lines
  // appear once it is held, as in the second Lock below.
  EXPECT_EQ(Show(Method(m, "Unlock")),
            "(false, !mutex is not locked\nDebug info:\n  Operation: Unlock\n  Mutex ID: " + id +
                "\n  Current state: locked=false)");
  // Show prints a string value quoted and with its newlines escaped, hence the doubled backslashes
  // here.
  EXPECT_EQ(Show(Call("DebugMutex", {m})),
            "\"Mutex Debug Info:\\n  ID: " + id + "\\n  Locked: false\"");
  EXPECT_EQ(Show(Method(m, "Lock")), "(true, None)");
  std::string me = TaskIdentity();
  // A second Lock by the owner must return an error at once. If it waited, this thread would wait
  // for itself and the test would hang.
  Value again = Method(m, "Lock");
  std::string text = Show(again);
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\(false, !mutex already locked by current task\nDebug info:\n"
                       "  Operation: Lock\n  Mutex ID: " +
                       id +
                       "\n  Current state: locked=true\n"
                       "  Owner: " +
                       me +
                       "\n  Lock duration: [0-9.]+(ns|µs|ms|s)\n"
                       "  Owner task: ACTIVE\\)")))
      << text;
  // TryLock treats a busy mutex as a plain "no" without an error, even when the caller is the
  // owner. Lock reports an error in the same state.
  EXPECT_EQ(Show(Method(m, "TryLock")), "(false, None)");
  EXPECT_TRUE(std::regex_match(m.Inspect(), std::regex("\\[mutex id=" + id + " locked=true owner=" +
                                                       me + " duration=[0-9.]+(ns|µs|ms|s)\\]")));
  // Putting the value into a tuple and taking it out again gives the same string. Inspect then
  // prints it raw, with real newlines, unlike Show above.
  std::string report = First(Value(value::MakeTuple({Call("DebugMutex", {m})}))).Inspect();
  EXPECT_TRUE(
      std::regex_match(report, std::regex("Mutex Debug Info:\n  ID: " + id +
                                          "\n  Locked: true\n"
                                          "  Owner: " +
                                          me +
                                          "\n  Lock Time: [0-9]{2}:[0-9]{2}:"
                                          "[0-9]{2}\\.[0-9]{3}\n  Duration: [0-9.]+(ns|µs|ms|s)\n"
                                          "  Owner Status: ACTIVE")))
      << report;

  // Another task may neither unlock nor take it.
  std::string other = OnOtherTask([&] { return Show(Method(m, "Unlock")); });
  EXPECT_TRUE(other.starts_with("(false, !mutex not owned by current task\nDebug info:\n"))
      << other;
  EXPECT_EQ(OnOtherTask([&] { return Show(Method(m, "TryLock")); }), "(false, None)");
  EXPECT_EQ(Show(Method(m, "Unlock")), "(true, None)");
  // Nothing releases this hold before the thread ends, so the mutex stays locked with an owner
  // that is gone. The last check depends on that.
  EXPECT_EQ(OnOtherTask([&] { return Show(Method(m, "TryLock")); }), "(true, None)");
  // Held by the other (finished) task: this one is not the owner.
  EXPECT_TRUE(Show(Method(m, "Unlock")).starts_with("(false, !mutex not owned by current task"));
}

TEST(SyncModuleTest, RWMutexBookkeepingAcrossThreads) {
  Value rw = NewRWMutex();
  const std::string id = rw.as<value::RWMutex>()->ID();
  std::string me = TaskIdentity();
  EXPECT_EQ(Show(Method(rw, "RUnlock")), "(false, !rwmutex is not read locked)");
  EXPECT_EQ(Show(Method(rw, "Unlock")), "(false, !rwmutex is not write locked)");
  // Both ways of taking a read hold count, even within one task: the total becomes 2 and the owner
  // map shows 2 for this identity. Two RUnlock calls are needed to get back to zero, and a third
  // is refused.
  EXPECT_EQ(Show(Method(rw, "RLock")), "(true, None)");
  EXPECT_EQ(Show(Method(rw, "TryRLock")), "(true, None)");
  EXPECT_EQ(rw.Inspect(), "[rwmutex id=" + id + " reads=2 write=false]");
  EXPECT_EQ(First(Value(value::MakeTuple({Call("DebugMutex", {rw})}))).Inspect(),
            "RWMutex Debug Info:\n  ID: " + id +
                "\n  Read Locks: 2\n  Write Lock: false\n"
                "  Read Owners: map[" +
                me + ":2]");
  // A read hold of one task cannot be released by another.
  EXPECT_EQ(OnOtherTask([&] { return Show(Method(rw, "RUnlock")); }),
            "(false, !rwmutex read lock not owned by current task)");
  // The task holding read holds would wait for itself: refused.
  EXPECT_EQ(Show(Method(rw, "Lock")), "(false, !rwmutex already read locked by current task)");
  // With a read hold in the way, TryLock answers a plain false. When the caller already has the
  // write lock, it returns an error instead, as checked further down.
  EXPECT_EQ(Show(Method(rw, "TryLock")), "(false, None)");
  EXPECT_EQ(Show(Method(rw, "RUnlock")), "(true, None)");
  EXPECT_EQ(Show(Method(rw, "RUnlock")), "(true, None)");
  EXPECT_EQ(Show(Method(rw, "RUnlock")), "(false, !rwmutex is not read locked)");

  // Succeeds because both read holds were given back above. One left over would bring the "already
  // read locked" refusal.
  EXPECT_EQ(Show(Method(rw, "Lock")), "(true, None)");
  EXPECT_EQ(Show(Method(rw, "Lock")), "(false, !rwmutex already write locked by current task)");
  EXPECT_EQ(Show(Method(rw, "TryLock")), "(false, !rwmutex already write locked by current task)");
  // The writer asking for a read hold would wait for itself: refused.
  EXPECT_EQ(Show(Method(rw, "RLock")), "(false, !rwmutex already write locked by current task)");
  // Unlike TryLock in the same state, TryRLock gives the writer no error.
  EXPECT_EQ(Show(Method(rw, "TryRLock")), "(false, None)");
  EXPECT_TRUE(std::regex_match(rw.Inspect(), std::regex("\\[rwmutex id=" + id +
                                                        " reads=0 "
                                                        "write=true owner=" +
                                                        me + " duration=[0-9.]+(ns|µs|ms|s)\\]")));
  std::string report = First(Value(value::MakeTuple({Call("DebugMutex", {rw})}))).Inspect();
  // The lock time is matched by length: HH:MM:SS.mmm has 12 characters. regex_match covers the
  // whole text, so a read owners line would fail the check while there are no readers.
  EXPECT_TRUE(std::regex_match(
      report, std::regex("RWMutex Debug Info:\n  ID: " + id +
                         "\n  Read Locks: 0\n"
                         "  Write Lock: true\n  Write Owner: " +
                         me +
                         "\n  Lock Time: [0-9:.]{12}\n  Duration: [0-9.]+(ns|µs|ms|s)\n"
                         "  Write Owner Status: ACTIVE")))
      << report;
  // The refusal must leave the write hold untouched, since the owner's Unlock on the next line
  // still has to succeed.
  EXPECT_EQ(OnOtherTask([&] { return Show(Method(rw, "Unlock")); }),
            "(false, !rwmutex not owned by current task)");
  EXPECT_EQ(Show(Method(rw, "Unlock")), "(true, None)");
  EXPECT_EQ(rw.Inspect(), "[rwmutex id=" + id + " reads=0 write=false]");
}

// Many tasks increment a counter under the mutex: no increment is lost.
TEST(SyncModuleTest, MutexContentionThread) {
  value::BeginConcurrentUse();
  Value m = NewMutex();
  // A plain integer on purpose: the mutex is its only protection, so broken exclusion shows up as
  // a total below 6 * 300 = 1800 or as a race report.
  int64_t counter = 0;
  // Atomic, because a failed Unlock is counted after the critical section.
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        if (Show(Method(m, "Lock")) != "(true, None)") ++refused;
        ++counter;
        if (Show(Method(m, "Unlock")) != "(true, None)") ++refused;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 6 * 300);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(m.Inspect(), "[mutex id=" + m.as<value::Mutex>()->ID() + " locked=false]");
}

// A waiting writer holds back new readers; it gets the lock once the readers are gone.
TEST(SyncModuleTest, RWMutexPrefersWritersThread) {
  value::BeginConcurrentUse();
  Value rw = NewRWMutex();
  // The fatal check is fine here because no thread is running yet.
  ASSERT_EQ(Show(Method(rw, "RLock")), "(true, None)");
  std::atomic<bool> writerHas{false};
  std::thread writer([&] {
    EXPECT_EQ(Show(Method(rw, "Lock")), "(true, None)");
    // Set while the write lock is held, so a reader admitted after the writer's Unlock must see
    // true.
    writerHas = true;
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(Show(Method(rw, "Unlock")), "(true, None)");
  });
  // Wait until the writer is queued: from then on new read requests must wait.
  bool blocked = false;
  // Each probe runs on a fresh task without a read hold of its own. The loop pauses 1 ms between
  // tries, so it waits at least two seconds before giving up.
  for (int i = 0; i < 2000 && !blocked; ++i) {
    std::string r = OnOtherTask([&] {
      std::string got = Show(Method(rw, "TryRLock"));
      // The hold must be returned on the task that took it, as another task's RUnlock is refused.
      // A leaked hold would keep the writer waiting and its join would hang.
      if (got == "(true, None)") Method(rw, "RUnlock");  // the writer is not queued yet
      return got;
    });
    // The main thread has just a read hold, which does not stop other readers. A refusal therefore
    // means that the writer is waiting.
    if (r == "(false, None)") {
      blocked = true;
    } else {
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
  // Not fatal on purpose: returning here would destroy a joinable std::thread, which ends the
  // whole program.
  EXPECT_TRUE(blocked);
  std::atomic<bool> readerHad{false};
  std::thread reader([&] {
    EXPECT_EQ(Show(Method(rw, "RLock")), "(true, None)");
    EXPECT_TRUE(writerHas.load());  // the writer went first
    readerHad = true;
    Method(rw, "RUnlock");
  });
  // Gives the reader time to reach RLock. If it is slower than that, both checks below still hold,
  // so a loaded machine does not make them fail.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(readerHad.load());  // the late reader waits behind the writer
  EXPECT_FALSE(writerHas.load());  // and the writer waits for the first reader
  // Must run on this thread, which owns the hold. It starts the chain: the writer gets in, its
  // Unlock lets the reader in, and both joins can finish.
  EXPECT_EQ(Show(Method(rw, "RUnlock")), "(true, None)");
  writer.join();
  reader.join();
  EXPECT_TRUE(writerHas.load());
  EXPECT_TRUE(readerHad.load());
  EXPECT_EQ(rw.Inspect(), "[rwmutex id=" + rw.as<value::RWMutex>()->ID() + " reads=0 write=false]");
}

}  // namespace
}  // namespace morvith::stdlib::modules::sync
