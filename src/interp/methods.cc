// Methods of maps, task groups and the library objects scripts hold.
#include <atomic>
#include <thread>

#include "interp/convert.h"
#include "interp/eval.h"
#include "interp/map.h"
#include "interp/poll.h"
#include "value/interrupt.h"
#include "value/method_table.h"
#include "value/task.h"

namespace morvith::interp {

namespace {

using Args = std::span<const Value>;

// The library kinds whose methods come from their method tables.
bool libraryReceiver(value::ObjectKind k) {
  using K = value::ObjectKind;
  switch (k) {
    case K::kSet:
    case K::kStack:
    case K::kQueue:
    case K::kLinkedList:
    case K::kBinarySearchTree:
    case K::kTreeIterator:
    case K::kEnhancedArray:
    case K::kEnhancedMap:
    case K::kConcurrentStack:
    case K::kConcurrentQueue:
    case K::kConcurrentSet:
    case K::kConcurrentMap:
    case K::kMutex:
    case K::kRWMutex:
    case K::kStringBuilder:
      return true;
    default:
      // Any other object a library module registered methods for.
      return value::MethodsForKind(k) != nullptr;
  }
}

// The fixed names are tested first, so an entry stored under "keys" or "delete" cannot be called
// as a method. A held function is fetched through Get, which copies it out and releases the map's
// lock before ApplyFunction runs, so the function may itself change the map it came from.
Value mapMethod(Map& m, std::string_view name, Args args, Environment* env) {
  if (name == "has" || name == "contains" || name == "delete") {
    if (args.size() != 1) {
      return NewErrorWithStack(env, "map." + std::string(name) + "(key) expected 1 argument");
    }
    // Checked here because Contains and Remove report an unhashable key and an absent one alike,
    // as false.
    if (!interp::Hashable(args[0])) {
      return NewErrorWithStack(env, "unusable as map key: " + KindName(args[0]));
    }
    if (name == "delete") {
      // The result is dropped: deleting an absent key gives null, just as deleting a present one
      // does.
      m.Remove(args[0]);
      return Value();
    }
    return Value::Boolean(m.Contains(args[0]));
  }
  if (name == "keys" || name == "values") {
    if (!args.empty()) {
      return NewErrorWithStack(env, "map." + std::string(name) + "() expected 0 arguments");
    }
    std::vector<Value> out;
    // The pairs are the snapshot's own copies, so moving out of them leaves the map untouched, and
    // keys() and values() follow the same order.
    for (auto& [k, v] : m.Snapshot()) out.push_back(name == "keys" ? std::move(k) : std::move(v));
    return value::MakeArray(std::move(out));
  }
  // Any other name calls the function the map holds under it (the methods of an HTTP
  // response object are such entries).
  Value entry;
  if (m.Get(value::MakeString(name), entry) && (AsFunction(entry) || AsBuiltin(entry)))
    return ApplyFunction(entry, args, env);
  return NewErrorWithStack(env, "unknown map method '" + std::string(name) + "'");
}

Value resultOf(const value::Task& t) { return t.Result(); }

// The receiver is the script's value for this same group; add and addAll hand it back so that
// calls can be chained, as in g.add(a).add(b).
Value groupMethod(const Ref<value::TaskGroup>& group, const Value& receiver, std::string_view name,
                  Args args, Environment* env) {
  // Null means the argument count is right; anything else is the error to return.
  auto noArgs = [&](std::string_view method) -> Value {
    if (args.empty()) return Value();
    return NewErrorWithStack(env, "group." + std::string(method) + "() expected 0 arguments");
  };
  if (name == "add") {
    if (args.size() != 1) return NewErrorWithStack(env, "group.add(task) expected 1 argument");
    Ref<value::Task> task = args[0].ref<value::Task>();
    if (!task)
      return NewErrorWithStack(env, "group.add() expects a task, got " + KindName(args[0]));
    group->Add(std::move(task));
    return receiver;
  }
  if (name == "addAll") {
    if (args.size() != 1) return NewErrorWithStack(env, "group.addAll(array) expected 1 argument");
    // Elements are copied out first, so the array's lock is released before the tasks are added.
    std::vector<Value> elements;
    if (const auto* a = args[0].as<value::Array>()) {
      value::ReadAccess access(*a);
      elements = a->Elements();
    } else if (const TypedArray* t = AsTypedArray(args[0])) {
      value::ReadAccess access(*t);
      elements = t->Elements();
    } else {
      return NewErrorWithStack(
          env, "group.addAll() expects an array of tasks, got " + KindName(args[0]));
    }
    // Tasks are added as they are checked: given [t0, 5, t1], t0 has joined the group by the time
    // the error for element 1 comes back.
    for (size_t i = 0; i < elements.size(); ++i) {
      Ref<value::Task> task = elements[i].ref<value::Task>();
      if (!task) {
        return NewErrorWithStack(env, "group.addAll(): element " + std::to_string(i) +
                                          " is not a task (got " + KindName(elements[i]) + ")");
      }
      group->Add(std::move(task));
    }
    return receiver;
  }
  if (name == "len") {
    if (Value e = noArgs("len"); !e.isNull()) return e;
    return Value::Integer(static_cast<int64_t>(group->size()));
  }
  if (name == "clear") {
    if (Value e = noArgs("clear"); !e.isNull()) return e;
    group->Clear();
    return Value();
  }
  if (name == "tasks") {
    if (Value e = noArgs("tasks"); !e.isNull()) return e;
    std::vector<Value> out;
    for (auto& t : group->Tasks()) out.push_back(Value(std::move(t)));
    return value::MakeArray(std::move(out));
  }
  if (name == "awaitAll") {
    if (Value e = noArgs("awaitAll"); !e.isNull()) return e;
    std::vector<Value> out;
    // Waits in the group's order, so results line up with the tasks and not with the order of
    // finishing. An interrupt discards the results gathered so far.
    for (const auto& t : group->Tasks()) {
      if (WaitForSignal(t->Done()) == WaitEnd::kInterrupted) return InterruptedError();
      out.push_back(resultOf(*t));
    }
    return value::MakeArray(std::move(out));
  }
  if (name == "awaitAny") {
    if (Value e = noArgs("awaitAny"); !e.isNull()) return e;
    // Holding these references keeps the tasks alive while signals has pointers obtained from
    // them.
    std::vector<Ref<value::Task>> tasks = group->Tasks();
    if (tasks.empty()) return NewErrorWithStack(env, "group.awaitAny(): group is empty");
    // Waiters are registered on the completion signals themselves: no thread per task. The
    // lowest finished position wins, as when polling.
    std::vector<const value::CompletionSignal*> signals;
    signals.reserve(tasks.size());
    for (const auto& t : tasks) signals.push_back(&t->Done());
    int i = -1;
    // Without interrupts one unbounded wait is enough. With them the wait is cut into slices, so
    // that an interrupt can be noticed in between; a slice that ends with nothing finished leaves
    // i negative and the waiting goes on.
    if (!value::InterruptsEnabled()) {
      i = value::CompletionSignal::WaitAny(signals);
    } else if (!value::WaitInterruptibly([&](std::chrono::nanoseconds slice) {
                 i = value::CompletionSignal::WaitAny(signals, slice);
                 return i >= 0;
               })) {
      return InterruptedError();
    }
    // The first element is the position in tasks, so a script can tell which one finished: (1,
    // result) stands for the second task.
    return Value(value::Tuple::Make({Value::Integer(i), resultOf(*tasks[static_cast<size_t>(i)])}));
  }
  return NewErrorWithStack(env, "unknown task_group method '" + std::string(name) + "'");
}

}  // namespace

bool IsMethodReceiver(const Value& v) noexcept {
  // Only objects are asked for their kind, so this test has to come first.
  if (!v.isObject()) return false;
  value::ObjectKind k = v.kind();
  return k == kKinds.map || k == value::ObjectKind::kTaskGroup || libraryReceiver(k);
}

Value EvalObjectMethodCall(const Value& receiver, std::string_view name, Args args,
                           Environment* env) {
  if (Map* m = AsMap(receiver)) return mapMethod(*m, name, args, env);
  if (Ref<value::TaskGroup> g = receiver.ref<value::TaskGroup>()) {
    return groupMethod(g, receiver, name, args, env);
  }
  if (libraryReceiver(receiver.kind())) {
    if (const value::BuiltinFunction* fn = value::FindMethod(receiver, name)) {
      // Library functions take the library's form of values, so the receiver and arguments are
      // converted on the way in and the result on the way out. The receiver goes ahead of the
      // arguments: s.add(1) calls the function with s and 1.
      ValueList converted;
      converted.push_back(EvalToStdlib(receiver));
      for (const Value& a : args) converted.push_back(EvalToStdlib(a));
      return StdlibToEval(fn->Call(converted));
    }
  }
  return NewErrorWithStack(env, "type " + std::string(TypeName(receiver)) +
                                    " does not have method '" + std::string(name) + "'");
}

}  // namespace morvith::interp
