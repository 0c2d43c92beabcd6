// `do`: a call evaluated on a thread of its own, handing back a task at once.
#include <system_error>
#include <thread>

#include "base/out_of_memory.h"
#include "interp/eval.h"
#include "value/gc.h"
#include "value/task.h"

namespace morvith::interp {

Value ev::Do(const INode* node, Environment* env) {
  const auto* n = static_cast<const IDo*>(node);
  Ref<value::Task> task = value::MakeRef<value::Task>();
  Ref<Environment> scope = Environment::NewScope(env, n->layout);
  scope->SetDeferTarget(scope.get());
  // The task's thread reaches the scopes around it from now on.
  scope->MarkCaptured();
  // Reference counts and container locks switch to their thread-safe forms first.
  value::BeginConcurrentUse();
  try {
    value::StartScriptThread([task, scope, call = n->call]() mutable {
      Value r = base::CatchOutOfMemory([&] { return Eval(call, scope.get()); });
      if (r.identical(kReturnSignal)) r = std::move(CurrentReturn());
      task->Complete(IsSignal(r) || IsMissing(r) ? Value() : std::move(r));
      // Drop the scope here, on the task's thread, before the thread ends.
      scope = nullptr;
      task = nullptr;
    });
  } catch (const std::system_error& e) {
    task->Complete(MakePlainError(std::string("failed to start task: ") + e.what()));
  }
  return Value(std::move(task));
}

}  // namespace morvith::interp
