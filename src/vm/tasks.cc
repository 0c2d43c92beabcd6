// `do` calls. Each task runs on a detached thread of its own. Compiled code runs on a child
// machine that shares this machine's globals table (locked from the moment the first task
// starts) and has its own stack and frames; the call itself follows CALL's rules exactly
// (bound methods, argument counts, default values). A builtin callee is called directly and its
// result, an Error included, becomes the task's result.
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "value/task.h"
#include "vm/task_builtins.h"
#include "vm/virtual_machine.h"

namespace morvith::vm {

using value::Value;

bool VirtualMachine::execDoAsync(int n) {
  constexpr const char* kUnderflow = "stack underflow: cannot pop from empty stack";
  Value* floor = operandFloor();
  if (n < 0 || sp_ - floor < n) return fail(std::string("failed to pop argument in do: ") + kUnderflow);
  if (sp_ - floor == n) return fail(std::string("failed to pop function in do: ") + kUnderflow);

  std::vector<Value> args;
  args.reserve(static_cast<size_t>(n));
  for (Value* p = sp_ - n; p < sp_; ++p) args.push_back(std::move(*p));
  truncateStack(sp_ - n);
  Value callee = popValue();

  auto task = value::MakeRef<value::Task>();
  const value::BuiltinFunction* direct = callee.as<value::BuiltinFunction>();
  if (auto* bm = callee.as<BoundMethod>(); bm && bm->Method.is(value::ObjectKind::kBuiltinFunction)) {
    // A library object's method: the receiver goes first, as CALL passes it.
    args.insert(args.begin(), bm->Receiver);
    callee = bm->Method;
    direct = callee.as<value::BuiltinFunction>();
  }
  if (!direct) ++perf_.framePoolHits;  // the task's first frame

  PrepareTaskStart(*globals_);
  std::shared_ptr<GlobalTable> globals = globals_;
  // The thread body. It is defined here so that it may set up the child machine's private state.
  auto body = [globals, callee, args = std::move(args), task]() mutable {
    Value result;
    try {
      auto child = std::make_unique<VirtualMachine>();
      // The child works on the shared table; its own builtins table and the cache entries made
      // for it are dropped.
      child->globals_ = globals;
      child->fcache_.clear();
      child->fcacheIds_.clear();
      child->fcacheCounters_ = FunctionCacheCounters{};
      child->units_.clear();
      child->lastUnit_ = nullptr;
      if (const auto* bf = callee.as<value::BuiltinFunction>()) {
        // Called through a wrapper so that the child is the thread's current machine (sortBy
        // runs a compiled comparator on it), while the builtin's own result is kept as is.
        auto wrapper = value::MakeRef<value::BuiltinFunction>(
            bf->Name(), bf->Doc(), [&result, bf](std::span<const Value> a) {
              result = bf->Call(a);
              return Value();
            });
        (void)child->CallValue(Value(wrapper), args);
      } else if (callee.is(value::ObjectKind::kCompiledFunction) ||
                 callee.is(value::ObjectKind::kClosure) ||
                 callee.is(value::ObjectKind::kBoundMethod)) {
        auto r = child->CallValue(callee, args);
        if (r) {
          result = std::move(*r);
        } else {
          result = value::MakeError(child->runtimeError(r.error()));
        }
      } else {
        result = value::MakeError(fmt::format("cannot call non-function type: {}", callee.Type()));
      }
    } catch (const std::bad_alloc&) {
      result = value::MakeError("runtime error: out of memory");
    } catch (const std::length_error&) {
      result = value::MakeError("runtime error: out of memory");
    }
    task->Complete(std::move(result));
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    task->Complete(value::MakeError(fmt::format("failed to start task: {}", e.what())));
  }
  *sp_++ = Value(std::move(task));
  return true;
}

}  // namespace morvith::vm
