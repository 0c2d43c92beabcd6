// Pooled machines for tasks and package-function calls.
#include "vm/task_machines.h"

#include <fmt/core.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "vm/task_builtins.h"

namespace morvith::vm {

using value::Value;

namespace {

// Caps the idle machines kept for reuse; one released beyond this number is destroyed.
constexpr size_t kMaxSpareMachines = 32;

// Guards the spare list, which task threads and package calls share.
std::mutex gSpareMu;
// The vector is allocated once and never deleted, so a thread that releases a machine during
// process exit still finds a live list.
std::vector<std::unique_ptr<VirtualMachine>>& Spare() {
  static auto* spare = new std::vector<std::unique_ptr<VirtualMachine>>();
  return *spare;
}

}  // namespace

std::unique_ptr<VirtualMachine> ChildMachines::acquire(
    const std::shared_ptr<GlobalTable>& globals) {
  std::unique_ptr<VirtualMachine> vm;
  {
    // The lock covers only the pop. Building a new machine and resetting a reused one happen
    // outside it, so other threads don't wait for that work.
    std::lock_guard lock(gSpareMu);
    if (!Spare().empty()) {
      vm = std::move(Spare().back());
      Spare().pop_back();
    }
  }
  if (!vm) vm = NewVirtualMachine();
  // A spare last used over the same table keeps its caches and starts warm; the reset is paid only
  // when the table changes.
  if (vm->globals_ != globals) {
    // Name slots and cache entries belong to the table they were made for.
    vm->globals_ = globals;
    vm->fcache_.clear();
    vm->fcacheIds_.clear();
    vm->fcacheCounters_ = FunctionCacheCounters{};
    vm->sharedReads_.clear();
    vm->units_.clear();
    vm->lastUnit_ = nullptr;
    // Their units' views are gone.
    for (int i = 0; i < vm->framesMade_; ++i) vm->frames_[i].entered = nullptr;
  }
  return vm;
}

// Takes ownership, so the caller must have read what it needs from the machine first. Unwinding
// and clearing come before the machine joins the list, because another thread may take it as soon
// as the lock is dropped.
void ChildMachines::release(std::unique_ptr<VirtualMachine> vm) {
  vm->unwindTo(-1, vm->stack_);
  vm->initFuncs_.clear();
  vm->errorFn_ = nullptr;
  vm->errorIndex_ = -1;
  // A spare machine keeps no function or module alive that the program has since replaced.
  vm->sharedReads_.clear();
  std::lock_guard lock(gSpareMu);
  // When the list is full the machine stays in `vm` and is destroyed with the parameter, after the
  // lock has been released.
  if (Spare().size() < kMaxSpareMachines) Spare().push_back(std::move(vm));
}

Value ChildMachines::RunTask(const std::shared_ptr<GlobalTable>& globals, const Value& callee,
                             std::span<const Value> args) {
  Value result;
  // If an allocation failure is thrown, the child's unique_ptr destroys it on the way out, so a
  // machine interrupted midway never reaches the spare list.
  try {
    std::unique_ptr<VirtualMachine> child = acquire(globals);
    if (const auto* bf = callee.as<value::BuiltinFunction>()) {
      // Called through a wrapper so that the child is the thread's current machine (sortBy
      // runs a compiled comparator on it), while the builtin's own result is kept as is.
      auto wrapper = value::MakeRef<value::BuiltinFunction>(
          bf->Name(), bf->DocSource(), [&result, bf](std::span<const Value> a) {
            // Capturing `result` by reference and `bf` as a bare pointer works because the wrapper
            // is called within this function, while both are still alive.
            result = bf->Call(a);
            return Value();
          });
      (void)child->CallValue(Value(wrapper), args);
    } else if (callee.is(value::ObjectKind::kCompiledFunction) ||
               callee.is(value::ObjectKind::kClosure) ||
               callee.is(value::ObjectKind::kBoundMethod)) {
      auto r = child->CallValue(callee, args);
      // The child must build the error text before release, which clears its error position and
      // gives the machine away.
      result = r ? std::move(*r) : value::MakeError(child->runtimeError(r.error()));
    } else {
      result = value::MakeError(fmt::format("cannot call non-function type: {}", callee.Type()));
    }
    release(std::move(child));
  } catch (const std::bad_alloc&) {
    result = value::MakeError("runtime error: out of memory");
  } catch (const std::length_error&) {
    result = value::MakeError("runtime error: out of memory");
  }
  return result;
}

Value ChildMachines::CallPackageFunction(const std::shared_ptr<GlobalTable>& globals,
                                         const value::Ref<bytecode::CompiledFunction>& fn,
                                         std::span<const Value> given) {
  try {
    // Opened before the machine is acquired and closed after the call, so a task started by a
    // default value or by the function itself finds this table on the list.
    ActiveTableScope active(globals.get());
    std::unique_ptr<VirtualMachine> machine = acquire(globals);
    // A negative parameter count is treated as zero, which keeps the range copied from `given`
    // valid.
    int64_t params = std::max<int64_t>(fn->paramCount, 0);
    int64_t n = std::min<int64_t>(static_cast<int64_t>(given.size()), params);
    auto hasDefault = [&](int64_t j) {
      return j < static_cast<int64_t>(fn->defaultValues.size()) && fn->defaultValues[j];
    };
    // Trailing missing parameters that all have defaults are left to the call itself.
    int64_t passed = params;
    // With 4 parameters, 1 argument and defaults on parameters 2 and 3 only, `passed` drops from 4
    // to 2. Parameter 1 then gets an empty slot below, and the call fills in 2 and 3.
    if (!fn->defaultValues.empty()) {
      while (passed > n && hasDefault(passed - 1)) --passed;
    }
    std::vector<Value> args(given.begin(), given.begin() + n);
    for (int64_t j = n; j < passed; ++j) {
      if (!hasDefault(j)) {
        args.push_back(EmptySlot());
        continue;
      }
      // Reached for a default that sits before a parameter without one: positions can't be
      // skipped, so its value has to be computed here and passed along.
      auto v = machine->executeDefaultValue(fn->defaultValues[j].get());
      if (!v) {
        release(std::move(machine));
        return value::MakeError(fmt::format(
            "instruction execution failed: failed to evaluate default value for parameter {}: {}",
            j, v.error()));
      }
      args.push_back(std::move(*v));
    }
    auto r = machine->CallValue(Value(fn), args);
    // The outcome is already held in `r`, so the machine can go back to the pool before the error
    // or value is read.
    release(std::move(machine));
    if (!r) return value::MakeError("instruction execution failed: " + r.error());
    return std::move(*r);
  } catch (const std::bad_alloc&) {
    return value::MakeError("instruction execution failed: out of memory");
  } catch (const std::length_error&) {
    return value::MakeError("instruction execution failed: out of memory");
  }
}

}  // namespace morvith::vm
