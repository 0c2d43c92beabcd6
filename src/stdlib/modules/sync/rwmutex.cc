// RWMutex methods. Read holds are counted per task. A task that asks for a read hold while it
// holds the write lock, or for the write lock while it holds read holds, would wait for itself
// for ever: it is refused instead.
#include <mutex>
#include <shared_mutex>

#include "stdlib/modules/sync/methods.h"
#include "stdlib/modules/sync/sync.h"

namespace morvith::stdlib::modules::sync {
namespace {

using value::RWMutex;

constexpr std::string_view kWriteLockedByMe = "rwmutex already write locked by current task";
constexpr std::string_view kReadLockedByMe = "rwmutex already read locked by current task";

// Call after the main read lock is taken. The total and the task's own count rise together, so
// readLocks stays the sum of readOwners: two holds by A and one by B give 3, with A at 2 and B at
// 1.
void recordReader(RWMutex& m, const std::string& me) {
  std::unique_lock lock(m.Mu());
  ++m.State().readLocks;
  ++m.State().readOwners[me];
}

void recordWriter(RWMutex& m, std::string me) {
  std::unique_lock lock(m.Mu());
  value::RWMutexState& st = m.State();
  st.writeLock = true;
  st.owner = std::move(me);
  st.ownerCtx = NeverCancelled();
  st.lockTime = value::WallClock::now();
}

// Takes and releases the record's lock itself, so it must not be called with m.Mu() held. Other
// tasks may change the record afterwards, but they record their own identities, not this one.
bool writerIs(const RWMutex& m, const std::string& me) {
  std::shared_lock lock(m.Mu());
  return m.State().writeLock && m.State().owner == me;
}

// Uses find, so asking about a task without read holds gives 0 and adds no entry.
int64_t readsOf(const RWMutex& m, const std::string& me) {
  std::shared_lock lock(m.Mu());
  auto it = m.State().readOwners.find(me);
  return it == m.State().readOwners.end() ? 0 : it->second;
}

Value RLock(Args args) {
  Value failure;
  RWMutex* m = Receiver<RWMutex>(args, "rwmutex", "RLock", failure);
  if (!m) return failure;
  std::string me = TaskIdentity();
  if (writerIs(*m, me)) return Refused(std::string(kWriteLockedByMe));
  // The wait happens with the record's lock free, so that current holders can update the record
  // and release. The hold is recorded only once it has been obtained.
  m->MainLock().RLock();
  recordReader(*m, me);
  return Succeeded();
}

Value RUnlock(Args args) {
  Value failure;
  RWMutex* m = Receiver<RWMutex>(args, "rwmutex", "RUnlock", failure);
  if (!m) return failure;
  std::string me = TaskIdentity();
  {
    // Checking and updating under one exclusive lock keeps the two counts in step. Both refusals
    // return before anything changes, leaving the main lock untouched.
    std::unique_lock lock(m->Mu());
    value::RWMutexState& st = m->State();
    if (st.readLocks <= 0) return Refused("rwmutex is not read locked");
    auto it = st.readOwners.find(me);
    if (it == st.readOwners.end() || it->second <= 0) {
      return Refused("rwmutex read lock not owned by current task");
    }
    --st.readLocks;
    // A count going from 2 to 1 keeps the entry; from 1 to 0 removes it, so the debug report lists
    // only tasks that still hold reads.
    if (--it->second < 1) st.readOwners.erase(it);
  }
  m->MainLock().RUnlock();
  return Succeeded();
}

Value Lock(Args args) {
  Value failure;
  RWMutex* m = Receiver<RWMutex>(args, "rwmutex", "Lock", failure);
  if (!m) return failure;
  std::string me = TaskIdentity();
  if (writerIs(*m, me)) return Refused(std::string(kWriteLockedByMe));
  // The caller's own read hold would keep the write lock from ever being granted, so it has to
  // release its reads first; there is no upgrade.
  if (readsOf(*m, me) > 0) return Refused(std::string(kReadLockedByMe));
  m->MainLock().Lock();
  recordWriter(*m, std::move(me));
  return Succeeded();
}

// Unlike the mutex version, this checks and clears in a single locked block, because its refusals
// are plain texts that do not read the record again.
Value Unlock(Args args) {
  Value failure;
  RWMutex* m = Receiver<RWMutex>(args, "rwmutex", "Unlock", failure);
  if (!m) return failure;
  std::string me = TaskIdentity();
  value::Ref<value::CancelToken> ctx;  // released outside the record's lock
  {
    std::unique_lock lock(m->Mu());
    value::RWMutexState& st = m->State();
    if (!st.writeLock) return Refused("rwmutex is not write locked");
    if (st.owner != me) return Refused("rwmutex not owned by current task");
    st.writeLock = false;
    st.owner.clear();
    ctx = std::move(st.ownerCtx);
    st.lockTime = {};
  }
  // Comes after the record is cleared, so a following writer's recordWriter cannot be undone by
  // this call.
  m->MainLock().Unlock();
  return Succeeded();
}

// Needs no check for the caller's own write hold, because a try never waits; a failed attempt is
// (false, None).
Value TryRLock(Args args) {
  Value failure;
  RWMutex* m = Receiver<RWMutex>(args, "rwmutex", "TryRLock", failure);
  if (!m) return failure;
  if (!m->MainLock().TryRLock()) return TryFailed();
  recordReader(*m, TaskIdentity());
  return Succeeded();
}

Value TryLock(Args args) {
  Value failure;
  RWMutex* m = Receiver<RWMutex>(args, "rwmutex", "TryLock", failure);
  if (!m) return failure;
  std::string me = TaskIdentity();
  // Tells a caller that already has the write hold so with an error, where a lock that cannot be
  // taken gives a plain (false, None). The caller's own read holds are not looked up here, unlike
  // in Lock.
  if (writerIs(*m, me)) return Refused(std::string(kWriteLockedByMe));
  if (!m->MainLock().TryLock()) return TryFailed();
  recordWriter(*m, std::move(me));
  return Succeeded();
}

}  // namespace

// Built on the first call and kept for the life of the program, so callers may hold on to the
// reference.
const value::MethodTable& RWMutexMethods() {
  static const value::MethodTable* table = [] {
    auto* t = new value::MethodTable();
    auto add = [&](std::string name, std::string summary, std::string result, value::NativeFn fn) {
      // The help text is made from the same name as the table key, so a method's syntax line
      // cannot drift from the name it is registered under.
      std::string doc = Help(name, summary)
                            .Syntax("rwmutex." + name + "() (bool, error)")
                            .Section("Returns", {result, kErrorReturnLine});
      t->Add(name, value::MakeRef<value::BuiltinFunction>(name, std::move(doc), std::move(fn)));
    };
    add("RLock", "waits for a read hold and takes it.", "bool - true once held", RLock);
    add("RUnlock", "releases one read hold of the calling task.", "bool - true when released",
        RUnlock);
    add("Lock", "waits until no task holds the lock and takes it for writing.",
        "bool - true once held", Lock);
    add("Unlock", "releases the write hold of the calling task.", "bool - true when released",
        Unlock);
    add("TryRLock", "takes a read hold if no writer holds or waits for the lock.",
        "bool - true when taken", TryRLock);
    add("TryLock", "takes the write hold if the lock is free.", "bool - true when taken", TryLock);
    return t;
  }();
  return *table;
}

}  // namespace morvith::stdlib::modules::sync
