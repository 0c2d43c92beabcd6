// `do` calls. Tasks run on child machines that share this machine's globals (GlobalTable::
// MarkShared must be called before the first child starts); until they are built, DO_ASYNC
// reports that tasks are unavailable.
#include "vm/virtual_machine.h"

namespace morvith::vm {

bool VirtualMachine::execDoAsync(int n) {
  (void)n;
  return fail("do: tasks are not supported yet");
}

}  // namespace morvith::vm
