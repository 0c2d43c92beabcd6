// `do` calls. Each task runs on a detached thread of its own. Compiled code runs on a child
// machine that shares this machine's globals table (locked from the moment the first task
// starts) and has its own stack and frames; the call itself follows CALL's rules exactly
// (bound methods, argument counts, default values). A builtin callee is called directly and its
// result, an Error included, becomes the task's result.
#include <fmt/core.h>

#include <system_error>
#include <thread>

#include "base/out_of_memory.h"
#include "value/gc.h"
#include "value/task.h"
#include "vm/task_builtins.h"
#include "vm/task_machines.h"
#include "vm/virtual_machine.h"

namespace morvith::vm {

using value::Value;

bool VirtualMachine::execDoAsync(int n) {
  constexpr const char* kUnderflow = "stack underflow: cannot pop from empty stack";
  Value* floor = operandFloor();
  if (n < 0 || sp_ - floor < n) {
    return fail(std::string("failed to pop argument in do: ") + kUnderflow);
  }
  if (sp_ - floor == n) return fail(std::string("failed to pop function in do: ") + kUnderflow);

  std::vector<Value> args;
  args.reserve(static_cast<size_t>(n));
  for (Value* p = sp_ - n; p < sp_; ++p) args.push_back(std::move(*p));
  truncateStack(sp_ - n);
  Value callee = popValue();

  auto task = value::MakeRef<value::Task>();
  const value::BuiltinFunction* direct = callee.as<value::BuiltinFunction>();
  auto* bm = callee.as<BoundMethod>();
  if (bm && bm->Method.is(value::ObjectKind::kBuiltinFunction)) {
    // A library object's method: the receiver goes first, as CALL passes it.
    args.insert(args.begin(), bm->Receiver);
    Value method = bm->Method;
    callee = std::move(method);
    direct = callee.as<value::BuiltinFunction>();
  }
  if (!direct) ++perf_.framePoolHits;  // the task's first frame

  PrepareTaskStart(*globals_);
  for (const auto& [unit, view] : units_) {
    if (view->home) view->home->MarkShared();
  }
  std::shared_ptr<GlobalTable> globals = globals_;
  auto body = [globals, callee, args = std::move(args), task]() {
    base::CatchOutOfMemory([&] { task->Complete(ChildMachines::RunTask(globals, callee, args)); });
  };
  try {
    value::StartScriptThread(std::move(body));
  } catch (const std::system_error& e) {
    task->Complete(value::MakeError(fmt::format("failed to start task: {}", e.what())));
  }
  *sp_++ = Value(std::move(task));
  return true;
}

}  // namespace morvith::vm
