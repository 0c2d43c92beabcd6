// The sync module table, lock identifiers, task identity and the method-table registration.
#include "stdlib/modules/sync/sync.h"

#include <sys/random.h>
#include <unistd.h>

#include <mutex>

#include "stdlib/library.h"
#include "stdlib/modules/sync/methods.h"
#include "value/method_table.h"

namespace morvith::stdlib::modules::sync {
namespace {

// "sync_" and eight hex digits from the secure random source.
std::string generateID() {
  // getrandom fills this array piece by piece, and whatever it does not reach keeps the zero set
  // here, so the identifier has its full length in either case.
  unsigned char bytes[4] = {};
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so each round requests only the remainder,
  // behind what has already arrived.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;  // only interrupted early during boot: the rest stays zero
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "sync_";
  // The high half of each byte comes first, so 0x3f adds "3f". Four bytes always give eight
  // digits, leading zeros included.
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

// Every call draws a new identifier for a new lock object. Sharing a lock between tasks therefore
// means passing the returned value around, not calling this again.
Value NewMutex(Args args) {
  if (!args.empty()) return Fail(Requires("sync.NewMutex", 0));
  return Ok(Value(value::MakeRef<value::Mutex>(generateID())));
}

Value NewRWMutex(Args args) {
  if (!args.empty()) return Fail(Requires("sync.NewRWMutex", 0));
  return Ok(Value(value::MakeRef<value::RWMutex>(generateID())));
}

// Unlike the constructors, this returns a bare string or a plain error instead of a result tuple,
// matching the single return value in its help text. The two lock types are tried in turn, and the
// overloads of DebugReport supply the text.
Value DebugMutex(Args args) {
  if (args.size() != 1) return PlainError(RequiresExactly("sync.DebugMutex", 1));
  if (const auto* m = args[0].as<value::Mutex>()) return value::MakeString(DebugReport(*m));
  if (const auto* m = args[0].as<value::RWMutex>()) return value::MakeString(DebugReport(*m));
  return PlainError("sync.DebugMutex requires a mutex or rwmutex argument");
}

}  // namespace

// This is the kernel's id for the calling thread, not the process id, so two threads of one
// process get different strings. Calling it from another thread on a task's behalf would name the
// wrong holder.
std::string TaskIdentity() { return std::to_string(::gettid()); }

// One token is shared by all callers and created on first use, which the language makes
// thread-safe. It is allocated and never deleted, so the reference stays valid even while other
// static objects are being destroyed at exit.
const value::Ref<value::CancelToken>& NeverCancelled() {
  static const auto* token =
      new value::Ref<value::CancelToken>(value::MakeRef<value::CancelToken>());
  return *token;
}

value::Ref<value::Module> Module() {
  static std::once_flag registered;
  // Module() may run more than once, but the two tables are registered only by the first call.
  // Concurrent callers wait here until that is done, so none returns a module whose locks still
  // lack their methods.
  std::call_once(registered, [] {
    value::RegisterMethodTable(value::ObjectKind::kMutex, "MUTEX", "Mutex", &MutexMethods());
    value::RegisterMethodTable(value::ObjectKind::kRWMutex, "RWMUTEX", "RWMutex",
                               &RWMutexMethods());
  });
  return MakeModule(
      "sync",
      {
          {"NewMutex",
           Help("NewMutex", "creates a free mutex that tasks can share.")
               .Syntax("sync.NewMutex() (mutex, error)")
               .Section("Returns", {"mutex - the new mutex", kErrorReturnLine})
               .Section("Example", {"m, _ := sync.NewMutex()", "m.Lock()", "m.Unlock()"}),
           NewMutex},
          {"NewRWMutex",
           Help("NewRWMutex", "creates a free read-write mutex that tasks can share.")
               .Syntax("sync.NewRWMutex() (rwmutex, error)")
               .Section("Returns", {"rwmutex - the new read-write mutex", kErrorReturnLine})
               .Section("Example", {"rw, _ := sync.NewRWMutex()", "rw.RLock()", "rw.RUnlock()"}),
           NewRWMutex},
          {"DebugMutex",
           Help("DebugMutex", "describes who holds a mutex or read-write mutex, and since when.")
               .Syntax("sync.DebugMutex(m mutex) string")
               .Section("Returns", {"string - the report"})
               .Section("Example", {"fmt.Println(sync.DebugMutex(m))"}),
           DebugMutex},
      });
}

}  // namespace morvith::stdlib::modules::sync
