// The task builtins (await, awaitWithTimeout, newGroup, newCancelToken, cancel, isCancelled,
// sleepUntil) and the methods of a task group, plus the bookkeeping that lets a task start
// safely while other machines of this thread use their globals without locks.
#pragma once

#include <memory>
#include <string_view>

#include "value/task.h"
#include "value/value.h"
#include "vm/globals.h"

namespace morvith::vm {

// The native function of a task builtin by its global name; an empty function for other names.
value::NativeFn TaskBuiltin(std::string_view name);

// A new method of `group` for one of add, addAll, len, clear, tasks, awaitAll and awaitAny;
// the null value for any other name.
value::Value TaskGroupMethod(const value::Ref<value::TaskGroup>& group, std::string_view name);

// Waits no longer than this many milliseconds in one go (about 31 years): larger requests are
// clamped, so no deadline computation overflows.
inline constexpr int64_t kMaxWaitMillis = int64_t{1'000'000'000'000};

// Records that a machine on this thread uses `table` while the scope lives (package functions
// run on machines of their own over the package's table). Starting a task locks every such
// table first, so no access already under way on this thread runs unlocked against the task.
class ActiveTableScope {
 public:
  explicit ActiveTableScope(GlobalTable* table);
  ~ActiveTableScope();
  ActiveTableScope(const ActiveTableScope&) = delete;
  ActiveTableScope& operator=(const ActiveTableScope&) = delete;

 private:
  GlobalTable* table_;
};

// Called on the starting thread right before a task thread starts: switches the process to
// concurrent use and makes `own` and every table active on this thread lock from now on.
void PrepareTaskStart(GlobalTable& own);

}  // namespace morvith::vm
