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
// Threads. A collection needs every other thread that touches script values to stand still. Every
// thread that touches script values is a script thread (the main thread, or one started with
// StartScriptThread); every other thread of the process must be a quiet one
// (base/quiet_threads.h), or collections are put off for as long as it lives. A collection runs
// on a script thread once every other script thread stands still in one of two ways:
//   - stopped at a safepoint (value/safepoint.h): running threads poll at loop back-edges and
//     calls, and in Track; a due collection asks them to stop and waits (briefly: kStopTimeout in
//     gc.cc) until they have;
//   - parked: inside a ParkedScope, around a wait or a long library call that touches no script
//     value (awaiting a task, sleeping, lock waits, child processes, file and network I/O, SQL,
//     regular expressions over long texts). A parked thread that comes back while a collection
//     runs waits for its end.
// A thread must not poll or park while holding a lock that a running script thread may wait for
// (a container's access lock, a module's mutex): the collector would wait for that thread in vain
// and put the collection off. (Track may be reached under a container's lock, when a copy is made
// under it; a thread stopped there delays only a thread that waits for that very container.) A
// thread that neither stops nor parks in time puts the collection off; nothing is ever freed
// early.
#pragma once

#include <cstdint>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>

#include "value/concurrency.h"
#include "value/interrupt.h"
#include "value/object.h"
#include "value/safepoint.h"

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
    // A task belongs to the evaluation that started it: an interrupt of that one stops it too.
    std::thread([run = std::decay_t<F>(std::forward<F>(body)),
                 group = CurrentInterruptGroup()]() mutable {
      SetCurrentInterruptGroup(group);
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
// script value (not even a reference count; reading the bytes of a string it holds is fine) until
// the scope ends. Leaving the scope waits for a collection in progress. A no-op before tasks run,
// on threads that are no script threads, and inside another ParkedScope.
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
