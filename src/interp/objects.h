// The interpreter's own value kinds. Scalars, strings, arrays, tuples, error values, tasks and
// the library objects scripts only pass around are the shared `value::Value` kinds; the kinds
// below exist only in the tree-walking engine (the converters in convert.h carry values across
// the library boundary).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "syntax/token.h"
#include "value/concurrency.h"
#include "value/value.h"

namespace morvith::interp {

using value::Ref;
using value::Value;

class Environment;
struct FuncInfo;
struct MethodInfo;

// Kind tags of the interpreter's objects, handed out once at start-up.
struct Kinds {
  value::ObjectKind function, builtin, module, structType, structValue, map, typedArray, float32,
      error, aggregatedDeferError, returnValue, duration, ticker, timer, cronJob, uuid,
      environment, frameNode;
};
extern const Kinds kKinds;


// ---- Results that are not values -----------------------------------------------------------

// Evaluation results that travel like values but are no script value: no result at all, and
// the signals of return, break and continue. They are inline tags, so raising one allocates
// nothing; the values of a return travel beside them (see ReturnSlot in evaluator.h).
inline constinit const Value kMissing{static_cast<Value::Tag>(5), 0};
inline constinit const Value kReturnSignal{static_cast<Value::Tag>(6), 0};
inline constinit const Value kBreakSignal{static_cast<Value::Tag>(7), 0};
inline constinit const Value kContinueSignal{static_cast<Value::Tag>(8), 0};

inline bool IsMissing(const Value& v) noexcept { return v.tag() == kMissing.tag(); }
inline bool IsSignal(const Value& v) noexcept {
  return static_cast<uint8_t>(v.tag()) > static_cast<uint8_t>(kMissing.tag());
}
// Whether an object is an error (Error or AggregatedDeferError).
inline bool IsErrorObject(const Value& v) noexcept {
  value::ObjectKind k = v.asObject()->kind();
  return k == kKinds.error || k == kKinds.aggregatedDeferError;
}
inline bool IsError(const Value& v) noexcept { return v.isObject() && IsErrorObject(v); }
inline bool IsAbrupt(const Value& v) noexcept {
  return IsSignal(v) || (v.isObject() && IsErrorObject(v));
}
// What a missing value counts as wherever a value is stored or named.
inline Value Present(Value v) noexcept { return IsMissing(v) ? Value() : std::move(v); }

// ---- Call stack frames ---------------------------------------------------------------------

// A frame's function text as two parts joined by "." when the second is not empty (module
// calls); both point into storage that lives as long as the process.
struct FrameName {
  std::string_view first;
  std::string_view second;
  std::string Text() const;
};

// One line of a stack trace, as errors keep it.
struct StackFrame {
  std::string Function;
  syntax::Position Position;
  // "  at %s (%s)" with a file name, "  at %s (line %d:%d)" without.
  std::string String() const;
};

std::string TraceText(std::span<const StackFrame> frames);

// ---- Errors --------------------------------------------------------------------------------

// A run-time error; it stops every construct up to whoever reports it.
class Error final : public value::Object {
 public:
  Error(std::string message, std::vector<StackFrame> trace)
      : Object(kKinds.error), message_(std::move(message)), trace_(std::move(trace)) {}
  const std::string& Message() const noexcept { return message_; }
  const std::vector<StackFrame>& Trace() const noexcept { return trace_; }
  std::string_view Type() const override { return "ERROR"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string message_;
  std::vector<StackFrame> trace_;
};

Value MakePlainError(std::string message);

// One failed deferred call.
struct DeferError {
  std::string Message;
  syntax::Position Position;
  std::string FunctionName;
  Value OriginalError;
  std::vector<StackFrame> StackTrace;
  // "deferred call failed at %s: %s"
  std::string Error() const;
};

class AggregatedDeferError final : public value::Object {
 public:
  AggregatedDeferError(std::vector<DeferError> errors, std::string functionName,
                       syntax::Position position)
      : Object(kKinds.aggregatedDeferError),
        errors_(std::move(errors)),
        functionName_(std::move(functionName)),
        position_(position) {}
  const std::vector<DeferError>& Errors() const noexcept { return errors_; }
  const std::string& FunctionName() const noexcept { return functionName_; }
  // One entry: its text; several: "%d deferred calls failed in function %s".
  std::string Error() const;
  std::string_view Type() const override { return "ERROR"; }
  void InspectTo(std::string& out) const override;

 private:
  std::vector<DeferError> errors_;
  std::string functionName_;
  syntax::Position position_;
};

// The message of an error object (Error or AggregatedDeferError).
std::string ErrorMessage(const Value& error);

// ---- Functions, builtins, modules ----------------------------------------------------------

class Function final : public value::Traced<value::Object> {
 public:
  Function(const FuncInfo* info, Ref<Environment> env);
  ~Function() override;
  const FuncInfo& Info() const noexcept { return *info_; }
  Environment* Env() const noexcept { return env_.get(); }
  const Ref<Environment>& EnvRef() const noexcept { return env_; }
  std::string_view Type() const override { return "FUNCTION"; }
  void InspectTo(std::string& out) const override;
  // A function that its own scope binds (any recursive local function) is a ring.
  void VisitRefs(value::RefVisitor& visit) const override;
  void ClearRefs() override;

 private:
  const FuncInfo* info_;
  Ref<Environment> env_;
};

class Builtin;
using BuiltinFn = Value (*)(const Builtin& self, std::span<const Value> args, Environment* env);
// The BuiltinFn of library functions: arguments and result cross the converters.
Value CallLibraryFunction(const Builtin& self, std::span<const Value> args, Environment* env);

// A native function of the interpreter: a global builtin, or a library function reached through
// a module (its arguments and result then cross the converters).
class Builtin final : public value::Object {
 public:
  Builtin(std::string_view name, BuiltinFn fn) : Object(kKinds.builtin), name_(name), fn_(fn) {}
  // A library function; `owner` keeps its module alive.
  Builtin(const value::BuiltinFunction* library, Value owner);
  std::string_view Name() const noexcept { return name_; }
  const value::BuiltinFunction* Library() const noexcept { return library_; }
  Value Call(std::span<const Value> args, Environment* env) const { return fn_(*this, args, env); }
  std::string_view Type() const override { return "BUILTIN"; }
  void InspectTo(std::string& out) const override { out += "builtin function"; }

 private:
  std::string_view name_;
  BuiltinFn fn_;
  const value::BuiltinFunction* library_ = nullptr;
  Value owner_;
};

// What an import binds to its alias.
class ModuleObject final : public value::Object {
 public:
  ModuleObject(Value module, std::string name)
      : Object(kKinds.module), module_(std::move(module)), name_(std::move(name)) {}
  const value::Module& Module() const noexcept { return *module_.as<value::Module>(); }
  const Value& ModuleValue() const noexcept { return module_; }
  const std::string& Name() const noexcept { return name_; }
  std::string_view Type() const override { return "MODULE"; }
  void InspectTo(std::string& out) const override;

 private:
  Value module_;
  std::string name_;
};

// The values of a return statement as an object (the evaluator carries them out of band).
class ReturnValue final : public value::Object {
 public:
  explicit ReturnValue(std::vector<Value> values)
      : Object(kKinds.returnValue), values_(std::move(values)) {}
  const std::vector<Value>& Values() const noexcept { return values_; }
  std::string_view Type() const override { return "RETURN_VALUE"; }
  void InspectTo(std::string& out) const override;

 private:
  std::vector<Value> values_;
};

// ---- Structs -------------------------------------------------------------------------------

class StructType final : public value::Traced<value::Object> {
 public:
  StructType(std::string name, std::vector<std::pair<std::string, std::string>> fields);
  ~StructType() override;
  const std::string& Name() const noexcept { return name_; }
  // Field name and declared type text ("" without a type), in declaration order.
  const std::vector<std::pair<std::string, std::string>>& Fields() const noexcept {
    return fields_;
  }
  bool HasField(std::string_view name) const noexcept;
  // The index of the first declared field of the name, or -1.
  int64_t FieldIndex(std::string_view name) const noexcept;
  // Unique in the process and never reused: what a field key (see Struct) names the type by.
  uint64_t Serial() const noexcept { return serial_; }
  // The method and its scope; the scope stays alive while `out` is used only if the caller
  // holds a reference to it (FindMethod takes one into `scope`).
  const MethodInfo* FindMethod(std::string_view name, Ref<Environment>& scope) const;
  void SetMethod(const MethodInfo* method, Ref<Environment> scope);
  // Changes whenever a method is declared or the methods are dropped: a method found under one
  // version (with its scope, which the type keeps) stays this type's until the version changes.
  uint64_t MethodsVersion() const noexcept {
    return methodsVersion_.load(std::memory_order_relaxed);
  }
  std::string_view Type() const override { return "STRUCT_TYPE"; }
  void InspectTo(std::string& out) const override;
  // A method's scope usually binds the type itself: a ring.
  void VisitRefs(value::RefVisitor& visit) const override;
  void ClearRefs() override;

 private:
  struct Entry {
    const MethodInfo* method;
    Ref<Environment> scope;
  };
  std::string name_;
  std::vector<std::pair<std::string, std::string>> fields_;
  uint64_t serial_;
  // Looked up by the call's name text without a copy of it.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  mutable std::mutex methodsMu_;  // methods may be declared while tasks call them
  std::atomic<uint64_t> methodsVersion_{0};
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> methods_;
};

class Struct final : public value::Traced<value::Object> {
 public:
  // `fields` start with the type's declared fields in their declared order (a struct made from
  // a library value has a type of its own without declared fields); fields are only ever added
  // after them, so a declared field keeps its index for the struct's life.
  Struct(Ref<StructType> type, std::vector<value::StructField> fields);
  // The values of the type's declared fields, in their declared order.
  Struct(Ref<StructType> type, std::vector<Value> values)
      : Traced(kKinds.structValue),
        type_(std::move(type)),
        values_(std::move(values)),
        declared_(static_cast<uint32_t>(values_.size())) {
    Track();
  }
  StructType& TypeRecord() const noexcept { return *type_; }
  const Ref<StructType>& TypeRef() const noexcept { return type_; }

  // A field key names a declared field of one struct type: the type's serial and the field's
  // index, in one word so that a site may remember it while other threads update it. 0 is no key.
  static constexpr unsigned kKeyIndexBits = 20;
  static uint64_t KeyOf(const StructType& type, int64_t index) noexcept {
    return index >= 0 && index < (int64_t{1} << kKeyIndexBits)
               ? type.Serial() << kKeyIndexBits | static_cast<uint64_t>(index)
               : 0;
  }
  // Reads and writes take the struct's own lock while tasks run. `key` is the field key the
  // site found last (structs of one type share the declared fields' order): when it names this
  // struct's type it gives the field at once, else the field is found by name and `key` updated.
  bool GetField(std::string_view name, Value& out, std::atomic<uint64_t>* key = nullptr) const;
  void SetField(std::string_view name, Value v, std::atomic<uint64_t>* key = nullptr);
  // The field `key` names when it is a key of this struct's type, else null; without the lock,
  // so only while one thread runs script code.
  Value* FieldAtKey(uint64_t key) noexcept {
    if ((key >> kKeyIndexBits) == type_->Serial()) [[likely]] {
      const size_t i = key & ((uint64_t{1} << kKeyIndexBits) - 1);
      if (i < values_.size()) [[likely]]
        return &values_[i];
    }
    return nullptr;
  }
  std::vector<value::StructField> FieldsCopy() const;
  std::string_view Type() const override { return "STRUCT"; }
  void InspectTo(std::string& out) const override;
  value::SpinSharedMutex& accessLock() const noexcept { return access_; }
  void VisitRefs(value::RefVisitor& visit) const override {
    for (const Value& v : values_) visit(v);
  }
  void ClearRefs() override { std::vector<Value>().swap(values_); }

 private:
  int64_t find(std::string_view name, std::atomic<uint64_t>* key) const;
  const std::string& nameAt(size_t i) const noexcept {
    return i < declared_ ? type_->Fields()[i].first : added_[i - declared_];
  }
  Ref<StructType> type_;
  // The fields' values side by side (a walk over linked structs touches few cache lines); their
  // names are the type's declared ones for the first `declared_`, then those of `added_`.
  std::vector<Value> values_;
  std::vector<std::string> added_;
  uint32_t declared_ = 0;
  mutable value::SpinSharedMutex access_;
};

// ---- Typed arrays and single-precision floats ----------------------------------------------

class TypedArray final : public value::Traced<value::Object> {
 public:
  TypedArray(std::string elementType, std::vector<Value> elements, int64_t size)
      : Traced(kKinds.typedArray),
        elementType_(std::move(elementType)),
        elements_(std::move(elements)),
        size_(size) {
    Track();
  }
  const std::string& ElementType() const noexcept { return elementType_; }
  std::vector<Value>& Elements() noexcept { return elements_; }
  const std::vector<Value>& Elements() const noexcept { return elements_; }
  int64_t Size() const noexcept { return size_; }
  std::string_view Type() const override { return "TYPED_ARRAY"; }
  void InspectTo(std::string& out) const override;
  value::SpinSharedMutex& accessLock() const noexcept { return access_; }
  void VisitRefs(value::RefVisitor& visit) const override {
    for (const Value& v : elements_) visit(v);
  }
  void ClearRefs() override { std::vector<Value>().swap(elements_); }

 private:
  std::string elementType_;
  std::vector<Value> elements_;
  int64_t size_;
  mutable value::SpinSharedMutex access_;
};

class Float32 final : public value::Object {
 public:
  explicit Float32(float v) : Object(kKinds.float32), value_(v) {}
  float Get() const noexcept { return value_; }
  std::string_view Type() const override { return "FLOAT32"; }
  void InspectTo(std::string& out) const override;

 private:
  float value_;
};

// ---- Time and identifier values ------------------------------------------------------------

class Duration final : public value::Object {
 public:
  Duration(int64_t value, std::string unit)
      : Object(kKinds.duration), value_(value), unit_(std::move(unit)) {}
  int64_t Amount() const noexcept { return value_; }
  const std::string& Unit() const noexcept { return unit_; }
  std::string_view Type() const override { return "DURATION"; }
  void InspectTo(std::string& out) const override;

 private:
  int64_t value_;
  std::string unit_;
};

class Ticker final : public value::Object {
 public:
  Ticker(std::string id, int64_t interval)
      : Object(kKinds.ticker), id_(std::move(id)), interval_(interval) {}
  const std::string& Id() const noexcept { return id_; }
  int64_t Interval() const noexcept { return interval_; }
  std::string_view Type() const override { return "TICKER"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string id_;
  int64_t interval_;
};

class Timer final : public value::Object {
 public:
  Timer(std::string id, int64_t delay) : Object(kKinds.timer), id_(std::move(id)), delay_(delay) {}
  const std::string& Id() const noexcept { return id_; }
  int64_t Delay() const noexcept { return delay_; }
  std::string_view Type() const override { return "TIMER"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string id_;
  int64_t delay_;
};

class CronJob final : public value::Object {
 public:
  CronJob(std::string id, std::string expression, int64_t nextRun)
      : Object(kKinds.cronJob), id_(std::move(id)), expression_(std::move(expression)),
        nextRun_(nextRun) {}
  const std::string& Id() const noexcept { return id_; }
  const std::string& Expression() const noexcept { return expression_; }
  int64_t NextRun() const noexcept { return nextRun_; }
  std::string_view Type() const override { return "CRON_JOB"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string id_;
  std::string expression_;
  int64_t nextRun_;
};

class Uuid final : public value::Object {
 public:
  explicit Uuid(const uint8_t (&bytes)[16]);
  std::span<const uint8_t, 16> Bytes() const noexcept { return std::span<const uint8_t, 16>(bytes_); }
  std::string_view Type() const override { return "UUID"; }
  void InspectTo(std::string& out) const override;

 private:
  uint8_t bytes_[16];
};

// ---- Helpers -------------------------------------------------------------------------------

// The printed form, with a missing value printed as None.
void InspectTo(const Value& v, std::string& out);
std::string Inspect(const Value& v);
// The type name, with a missing value named NULL.
std::string_view TypeName(const Value& v);
// The implementation's name of a value's kind, for the messages that print it.
std::string KindName(const Value& v);

template <class T>
T* As(const Value& v, value::ObjectKind kind) noexcept {
  return v.isObject() && v.asObject()->kind() == kind ? static_cast<T*>(v.asObject()) : nullptr;
}
inline Function* AsFunction(const Value& v) noexcept { return As<Function>(v, kKinds.function); }
inline Builtin* AsBuiltin(const Value& v) noexcept { return As<Builtin>(v, kKinds.builtin); }
inline Error* AsError(const Value& v) noexcept { return As<Error>(v, kKinds.error); }
inline Struct* AsStruct(const Value& v) noexcept { return As<Struct>(v, kKinds.structValue); }
inline StructType* AsStructType(const Value& v) noexcept {
  return As<StructType>(v, kKinds.structType);
}
inline TypedArray* AsTypedArray(const Value& v) noexcept {
  return As<TypedArray>(v, kKinds.typedArray);
}
inline ModuleObject* AsModuleObject(const Value& v) noexcept {
  return As<ModuleObject>(v, kKinds.module);
}

}  // namespace morvith::interp
