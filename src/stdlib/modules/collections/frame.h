// The frame shared by the collections module's containers: constructor argument conventions,
// the method adapter (count with the receiver, then receiver, then the body) and the builder
// through which each container installs its constructor and method table.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "stdlib/library.h"
#include "stdlib/modules/collections/results.h"
#include "value/concurrency.h"
#include "value/containers/task_lock.h"
#include "value/method_table.h"

namespace morvith::stdlib::collections {

using value::ObjectKind;

// Reads the optional capacity of a capacity-taking constructor ("new_stack" and the like):
// none gives `fallback`; one non-Integer, more than one argument, or a capacity above
// `maxCapacity` give the Error to return. NullValue on success.
Value CapacityArg(Args args, std::string_view constructor, int64_t fallback, int64_t maxCapacity,
                  int64_t* capacity);
// For constructors without parameters: NullValue, or the "accepts no arguments" Error.
Value NoArgs(Args args, std::string_view constructor);

// Installs constructors into the module record and method tables into the registry.
class Builder {
 public:
  explicit Builder(value::Module& module) : module_(module) {}

  // A constructor entry: Name is the key, Doc the one-line summary.
  void Constructor(std::string_view name, std::string_view doc, value::NativeFn fn);
  // A constructor whose one optional argument is a capacity, read by CapacityArg with
  // `fallback` and `maxCapacity`; `make` builds the container of that capacity.
  void CapacityConstructor(std::string_view name, std::string_view doc, int64_t fallback,
                           int64_t maxCapacity, std::function<Value(int64_t)> make);

  // Starts the method table of wrapper kind W (which has W::kKind); `typeName` is the wrapper's
  // Type(), `displayName` its name in messages ("Stack"). The table lives for the process.
  template <class W>
  class Table {
   public:
    Table(value::MethodTable& table, std::string_view displayName)
        : table_(table), displayName_(displayName) {}

    // Adds a method; params start with "receiver" and fix the argument count. `body` is called
    // as body(receiver, engine, args) once the count and the receiver have passed. A sequential
    // engine's body runs under the engine's task lock once tasks run (containers/task_lock.h);
    // no body calls script code.
    template <class F>
    Table& Method(std::string_view method, std::string_view params, F body) {
      return add(method, params, std::move(body), kTaskLocked);
    }

    // The same without the task lock, for bodies that lock for themselves: printing (which
    // copies under the lock and prints after releasing it) and methods reading a second engine.
    template <class F>
    Table& MethodUnlocked(std::string_view method, std::string_view params, F body) {
      return add(method, params, std::move(body), false);
    }

    // The methods every plain container has, in this order: is_empty, size, clear (which
    // answers the receiver), to_array and inspect.
    Table& BasicMethods() {
      using E = typename W::EngineType;
      return Method("is_empty", "receiver",
                    [](const Value&, E& e, Args) { return BooleanResult(e.IsEmpty()); })
          .Method("size", "receiver",
                  [](const Value&, E& e, Args) { return IntegerResult(e.Size()); })
          .Method("clear", "receiver",
                  [](const Value& self, E& e, Args) -> Value {
                    e.Clear();
                    return self;
                  })
          .Method("to_array", "receiver",
                  [](const Value&, E& e, Args) { return Value(e.ToArray()); })
          .MethodUnlocked("inspect", "receiver",
                          [](const Value&, E& e, Args) { return PrintedForm(e); });
    }

    // "reserve": an Integer capacity, then the engine's Reserve; answers the receiver or the
    // engine's Error.
    Table& ReserveMethod() {
      return Method("reserve", "receiver, capacity",
                    [](const Value& self, typename W::EngineType& e, Args args) -> Value {
                      if (!args[1].isInteger()) return RuntimeError(MustBeInteger("capacity"));
                      Value err = reserveIn(e, args[1].asInteger());
                      return err.isNull() ? self : err;
                    });
    }

    // A method whose one argument must be another container of this kind: `body` is called as
    // body(receiver, engine, other's engine) once it is.
    template <class F>
    Table& MethodWithOther(std::string_view method, std::string_view params, F body) {
      std::string otherMessage = RequiresAnother(method, displayName_);
      return MethodUnlocked(
          method, params,
          [otherMessage, body](const Value& self, typename W::EngineType& engine,
                               Args args) -> Value {
            const W* other = args[1].as<W>();
            if (!other || !other->engine()) return RuntimeError(otherMessage);
            if constexpr (kTaskLocked) {
              // Both locks, in address order (once when the other is the receiver itself).
              value::containers::TaskGuard guard(engine, *other->engine());
              return body(self, engine, *other->engine());
            } else {
              return body(self, engine, *other->engine());
            }
          });
    }

   private:
    static constexpr bool kTaskLocked =
        std::is_base_of_v<value::containers::TaskLocked, typename W::EngineType>;

    template <class F>
    Table& add(std::string_view method, std::string_view params, F body, bool lock) {
      size_t count = ParamCount(params);
      std::string countMessage = MethodCount(method, params);
      std::string receiverMessage = InvalidReceiver(displayName_, method);
      auto fn = [count, countMessage, receiverMessage, body, lock](Args args) -> Value {
        if (args.size() != count) return RuntimeError(countMessage);
        W* w = args.empty() ? nullptr : args[0].as<W>();
        if (!w || !w->engine()) return RuntimeError(receiverMessage);
        if constexpr (kTaskLocked) {
          if (value::ConcurrentUse() && lock) [[unlikely]] {
            value::containers::TaskGuard guard(*w->engine());
            return body(args[0], *w->engine(), args);
          }
        }
        return body(args[0], *w->engine(), args);
      };
      table_.Add(std::string(method), value::MakeRef<value::BuiltinFunction>("", "", fn));
      return *this;
    }

    // The enhanced array's and map's engines take their own access lock here; the sequential
    // engines' task lock is already held by the adapter.
    template <class E>
    static Value reserveIn(E& e, int64_t n) {
      if constexpr (requires { e.accessLock(); }) {
        value::WriteAccess access(e);
        return e.Reserve(n);
      } else {
        return e.Reserve(n);
      }
    }

    value::MethodTable& table_;
    std::string_view displayName_;
  };

  template <class W>
  Table<W> Methods(std::string_view typeName, std::string_view displayName) {
    value::MethodTable& table = newTable(W::kKind, typeName, displayName);
    return Table<W>(table, displayName);
  }

 private:
  value::MethodTable& newTable(ObjectKind kind, std::string_view typeName,
                               std::string_view displayName);
  value::Module& module_;
};

// Each container installs itself through one of these, called once at start-up.
void InstallEnhanced(Builder& builder);
void InstallStackAndQueue(Builder& builder);
void InstallSet(Builder& builder);
void InstallLinkedList(Builder& builder);
void InstallTree(Builder& builder);
void InstallConcurrent(Builder& builder);

}  // namespace morvith::stdlib::collections
