/*
 * Implements the global functions scripts can call, all with one signature, and binds them to
 * their names in a table built on first use. Each function checks its argument count and kinds,
 * then reports failure as a value: a plain error, or a result and error pair for the pair forms.
 * An interrupted wait returns InterruptedError unpaired in both styles. Functions that take arrays
 * copy the elements under ReadAccess and build a new array, leaving the argument as it was.
 * PredeclaredValue finds an entry by its symbol's distance from the first builtin symbol, so
 * names, functions and symbols must keep one order.
 */
#include "interp/builtins.h"

#include <chrono>
#include <new>
#include <thread>

#include "interp/builtin_names.h"
#include "interp/eval.h"
#include "interp/map.h"
#include "interp/poll.h"
#include "interp/types.h"
#include "base/stdio.h"
#include "stdlib/registry.h"
#include "value/gc.h"
#include "value/interrupt.h"
#include "value/operators.h"
#include "value/stable_sort.h"
#include "value/task.h"

namespace morvith::interp {

namespace {

using Args = std::span<const Value>;

std::string given(Args args) { return " (" + std::to_string(args.size()) + " given)"; }

// The pair forms of sort, sortBy, awaitWithTimeout and sleepUntil.
Value pairOk(Value v) { return Value(value::Tuple::Make({std::move(v), Value()})); }
// The error takes the second place, where pairOk puts a default Value. For sleepUntil both places
// are default Values on success, so a script has to test the second one.
Value pairFail(std::string message) {
  return Value(value::Tuple::Make({Value(), value::MakeErrorValue(std::move(message))}));
}

// A longer wait ends at kMaxWaitMillis, though the timeout message of awaitWithTimeout still names
// the duration the script asked for.
std::chrono::milliseconds millis(int64_t ms) {
  return std::chrono::milliseconds(std::min(ms, kMaxWaitMillis));
}

Value Range(const Builtin&, Args args, Environment*) {
  if (args.size() != 1) return MakePlainError("range() takes exactly 1 argument" + given(args));
  if (!args[0].isInteger()) {
    return MakePlainError("range() argument must be an integer, got " + KindName(args[0]));
  }
  // range(3) gives [0, 1, 2] and range(0) an empty array; the count itself is never an element.
  int64_t n = args[0].asInteger();
  if (n < 0) return MakePlainError("range() argument must be non-negative, got " + std::to_string(n));
  // A count that cannot be held is an error, not a crash.
  if (n > value::Array::kMaxRoom) {
    return MakePlainError("range() argument too large, got " + std::to_string(n));
  }
  try {
    value::ElementVector out;
    // Reserving first gives AdviseHugePages the final buffer before the loop writes to it, and the
    // n pushes then never reallocate.
    out.reserve(static_cast<size_t>(n));
    value::AdviseHugePages(out);
    for (int64_t i = 0; i < n; ++i) out.push_back(Value::Integer(i));
    return Value(value::MakeRef<value::Array>(std::move(out)));
  } catch (const std::bad_alloc&) {
    // Memory can run out below kMaxRoom too, and the script then gets the same error as for a
    // count above it.
    return MakePlainError("range() argument too large, got " + std::to_string(n));
  }
}

// Returns a new array and never grows the one passed in, so a script must keep the result, and
// each call costs a copy of all elements.
Value Append(const Builtin&, Args args, Environment*) {
  if (args.size() < 2) return MakePlainError("append() takes at least 2 arguments" + given(args));
  try {
    if (const TypedArray* t = AsTypedArray(args[0])) {
      // All new values are checked before anything is copied, so one mismatch rejects the whole
      // call. The message counts from 1 with the array as argument 1: in append(t, 5, "x") on an
      // integer array, "x" is argument 3.
      for (size_t i = 1; i < args.size(); ++i) {
        std::string_view actual = TypeName(args[i]);
        if (!IsTypeCompatible(t->ElementType(), actual)) {
          return MakePlainError("append(): argument " + std::to_string(i + 1) +
                                " type mismatch: expected " + t->ElementType() + ", got " +
                                std::string(actual));
        }
      }
      std::vector<Value> out;
      {
        // The access covers only the copying. Adding the new values works on a local vector and
        // does not need it.
        value::ReadAccess access(*t);
        out = t->Elements();
      }
      out.insert(out.end(), args.begin() + 1, args.end());
      // Taken after the insert, so the new array's size includes the appended values: 3 elements
      // plus 2 gives 5.
      int64_t size = static_cast<int64_t>(out.size());
      return Value(value::MakeRef<TypedArray>(t->ElementType(), std::move(out), size));
    }
    if (const auto* a = args[0].as<value::Array>()) {
      value::ElementVector out;
      {
        value::ReadAccess access(*a);
        const value::ElementVector& in = a->Elements();
        out.reserve(in.size() + args.size() - 1);
        out.insert(out.end(), in.begin(), in.end());
      }
      out.insert(out.end(), args.begin() + 1, args.end());
      return Value(value::MakeRef<value::Array>(std::move(out)));
    }
  } catch (const std::bad_alloc&) {
    return MakePlainError("append(): out of memory");
  } catch (const std::length_error&) {
    return MakePlainError("append(): out of memory");
  }
  return MakePlainError("append(): first argument must be an array or typed array, got " +
                        KindName(args[0]));
}

// Turns ["a", "b"] into [[0, "a"], [1, "b"]]. Unlike len and sort, it does not take a typed array.
Value Enumerate(const Builtin&, Args args, Environment*) {
  if (args.size() != 1) return MakePlainError("enumerate() takes exactly 1 argument" + given(args));
  const auto* a = args[0].as<value::Array>();
  if (!a) return MakePlainError("enumerate() argument must be an array, got " + KindName(args[0]));
  std::vector<Value> elements;
  {
    value::ReadAccess access(*a);
    elements = a->Elements();
  }
  std::vector<Value> out;
  out.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    out.push_back(value::MakeArray({Value::Integer(static_cast<int64_t>(i)), elements[i]}));
  }
  return value::MakeArray(std::move(out));
}

Value Len(const Builtin&, Args args, Environment*) {
  if (args.size() != 1) return MakePlainError("len() takes exactly 1 argument" + given(args));
  const Value& v = args[0];
  if (const auto* a = v.as<value::Array>()) {
    value::ReadAccess access(*a);
    return Value::Integer(static_cast<int64_t>(a->Elements().size()));
  }
  if (const TypedArray* t = AsTypedArray(v)) {
    value::ReadAccess access(*t);
    return Value::Integer(static_cast<int64_t>(t->Elements().size()));
  }
  if (const Map* m = AsMap(v)) {
    value::ReadAccess access(*m);
    return Value::Integer(static_cast<int64_t>(m->Size()));
  }
  if (const auto* s = v.as<value::String>()) return Value::Integer(static_cast<int64_t>(s->size()));
  return MakePlainError("len() argument must be an array, map, or string, got " + KindName(v));
}

// The elements of an array or typed array, or false for any other value.
bool elementsOf(const Value& v, std::vector<Value>& out) {
  if (const auto* a = v.as<value::Array>()) {
    value::ReadAccess access(*a);
    out = a->Elements();
    return true;
  }
  if (const TypedArray* t = AsTypedArray(v)) {
    value::ReadAccess access(*t);
    out = t->Elements();
    return true;
  }
  return false;
}

bool isNumber(const Value& v) {
  return v.isInteger() || v.isFloat() || v.is(kKinds.float32);
}

// Only for a number that is not an integer: whatever is not a plain float is read as a Float32
// without a check.
double floatOf(const Value& v) {
  if (v.isFloat()) return v.asFloat();
  return As<Float32>(v, kKinds.float32)->Get();
}

// The order of two numbers: integers against floats exactly, as the bytecode engine sorts.
bool numberBefore(const Value& x, const Value& y) {
  if (x.isInteger()) {
    if (y.isInteger()) return x.asInteger() < y.asInteger();
    int c = value::CompareIntFloat(x.asInteger(), floatOf(y));
    return c == -1;
  }
  // The integer has to go first, so the question is turned round: for 1.5 before 2,
  // CompareIntFloat(2, 1.5) must be 1. A pair without order gives neither 1 nor -1 and counts as
  // not before.
  if (y.isInteger()) return value::CompareIntFloat(y.asInteger(), floatOf(x)) == 1;
  return floatOf(x) < floatOf(y);
}

// Sorts a copy and returns it as a plain array, for a typed array as well.
Value Sort(const Builtin&, Args args, Environment*) {
  if (args.size() != 1) return pairFail("sort() takes exactly 1 argument" + given(args));
  std::vector<Value> copy;
  if (!elementsOf(args[0], copy)) {
    return pairFail("sort() argument must be an array, got " + KindName(args[0]));
  }
  // The first element fixes the kind and the rest must match it: [1, 2.5] is all numbers, while
  // [1, "a"] fails at its second element. An empty array stays kUnknown and takes the number
  // branch, where there is nothing to compare.
  enum { kUnknown, kText, kNumber } kind = kUnknown;
  for (const Value& e : copy) {
    bool text = e.isString(), number = isNumber(e);
    if (!text && !number) {
      return pairFail("sort(): unsupported element type " + KindName(e) + " without comparator");
    }
    if (kind == kUnknown) {
      kind = text ? kText : kNumber;
    } else if ((kind == kText) != text) {
      return pairFail("sort(): mixed element types are not supported without a comparator");
    }
  }
  if (kind == kText) {
    value::StableSort(copy, [](const Value& x, const Value& y) {
      return x.as<value::String>()->view() < y.as<value::String>()->view();
    });
  } else {
    value::StableSort(copy, numberBefore);
  }
  return pairOk(value::MakeArray(std::move(copy)));
}

Value SortBy(const Builtin&, Args args, Environment* env) {
  if (args.size() != 2) return pairFail("sortBy() takes exactly 2 arguments" + given(args));
  std::vector<Value> copy;
  if (!elementsOf(args[0], copy)) {
    return pairFail("sortBy() first argument must be an array, got " + KindName(args[0]));
  }
  const Value& cmp = args[1];
  if (!AsFunction(cmp) && !AsBuiltin(cmp)) {
    return pairFail("sortBy(): comparator must be a function returning bool");
  }
  // The comparator runs script code in the middle of the sort. It works on the copy, with no
  // ReadAccess held, so a comparator that changes the original array does not disturb the sort.
  // Elements it puts in neither order keep their original order.
  value::StableSort(copy, [&](const Value& x, const Value& y) {
    Value pair[2] = {x, y};
    Value r = ApplyFunction(cmp, pair, env);
    // Anything but true, an error included, counts as "not before".
    return r.isBoolean() && r.asBoolean();
  });
  return pairOk(value::MakeArray(std::move(copy)));
}

Value Make(const Builtin&, Args args, Environment*) {
  if (args.size() != 1) return MakePlainError("make() takes exactly 1 argument" + given(args));
  return Value(value::MakeRef<Map>());
}

Value Await(const Builtin&, Args args, Environment*) {
  if (args.size() != 1) return MakePlainError("await() takes exactly 1 argument" + given(args));
  const auto* t = args[0].as<value::Task>();
  if (!t) return MakePlainError("await() argument must be a task, got " + KindName(args[0]));
  // The result is read only after the task has signalled that it is done.
  if (WaitForSignal(t->Done()) == WaitEnd::kInterrupted) return InterruptedError();
  return t->Result();
}

Value Sleep(const Builtin&, Args args, Environment*) {
  if (args.size() != 1) return MakePlainError("sleep() takes exactly 1 argument" + given(args));
  if (!args[0].isInteger()) {
    return MakePlainError("sleep() argument must be an integer (milliseconds), got " +
                          KindName(args[0]));
  }
  int64_t ms = args[0].asInteger();
  if (ms < 0) return MakePlainError("sleep() duration must be non-negative, got " + std::to_string(ms));
  bool slept;
  {
    // The inner block ends the parked state before InterruptedError can build its value.
    // BeforeBlocking is skipped for sleep(0), which has no time to wait.
    value::ParkedScope parked;
    if (ms > 0) base::BeforeBlocking();
    slept = value::InterruptibleSleep(millis(ms));
  }
  return slept ? Value() : InterruptedError();
}

Value NewGroup(const Builtin&, Args args, Environment*) {
  if (!args.empty()) return MakePlainError("newGroup() takes exactly 0 arguments" + given(args));
  return Value(value::MakeRef<value::TaskGroup>());
}

Value AwaitWithTimeout(const Builtin&, Args args, Environment*) {
  if (args.size() != 2) return pairFail("awaitWithTimeout() takes exactly 2 arguments" + given(args));
  const auto* t = args[0].as<value::Task>();
  if (!t) return pairFail("awaitWithTimeout() first argument must be a task, got " + KindName(args[0]));
  if (!args[1].isInteger()) {
    return pairFail("awaitWithTimeout() second argument must be an integer (milliseconds), got " +
                    KindName(args[1]));
  }
  int64_t ms = args[1].asInteger();
  if (ms < 0) return pairFail("awaitWithTimeout(): duration must be non-negative, got " + std::to_string(ms));
  // A timeout ends only the wait. Nothing here cancels the task, so a script can await it again
  // later.
  switch (WaitForSignal(t->Done(), millis(ms))) {
    case WaitEnd::kInterrupted:
      return InterruptedError();
    case WaitEnd::kTimedOut:
      return pairFail("timeout after " + std::to_string(ms) + "ms");
    case WaitEnd::kSignaled:
      break;
  }
  return pairOk(t->Result());
}

Value NewCancelToken(const Builtin&, Args args, Environment*) {
  if (!args.empty()) return MakePlainError("newCancelToken() takes exactly 0 arguments" + given(args));
  return Value(value::MakeRef<value::CancelToken>());
}

Value Cancel(const Builtin&, Args args, Environment*) {
  if (args.size() != 1) return MakePlainError("cancel() takes exactly 1 argument" + given(args));
  auto* token = args[0].as<value::CancelToken>();
  if (!token) return MakePlainError("cancel() argument must be a CancelToken, got " + KindName(args[0]));
  token->Cancel();
  return Value();
}

Value IsCancelled(const Builtin&, Args args, Environment*) {
  if (args.size() != 1) return MakePlainError("isCancelled() takes exactly 1 argument" + given(args));
  const auto* token = args[0].as<value::CancelToken>();
  if (!token) {
    return MakePlainError("isCancelled() argument must be a CancelToken, got " + KindName(args[0]));
  }
  return Value::Boolean(token->Cancelled());
}

Value SleepUntil(const Builtin&, Args args, Environment*) {
  if (args.size() != 2) return pairFail("sleepUntil() takes exactly 2 arguments" + given(args));
  if (!args[0].isInteger()) {
    return pairFail("sleepUntil() first argument must be an integer (milliseconds), got " +
                    KindName(args[0]));
  }
  int64_t ms = args[0].asInteger();
  if (ms < 0) return pairFail("sleepUntil(): duration must be non-negative, got " + std::to_string(ms));
  const auto* token = args[1].as<value::CancelToken>();
  if (!token) {
    return pairFail("sleepUntil() second argument must be a CancelToken, got " + KindName(args[1]));
  }
  // The outcomes are the reverse of awaitWithTimeout's: running out the time is success, and a
  // signal means the token was cancelled, which is reported as an error.
  switch (WaitForSignal(token->Done(), millis(ms))) {
    case WaitEnd::kInterrupted:
      return InterruptedError();
    case WaitEnd::kSignaled:
      return pairFail("cancelled");
    case WaitEnd::kTimedOut:
      break;
  }
  return pairOk(Value());
}

// Entry i implements name i of kBuiltinNames. A builtin added or moved in one list must be added
// or moved at the same place in the other, or a name would call another function.
constexpr BuiltinFn kFunctions[kBuiltinCount] = {
    Range, Append, Enumerate, Len,           Sort,         SortBy,         Make,      Await,
    Sleep, NewGroup, AwaitWithTimeout, NewCancelToken, Cancel, IsCancelled, SleepUntil,
};

// Holds the builtins in order and the assert module in the extra last place, which stays a default
// Value when the registry has no such module.
struct Predeclared {
  Value values[kBuiltinCount + 1];
  Predeclared() {
    for (int i = 0; i < kBuiltinCount; ++i) {
      values[i] = Value(value::MakeRef<Builtin>(kBuiltinNames[static_cast<size_t>(i)], kFunctions[i]));
    }
    if (const value::Module* m = stdlib::FindModule("assert")) {
      values[kBuiltinCount] = Value(value::MakeRef<ModuleObject>(
          Value(const_cast<value::Module*>(m)), "assert"));
    }
  }
};

const Predeclared& predeclared() {
  // Built by the first caller, with other threads waiting until it is complete, and never
  // destroyed, so references to its values hold until the process ends.
  static const Predeclared* p = new Predeclared;
  return *p;
}

}  // namespace

const Value& PredeclaredValue(Symbol name) {
  // The name must be a builtin's symbol, as the index is not checked: kFirstBuiltinSymbol + 3
  // gives entry 3, `len`.
  return predeclared().values[name - kFirstBuiltinSymbol];
}

const Value& AssertModule() { return predeclared().values[kBuiltinCount]; }

}  // namespace morvith::interp
