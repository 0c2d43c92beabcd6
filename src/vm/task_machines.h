// The machines that run code outside the machine that loaded it: a `do` task's child machine
// and the machine of a package-function call. Both work on a globals table they share with
// others, and both come from a pool of spare machines, so a call pays neither for a fresh
// stack mapping nor for a new builtin table.
#pragma once

#include <memory>
#include <span>

#include "bytecode/bytecode_module.h"
#include "value/value.h"
#include "vm/globals.h"
#include "vm/virtual_machine.h"

namespace morvith::vm {

class ChildMachines {
 public:
  // The body of a task: calls `callee` as CALL would (a builtin directly, its result kept as
  // is, an Error included) on a machine over `globals`. Failures come back as an Error whose
  // text is the run's ("runtime error at ...").
  static value::Value RunTask(const std::shared_ptr<GlobalTable>& globals,
                              const value::Value& callee, std::span<const value::Value> args);

  // Calls an exported package function on a machine over the package's table. The first
  // min(given, parameters) arguments fill the parameters; a missing one takes its default when
  // it has one and stays unset otherwise; surplus arguments are dropped. Failures are Errors:
  // "instruction execution failed: %v".
  static value::Value CallPackageFunction(const std::shared_ptr<GlobalTable>& globals,
                                          const value::Ref<bytecode::CompiledFunction>& fn,
                                          std::span<const value::Value> given);

 private:
  // A machine over `globals` with an empty stack and no frames.
  static std::unique_ptr<VirtualMachine> acquire(const std::shared_ptr<GlobalTable>& globals);
  static void release(std::unique_ptr<VirtualMachine> vm);
};

}  // namespace morvith::vm
