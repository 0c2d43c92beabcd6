// Mutex methods. A lock is taken in the calling task, after the record shows that the caller
// does not hold it already; the record names the holder from the moment the lock is taken until
// just before it is released, so the next holder never finds a stale record.
#include <mutex>
#include <shared_mutex>

#include "stdlib/modules/sync/methods.h"
#include "stdlib/modules/sync/sync.h"

namespace morvith::stdlib::modules::sync {
namespace {

using value::Mutex;

// Call only after MainLock() has been taken; otherwise this would overwrite the record of the task
// that really holds it.
void recordHolder(Mutex& m, std::string owner) {
  std::unique_lock lock(m.Mu());
  value::MutexState& st = m.State();
  st.locked = true;
  st.owner = std::move(owner);
  st.ownerCtx = NeverCancelled();
  st.lockTime = value::WallClock::now();
}

Value Lock(Args args) {
  Value failure;
  Mutex* m = Receiver<Mutex>(args, "mutex", "Lock", failure);
  if (!m) return failure;
  std::string me = TaskIdentity();
  bool mine;
  {
    // This lock must end before the wait below. The holder needs m->Mu() exclusively to clear its
    // record in Unlock, so waiting with it held would block both tasks.
    std::shared_lock lock(m->Mu());
    mine = m->State().locked && m->State().owner == me;
  }
  // Refusing here keeps a task from waiting for a lock that only it can release. The record's lock
  // is already free, as FormatMutexError takes it again.
  if (mine) return Refused(FormatMutexError("Lock", *m, "mutex already locked by current task"));
  m->MainLock().Lock();
  recordHolder(*m, std::move(me));
  return Succeeded();
}

Value Unlock(Args args) {
  Value failure;
  Mutex* m = Receiver<Mutex>(args, "mutex", "Unlock", failure);
  if (!m) return failure;
  std::string me = TaskIdentity();
  // Stays empty when the caller may unlock. Recording the problem, rather than returning inside
  // the block, lets the message be built after the shared lock is gone.
  std::string_view problem;
  {
    std::shared_lock lock(m->Mu());
    if (!m->State().locked) {
      problem = "mutex is not locked";
    } else if (m->State().owner != me) {
      problem = "mutex not owned by current task";
    }
  }
  if (!problem.empty()) return Refused(FormatMutexError("Unlock", *m, problem));
  value::Ref<value::CancelToken> ctx;  // released outside the record's lock
  {
    std::unique_lock lock(m->Mu());
    value::MutexState& st = m->State();
    st.locked = false;
    st.owner.clear();
    ctx = std::move(st.ownerCtx);
    st.lockTime = {};
  }
  // Must follow the clearing of the record. Released earlier, a waiting task could take the lock
  // and record itself, and the block above would then wipe the new owner.
  m->MainLock().Unlock();
  return Succeeded();
}

// Makes no ownership check, since it never waits: a failed attempt gives (false, None), not an
// error, whoever holds the lock.
Value TryLock(Args args) {
  Value failure;
  Mutex* m = Receiver<Mutex>(args, "mutex", "TryLock", failure);
  if (!m) return failure;
  if (!m->MainLock().TryLock()) return TryFailed();
  recordHolder(*m, TaskIdentity());
  return Succeeded();
}

}  // namespace

// The table is built once, on the first call, and is never freed, so the returned reference stays
// valid until the program ends.
const value::MethodTable& MutexMethods() {
  static const value::MethodTable* table = [] {
    auto* t = new value::MethodTable();
    auto add = [&](std::string name, std::string doc, value::NativeFn fn) {
      // The name is used twice, as the table key and in the function object, so it is copied,
      // while doc and fn are moved.
      t->Add(name, value::MakeRef<value::BuiltinFunction>(name, std::move(doc), std::move(fn)));
    };
    add("Lock",
        Help("Lock", "waits until the mutex is free and takes it.")
            .Syntax("mutex.Lock() (bool, error)")
            .Section("Returns", {"bool - true once the lock is held", kErrorReturnLine}),
        Lock);
    add("Unlock",
        Help("Unlock", "releases the mutex held by the calling task.")
            .Syntax("mutex.Unlock() (bool, error)")
            .Section("Returns", {"bool - true when released", kErrorReturnLine}),
        Unlock);
    add("TryLock",
        Help("TryLock", "takes the mutex if it is free, without waiting.")
            .Syntax("mutex.TryLock() (bool, error)")
            .Section("Returns",
                     {"bool - true when taken, false when it is held", kErrorReturnLine}),
        TryLock);
    return t;
  }();
  return *table;
}

}  // namespace morvith::stdlib::modules::sync
