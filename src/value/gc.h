// The cycle collector. Reference counting frees a record as soon as its last reference goes,
// except where records refer to each other in a ring: a closure that captures the variable
// holding it, a map holding itself, a scope whose function captured it. Such rings are found by
// trial deletion over the records that can hold references (the traced records): each one's
// count minus the references other traced records hold on it says whether anything outside the
// traced records (a stack slot, a global, an untraced holder) still refers to it; whatever
// cannot be reached from such records is garbage, and its references are dropped, which frees it.
//
// A record kind takes part by
//   1. deriving from Traced<Object> (script values) or Traced<RefCounted> (other records),
//   2. overriding VisitRefs to report every counted reference it holds, once per count.
//      Reporting fewer is safe (the target only looks referenced from outside); reporting a
//      reference that is not counted would free live data,
//   3. overriding ClearRefs to drop at least the references that can close a ring (the record is
//      unreachable garbage by then and only has to stay destructible; references that never
//      close a ring, such as a scope's link to its enclosing scope, may stay),
//   4. calling Track() as the LAST statement of every constructor.
// Collections start in Track(), paced by the growth of the number of traced records alive,
// and run before the new record is registered, so no half-made record is ever examined.
//
// Threads. A collection needs every other thread that touches script values to stand still. It
// runs only on a script thread (the main thread, or one started with StartScriptThread) while
// every other script thread is parked (waiting inside a ParkedScope) and every other thread in
// the process is a quiet one (base/quiet_threads.h); otherwise it is put off. So every thread
// that touches script values is started through StartScriptThread, and waits that touch no
// script value (awaiting a task, sleeping, a lock wait, a child process) are wrapped in a
// ParkedScope so that collections can run meanwhile (an HTTP server's connection threads are
// script threads, parked while they wait for their peer). A thread that touches script values
// without being a script thread would put collections off for as long as it lives.
#pragma once

#include <cstdint>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>

#include "value/concurrency.h"
#include "value/object.h"

namespace morvith::value {

// Collects now (if threads allow) and returns the number of records freed.
size_t CollectCycles();
// Traced records currently registered.
size_t TracedCount();

namespace internal {
void ScriptThreadStarting();
void ScriptThreadNotStarted();
void ScriptThreadEntered();
void ScriptThreadLeaving();
}  // namespace internal

// Starts `body` on a new detached thread that may touch script values. The thread counts as a
// script thread from before it starts until after `body` and everything it captured are gone.
// Switches reference counts to their thread-safe form first. Throws std::system_error when no
// thread can be started.
template <class F>
void StartScriptThread(F&& body) {
  BeginConcurrentUse();
  internal::ScriptThreadStarting();
  try {
    std::thread([run = std::decay_t<F>(std::forward<F>(body))]() mutable {
      internal::ScriptThreadEntered();
      {
        std::decay_t<F> own = std::move(run);
        own();
      }
      internal::ScriptThreadLeaving();
    }).detach();
  } catch (...) {
    internal::ScriptThreadNotStarted();
    throw;
  }
}

// The program runs on a thread of its own (for its large stack) while the process's first
// thread only waits for it: for the lifetime of the scope, a calling thread other than the first
// stands for the first one as the main script thread, and the first counts as a quiet thread.
class MainScriptThreadScope {
 public:
  MainScriptThreadScope() noexcept;
  ~MainScriptThreadScope();
  MainScriptThreadScope(const MainScriptThreadScope&) = delete;
  MainScriptThreadScope& operator=(const MainScriptThreadScope&) = delete;

 private:
  bool adopted_;
};

// Marks this script thread as standing still for the lifetime of the scope: it must touch no
// script value (not even a reference count) until the scope ends. Leaving the scope waits for a
// collection in progress. A no-op before tasks run and on threads that are no script threads.
class ParkedScope {
 public:
  ParkedScope() noexcept;
  ~ParkedScope();
  ParkedScope(const ParkedScope&) = delete;
  ParkedScope& operator=(const ParkedScope&) = delete;

 private:
  bool parked_;
};

}  // namespace morvith::value
