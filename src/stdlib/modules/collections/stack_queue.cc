// Stack and queue: constructors and method tables.
#include "stdlib/modules/collections/frame.h"
#include "stdlib/modules/collections/results.h"
#include "value/containers/wrappers.h"
#include "value/snapshot.h"

namespace morvith::stdlib::collections {

namespace engines = value::containers;
using value::MakeRef;

namespace {

// The methods a stack and a queue share: reads, clearing, room and the printed form.
template <class W, class Table>
void addSequenceCommon(Table& t) {
  using E = typename W::EngineType;
  // E comes from the wrapper's EngineType, so one body serves both tables. Each engine must offer
  // Peek, IsEmpty, Size, Clear, ToArray and InspectTo, or the instantiation does not compile.
  t.Method("peek", "receiver", [](const Value&, E& e, Args) { return e.Peek(); })
      .Method("is_empty", "receiver",
              [](const Value&, E& e, Args) { return BooleanResult(e.IsEmpty()); })
      .Method("size", "receiver", [](const Value&, E& e, Args) { return IntegerResult(e.Size()); })
      .Method("clear", "receiver",
              [](const Value& self, E& e, Args) -> Value {
                // Returning the receiver lets a script chain another call on the same value.
                e.Clear();
                return self;
              })
      .Method("to_array", "receiver", [](const Value&, E& e, Args) { return Value(e.ToArray()); })
      .ReserveMethod()
      .MethodUnlocked("inspect", "receiver",
                      [](const Value&, E& e, Args) { return PrintedForm(e); });
}

void installStack(Builder& b) {
  b.CapacityConstructor(
      "new_stack", "Creates and returns a new empty stack with optional capacity", 16,
      engines::Stack::kMaxCapacity, [](int64_t capacity) {
        return Value(MakeRef<value::Stack>(engines::Stack::NewStackWithCapacity(capacity)));
      });

  using S = engines::Stack;
  // The table needs a name because addSequenceCommon takes it by non-const reference and adds to
  // it between the stack's own methods.
  auto t = b.Methods<value::Stack>("STACK", "Stack");
  t.Method("push", "receiver, value", [](const Value& self, S& s, Args args) -> Value {
    s.Push(args[1]);
    return self;
  });
  // Pop's result goes out unchanged, so what an empty stack gives is decided in the engine.
  t.Method("pop", "receiver", [](const Value&, S& s, Args) { return s.Pop(); });
  addSequenceCommon<value::Stack>(t);
  t.Method("push_all", "receiver, array", [](const Value& self, S& s, Args args) -> Value {
    const value::Array* a = args[1].as<value::Array>();
    if (!a) return RuntimeError(RequiresArray("push_all"));
    // PushAll runs inside the call, so the items are on the stack before self is returned.
    value::WithStableArray(*a, [&](const value::Array& items) { s.PushAll(items); });
    return self;
  });
  t.Method("pop_all", "receiver, count", [](const Value&, S& s, Args args) -> Value {
    // asInteger is reached only for an Integer. The range of count is not tested here; PopAll gets
    // the number as it is.
    if (!args[1].isInteger()) return RuntimeError(MustBeInteger("count"));
    return Value(s.PopAll(args[1].asInteger()));
  });
}

// Follows the same pattern as installStack. A method both types need belongs in addSequenceCommon,
// while the adding and removing methods stay here because their names and engine calls differ.
void installQueue(Builder& b) {
  b.CapacityConstructor(
      "new_queue", "Creates and returns a new empty queue with optional capacity", 16,
      engines::Queue::kMaxCapacity, [](int64_t capacity) {
        return Value(MakeRef<value::Queue>(engines::Queue::NewQueueWithCapacity(capacity)));
      });

  using Q = engines::Queue;
  auto t = b.Methods<value::Queue>("QUEUE", "Queue");
  t.Method("enqueue", "receiver, value", [](const Value& self, Q& q, Args args) -> Value {
    q.Enqueue(args[1]);
    return self;
  });
  t.Method("dequeue", "receiver", [](const Value&, Q& q, Args) { return q.Dequeue(); });
  addSequenceCommon<value::Queue>(t);
  t.Method("enqueue_all", "receiver, array", [](const Value& self, Q& q, Args args) -> Value {
    const value::Array* a = args[1].as<value::Array>();
    // Any argument but an Array ends here, before the queue is touched.
    if (!a) return RuntimeError(RequiresArray("enqueue_all"));
    value::WithStableArray(*a, [&](const value::Array& items) { q.EnqueueAll(items); });
    return self;
  });
  t.Method("dequeue_all", "receiver, count", [](const Value&, Q& q, Args args) -> Value {
    if (!args[1].isInteger()) return RuntimeError(MustBeInteger("count"));
    // As with pop_all, only the type of count is checked before the engine call.
    return Value(q.DequeueAll(args[1].asInteger()));
  });
}

}  // namespace

// The entry point for both types; the two installers sit in the unnamed namespace and cannot be
// called from other files.
void InstallStackAndQueue(Builder& builder) {
  installStack(builder);
  installQueue(builder);
}

}  // namespace morvith::stdlib::collections
