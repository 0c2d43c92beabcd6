// The collections module record and the frame's shared helpers.
#include "stdlib/modules/collections/collections.h"

#include <mutex>

#include "stdlib/modules/collections/frame.h"

namespace morvith::stdlib::collections {

// Answers None on success and an error otherwise. A wrong type or count leaves `*capacity`
// unwritten, so the caller must look at the answer first.
Value CapacityArg(Args args, std::string_view constructor, int64_t fallback, int64_t maxCapacity,
                  int64_t* capacity) {
  if (args.size() == 1 && !args[0].isInteger()) return RuntimeError("capacity must be an integer");
  if (args.size() > 1)
    return RuntimeError(std::string(constructor) + "() accepts 0 or 1 arguments");
  *capacity = args.empty() ? fallback : args[0].asInteger();
  // Only the upper limit is checked; zero and negative values go on to the constructor unchanged.
  if (*capacity > maxCapacity) {
    return RuntimeError("capacity " + std::to_string(*capacity) + " exceeds the maximum of " +
                        std::to_string(maxCapacity));
  }
  return value::NullValue;
}

Value NoArgs(Args args, std::string_view constructor) {
  if (!args.empty()) return RuntimeError(std::string(constructor) + "() accepts no arguments");
  return value::NullValue;
}

void Builder::Constructor(std::string_view name, std::string_view doc, value::NativeFn fn) {
  module_.Add(std::string(name), std::string(doc), std::move(fn));
}

void Builder::CapacityConstructor(std::string_view name, std::string_view doc, int64_t fallback,
                                  int64_t maxCapacity, std::function<Value(int64_t)> make) {
  // The closure holds its own string because `name` is only a view, and the characters behind it
  // may be gone when a script calls the constructor.
  Constructor(name, doc,
              [constructor = std::string(name), fallback, maxCapacity,
               make = std::move(make)](Args args) -> Value {
                // Left unset on purpose: it is read only after CapacityArg has answered None, and
                // by then it has been written.
                int64_t capacity;
                Value err = CapacityArg(args, constructor, fallback, maxCapacity, &capacity);
                if (!err.isNull()) return err;
                return make(capacity);
              });
}

value::MethodTable& Builder::newTable(ObjectKind kind, std::string_view typeName,
                                      std::string_view displayName) {
  // Lives for the process: the registry hands out pointers to it.
  auto* table = new value::MethodTable();
  // Registration comes before the methods are added; the caller fills the same table through the
  // returned reference.
  value::RegisterMethodTable(kind, typeName, displayName, table);
  return *table;
}

value::Ref<value::Module> CollectionsModule() {
  // Never destroyed: task threads may still call into it while the process exits.
  static value::Module* module = nullptr;
  static std::once_flag once;
  // Callers racing for the first call wait here until the installers have finished, so nobody gets
  // a half-filled module and each installer runs once.
  std::call_once(once, [] {
    module = value::MakeRef<value::Module>("collections").leak();
    Builder builder(*module);
    InstallEnhanced(builder);
    InstallStackAndQueue(builder);
    InstallSet(builder);
    InstallLinkedList(builder);
    InstallTree(builder);
    InstallConcurrent(builder);
  });
  return value::Ref<value::Module>(module);
}

}  // namespace morvith::stdlib::collections
