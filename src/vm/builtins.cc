// The fourteen global builtins every machine binds, and the `assert` module binding.
#include <chrono>
#include <cmath>
#include <new>
#include <thread>

#include <fmt/core.h>

#include "base/stdio.h"
#include "stdlib/registry.h"
#include "value/concurrency.h"
#include "value/gc.h"
#include "value/operators.h"
#include "value/stable_sort.h"
#include "vm/task_builtins.h"
#include "vm/virtual_machine.h"

namespace morvith::vm {

using value::Value;

namespace {

// Scalars made by builtins count as pool hits of the machine running the call.
void CountScalars(int64_t n) {
  // Current() can be null when no machine is running the call; the count is then simply dropped.
  if (VirtualMachine* vm = VirtualMachine::Current()) vm->CountPoolHits(n);
}

Value Fail(std::string message) { return value::MakeError(std::move(message)); }

// Builds the (null, error) pair through which sort and sortBy report failure. Success uses the
// same shape with the places swapped, (array, null), so a script can unpack both outcomes alike.
Value TupleError(std::string message) {
  return value::MakeTuple({Value(), value::MakeErrorValue(std::move(message))});
}

// The elements of an array that a task may change meanwhile.
std::vector<Value> ElementsOf(const value::Array& a) {
  // The returned copy is built before `access` is destroyed, so the whole copy happens under the
  // lock and the caller can then work without it.
  value::ReadAccess access(a);
  return a.Elements();
}

using value::StableSort;

// A strict order over integers and floats. Two integers are compared as integers, since converting
// them to double would make large neighbours such as 2^53 and 2^53 + 1 equal.
bool NumberLess(const Value& a, const Value& b) {
  if (a.isInteger() && b.isInteger()) return a.asInteger() < b.asInteger();
  if (a.isInteger()) return value::CompareIntFloat(a.asInteger(), b.asFloat()) == -1;
  // The integer has to be the first operand, so the sides are swapped and the wanted answer turns
  // from -1 to 1. For a = 2.5 and b = 3, comparing 3 with 2.5 gives 1, hence a < b.
  if (b.isInteger()) return value::CompareIntFloat(b.asInteger(), a.asFloat()) == 1;
  return a.asFloat() < b.asFloat();
}

Value Len(std::span<const Value> args) {
  if (args.size() != 1) {
    return Fail(fmt::format("len() takes exactly 1 argument ({} given)", args.size()));
  }
  const Value& x = args[0];
  int64_t n;
  if (const auto* a = x.as<value::Array>()) {
    value::ReadAccess access(*a);
    n = a->Size();
  } else if (const auto* m = x.as<value::Map>()) {
    value::ReadAccess access(*m);
    n = m->Size();
  } else if (const auto* s = x.as<value::String>()) {
    // This counts bytes, not characters: a two-byte UTF-8 letter gives 2, although slicing such a
    // string steps by characters.
    n = static_cast<int64_t>(s->size());
  } else {
    return Fail(fmt::format("len() argument must be an array, map, or string, got {}", x.Type()));
  }
  CountScalars(1);
  return Value::Integer(n);
}

// Builds a new array and leaves the one passed in unchanged, so a script has to use the result. At
// least one element must follow the array.
Value Append(std::span<const Value> args) {
  if (args.size() < 2) {
    return Fail(fmt::format("append() takes at least 2 arguments ({} given)", args.size()));
  }
  const auto* a = args[0].as<value::Array>();
  if (!a) {
    return Fail(
        fmt::format("append(): first argument must be an array, got {}", args[0].Type()));
  }
  try {
    value::ElementVector out;
    {
      value::ReadAccess access(*a);
      // Room for the old elements plus the arguments after the array: 3 elements and append(a, 7,
      // 8) reserve 3 + 3 - 1 = 5. With that, the second insert, made after the lock is gone, does
      // not reallocate.
      out.reserve(a->Elements().size() + args.size() - 1);
      out.insert(out.end(), a->Elements().begin(), a->Elements().end());
    }
    // args[0] is the array itself, so the new elements start at args[1].
    out.insert(out.end(), args.begin() + 1, args.end());
    return Value(MakeRef<value::Array>(std::move(out)));
  } catch (const std::bad_alloc&) {
    return Fail("append(): out of memory");
  } catch (const std::length_error&) {
    // reserve throws length_error rather than bad_alloc when the size exceeds what the vector can
    // ever hold; both give the script the same message.
    return Fail("append(): out of memory");
  }
}

Value Range(std::span<const Value> args) {
  if (args.size() != 1) {
    return Fail(fmt::format("range() takes exactly 1 argument ({} given)", args.size()));
  }
  if (!args[0].isInteger()) {
    return Fail(fmt::format("range() argument must be an integer, got {}", args[0].Type()));
  }
  int64_t n = args[0].asInteger();
  // Negatives must be turned away before the cast to size_t below, which would turn -1 into an
  // enormous count.
  if (n < 0) return Fail(fmt::format("range() argument must be non-negative, got {}", n));
  // A script may ask for any count; one that cannot be held is an error, not a crash.
  if (n > value::Array::kMaxRoom) {
    return Fail(fmt::format("range() argument too large, got {}", n));
  }
  try {
    value::ElementVector out;
    out.reserve(static_cast<size_t>(n));
    // Given after reserve, once the block exists, and before the loop first writes to it.
    value::AdviseHugePages(out);
    for (int64_t i = 0; i < n; ++i) out.push_back(Value::Integer(i));
    CountScalars(n);
    return Value(MakeRef<value::Array>(std::move(out)));
  } catch (const std::bad_alloc&) {
    return Fail(fmt::format("range() argument too large, got {}", n));
  }
}

// Turns ["a", "b"] into [[0, "a"], [1, "b"]]; each pair is an ordinary two-element array, not a
// tuple.
Value Enumerate(std::span<const Value> args) {
  if (args.size() != 1) {
    return Fail(fmt::format("enumerate() takes exactly 1 argument ({} given)", args.size()));
  }
  const auto* a = args[0].as<value::Array>();
  if (!a) {
    return Fail(fmt::format("enumerate() argument must be an array, got {}", args[0].Type()));
  }
  // Iterating over a copy means no lock is held while the pairs are allocated, and a task resizing
  // the array cannot disturb the loop.
  std::vector<Value> elements = ElementsOf(*a);
  std::vector<Value> out;
  out.reserve(elements.size());
  int64_t i = 0;
  for (const Value& e : elements) {
    out.push_back(value::MakeArray({Value::Integer(i++), e}));
  }
  // After the loop i equals the number of elements, one new index scalar for each; the elements
  // themselves are not counted.
  CountScalars(i);
  return value::MakeArray(std::move(out));
}

Value Sleep(std::span<const Value> args) {
  if (args.size() != 1) {
    return Fail(fmt::format("sleep() takes exactly 1 argument ({} given)", args.size()));
  }
  if (!args[0].isInteger()) {
    return Fail(fmt::format("sleep() argument must be an integer (milliseconds), got {}",
                            args[0].Type()));
  }
  int64_t ms = args[0].asInteger();
  if (ms < 0) return Fail(fmt::format("sleep() duration must be non-negative, got {}", ms));
  // Lives until the function returns, so it covers the whole wait. The argument checks come first
  // and return without entering it.
  value::ParkedScope parked;
  if (ms > 0) base::BeforeBlocking();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return Value();
}

// The stable order of a few elements, by insertion: no buffer, and a string compared by its first
// byte before the rest.
template <class Less>
void InsertionSort(value::ElementVector& v, Less less) {
  for (size_t i = 1; i < v.size(); ++i) {
    // Strictly less is what keeps the sort stable: an element equal to its left neighbour stays
    // where it is.
    if (!less(v[i], v[i - 1])) continue;
    Value moving = std::move(v[i]);
    size_t j = i;
    // The first shift needs no test, as the check above already showed v[i] < v[i - 1]. For {3, 1,
    // 2}: 1 moves ahead of 3, giving {1, 3, 2}; then 2 passes 3 and stops at 1.
    do {
      v[j] = std::move(v[j - 1]);
      --j;
    } while (j > 0 && less(moving, v[j - 1]));
    v[j] = std::move(moving);
  }
}

bool StringLess(const Value& x, const Value& y) {
  std::string_view a = x.as<value::String>()->view();
  std::string_view b = y.as<value::String>()->view();
  // An empty string has no first byte to read, so it goes to the full comparison, which puts it
  // before any non-empty one.
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    // The bytes must be compared as unsigned to agree with string_view's own order. Where char is
    // signed, byte 0xC3 would be -61 and sort before 'z' (122), whereas as 195 it sorts after.
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

// Arrays up to this long are sorted by insertion.
constexpr size_t kInsertionSortMax = 16;

// Sorts a copy by natural order and returns (array, null) or (null, error). Elements must be all
// strings or all numbers, where integers and floats may mix; this is settled before sorting, so
// the comparison functions can read the elements without checking their types.
Value Sort(std::span<const Value> args) {
  if (args.size() != 1) {
    return TupleError(fmt::format("sort() takes exactly 1 argument ({} given)", args.size()));
  }
  const auto* a = args[0].as<value::Array>();
  if (!a) {
    return TupleError(fmt::format("sort() argument must be an array, got {}", args[0].Type()));
  }
  value::ElementVector copy;
  {
    value::ReadAccess access(*a);
    // Copied under the lock and sorted outside it; the caller's array keeps its order.
    copy = value::ElementVector(a->Elements().begin(), a->Elements().end());
  }
  // Stays kUnknown only for an empty array. That takes the NumberLess branch below, where no
  // comparison is made, and yields a new empty array.
  enum { kUnknown, kString, kNumber } kind = kUnknown;
  bool nan = false;
  for (const Value& e : copy) {
    if (e.isString()) {
      if (kind == kNumber) {
        return TupleError("sort(): mixed element types are not supported without a comparator");
      }
      kind = kString;
    } else if (e.isInteger() || e.isFloat()) {
      if (kind == kString) {
        return TupleError("sort(): mixed element types are not supported without a comparator");
      }
      kind = kNumber;
      // NaN compares false with every float, so it breaks the consistent ordering that lets the
      // two algorithms be interchanged.
      nan = nan || (e.isFloat() && std::isnan(e.asFloat()));
    } else {
      return TupleError(
          fmt::format("sort(): unsupported element type {} without comparator", e.Type()));
    }
  }
  // Any stable sort gives the same order under a consistent comparison; with a NaN among the
  // numbers the order depends on the comparisons made, so those take the merge sort.
  if (copy.size() <= kInsertionSortMax && !nan) {
    if (kind == kString) {
      InsertionSort(copy, StringLess);
    } else {
      InsertionSort(copy, NumberLess);
    }
    return value::MakeTuple({Value(value::MakeRef<value::Array>(std::move(copy))), Value()});
  }
  std::vector<Value> elements(std::make_move_iterator(copy.begin()),
                              std::make_move_iterator(copy.end()));
  if (kind == kString) {
    StableSort(elements, StringLess);
  } else {
    StableSort(elements, NumberLess);
  }
  return value::MakeTuple({value::MakeArray(std::move(elements)), Value()});
}

// Sorts a copy with a script's "comes before" function, either a builtin or a closure. Errors
// cannot leave through the comparison callback, so they are noted in `failed` and `error` and
// reported once the sort has returned.
Value SortBy(std::span<const Value> args) {
  if (args.size() != 2) {
    return TupleError(fmt::format("sortBy() takes exactly 2 arguments ({} given)", args.size()));
  }
  const auto* a = args[0].as<value::Array>();
  if (!a) {
    return TupleError(
        fmt::format("sortBy() first argument must be an array, got {}", args[0].Type()));
  }
  const Value& cmp = args[1];
  // A snapshot, so a comparator that changes the array while it runs does not affect the elements
  // being sorted.
  std::vector<Value> copy = ElementsOf(*a);
  std::string error;
  bool failed = false;
  // May be null; only closures and compiled functions need a machine, so a builtin comparator
  // works without one.
  VirtualMachine* vm = VirtualMachine::Current();
  StableSort(copy, [&](const Value& x, const Value& y) {
    // The sort cannot be stopped midway. After the first failure each further comparison answers
    // false at once, so the comparator is not called again and the first error is kept.
    if (failed) return false;
    Value result;
    if (const auto* bf = cmp.as<value::BuiltinFunction>()) {
      Value pair[2] = {x, y};
      result = bf->Call(pair);
    } else if (cmp.is(value::ObjectKind::kClosure) ||
               cmp.is(value::ObjectKind::kCompiledFunction)) {
      if (!vm) {
        failed = true;
        error = "sortBy: closure call error: no running machine";
        return false;
      }
      auto r = vm->CallForSort(cmp, x, y);
      if (!r) {
        failed = true;
        error = r.error();
        return false;
      }
      result = std::move(*r);
    } else {
      failed = true;
      error = "unsupported comparator type: " + value::HostTypeName(cmp);
      return false;
    }
    // There is no truthiness here: a comparator returning 1 or -1 is an error.
    if (!result.isBoolean()) {
      failed = true;
      error = fmt::format("comparator must return boolean, got {}", result.Type());
      return false;
    }
    return result.asBoolean();
  });
  // The copy may be only partly ordered at this point, so it is dropped and not returned.
  if (failed) return TupleError(error);
  return value::MakeTuple({value::MakeArray(std::move(copy)), Value()});
}

}  // namespace

void VirtualMachine::CountPoolHits(int64_t n) { perf_.poolHits += n; }

// Runs a comparator on this machine in the middle of another call. On success and failure alike
// the stack and frames go back to where they stood, so the interrupted code does not notice the
// call.
std::expected<Value, std::string> VirtualMachine::CallForSort(const Value& callee, const Value& a,
                                                             const Value& b) {
  int noted = fp_;
  Value* height = sp_;
  // Three slots are needed, for the callee and its two arguments. The check precedes the pushes,
  // so this failure has nothing to unwind.
  if (stackLimit_ - sp_ < 3) {
    return std::unexpected(
        fmt::format("sortBy: failed to push closure: stack overflow: maximum stack size exceeded "
                    "(limit: {})",
                    kMaxStackSize));
  }
  *sp_++ = callee;
  *sp_++ = a;
  *sp_++ = b;
  // The first argument is the stack index of the callee's slot, the second the number of arguments
  // above it.
  CallOutcome outcome = setupCall(height - stack_, 2);
  if (outcome == CallOutcome::kError) {
    unwindTo(noted, height);
    return std::unexpected("sortBy: closure call error: " + error_);
  }
  // Only a pushed frame has to be executed; otherwise the call is already complete and its result
  // is on the stack.
  if (outcome == CallOutcome::kFramePushed && !execute(noted, LoopMode::kNested)) {
    unwindTo(noted, height);
    return std::unexpected("sortBy: execution error: " + error_);
  }
  // A proper return leaves the frame index where it was and at least one value above `height`;
  // without that value, popValue below would take something belonging to the interrupted code.
  if (fp_ != noted || sp_ <= height) {
    // The index may already have dropped below the noted one, and unwinding must not raise it
    // again: with noted = 4 and fp_ = 2 it goes to 2.
    unwindTo(std::min(fp_, noted), height);
    return std::unexpected("sortBy: lost call frame during execution");
  }
  // Taken before unwinding, because the result lies above `height`, in the part of the stack that
  // is cut off.
  Value result = popValue();
  unwindTo(noted, height);
  return result;
}

namespace {
// `len` and `append` are one object each for the whole process, so the run loop knows them by
// address on every machine (task machines read the globals of the machine that started them).
value::BuiltinFunction* MakeShared(const char* name, const char* doc, value::NativeFn fn) {
  // The reference is leaked on purpose: the object lives as long as the process, so its address is
  // never reused for another function.
  value::BuiltinFunction* shared =
      value::MakeRef<value::BuiltinFunction>(name, value::DocText::Constant(doc), std::move(fn))
          .leak();
  shared->Pin();
  return shared;
}
}  // namespace

const value::BuiltinFunction* LenBuiltin() {
  // A function-local static is initialised once even if several threads arrive together, so all
  // callers get the same address.
  static value::BuiltinFunction* const fn =
      MakeShared("len", "Returns the length of an array, map, or string", Len);
  return fn;
}

const value::BuiltinFunction* AppendBuiltin() {
  static value::BuiltinFunction* const fn = MakeShared(
      "append", "Appends elements to an array and returns the resulting array", Append);
  return fn;
}

void VirtualMachine::registerBuiltins() {
  // The help texts are literals, held without a copy.
  auto add = [this](const char* name, const char* doc, value::NativeFn fn) {
    SetGlobalDirect(name, Value(value::MakeRef<value::BuiltinFunction>(
                              name, value::DocText::Constant(doc), std::move(fn))));
  };
  // These two must not go through `add`, which would make a fresh object per machine that the run
  // loop's address comparison would not recognise.
  SetGlobalDirect("len", Value(const_cast<value::BuiltinFunction*>(LenBuiltin())));
  SetGlobalDirect("append", Value(const_cast<value::BuiltinFunction*>(AppendBuiltin())));
  add("range", "Creates an array of integers from 0 to n-1", Range);
  add("enumerate", "Returns an array of [index, value] pairs from the input array", Enumerate);
  if (const value::Module* assertModule = stdlib::FindModule("assert")) {
    // The name `assert` itself holds only a marker string; the functions are separate globals with
    // dotted names, "assert." followed by the function's name.
    SetGlobalDirect("assert", value::MakeString("__MODULE__:assert"));
    for (const auto& [fname, fn] : assertModule->Functions().entries()) {
      SetGlobalDirect("assert." + fname, Value(fn));
    }
  }
  add("await", "Waits for an asynchronous task to complete and returns its result",
      TaskBuiltin("await"));
  add("sleep", "Sleeps for the specified number of milliseconds", Sleep);
  add("newGroup", "Creates a new task group for managing multiple async tasks",
      TaskBuiltin("newGroup"));
  add("awaitWithTimeout", "Waits for a task with a timeout, returns (result, error) tuple",
      TaskBuiltin("awaitWithTimeout"));
  add("newCancelToken", "Creates a new cancellation token", TaskBuiltin("newCancelToken"));
  add("cancel", "Cancels a cancellation token", TaskBuiltin("cancel"));
  add("isCancelled", "Checks if a cancellation token has been cancelled",
      TaskBuiltin("isCancelled"));
  add("sleepUntil",
      "Sleeps for specified milliseconds or until cancelled, returns (None, error) tuple",
      TaskBuiltin("sleepUntil"));
  add("sort", "Sorts an array with natural ordering and returns (sorted_array, error) tuple",
      Sort);
  add("sortBy", "Sorts an array with a custom comparator and returns (sorted_array, error) tuple",
      SortBy);
  // Warm the function cache with the builtins scripts call most.
  for (const char* name : {"len", "range", "enumerate", "sort", "sortBy", "await", "sleep",
                           "newGroup", "awaitWithTimeout"}) {
    // Has to follow the registrations above: Find gives null for a name not yet bound, and the
    // cache entry takes the slot's version and value as they are now.
    if (GlobalSlot* slot = globals_->Find(name)) cachePut(slot, slot->version, slot->value);
  }
}

void VirtualMachine::SetGlobalDirect(std::string_view name, Value v) {
  globals_->Store(globals_->Intern(name), std::move(v));
}


}  // namespace morvith::vm
