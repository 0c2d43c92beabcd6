/*
 * Gives the interpreter's runtime objects their behaviour: printing, error texts, struct storage
 * and method lookup. Printing starts in InspectTo for a Value, which hands over to the object's
 * own InspectTo; containers call back into it for their parts, with InspectGuard stopping cycles.
 * Functions and struct types hold environments that can lead back to them, so VisitRefs and
 * ClearRefs expose and cut those links. A Struct finds fields with the help of its StructType, and
 * FieldsCopy gives other code a view of it that needs no lock.
 */
#include "interp/objects.h"

#include <cstdio>

#include "base/strconv.h"
#include "interp/environment.h"
#include "interp/ir.h"
#include "interp/map.h"
#include "value/operators.h"

namespace morvith::interp {

using value::NewObjectKind;

// Each call hands out a new kind, in the order of the members of Kinds, so a member added there
// needs its own call here.
const Kinds kKinds = {
    NewObjectKind(), NewObjectKind(), NewObjectKind(), NewObjectKind(), NewObjectKind(),
    NewObjectKind(), NewObjectKind(), NewObjectKind(), NewObjectKind(), NewObjectKind(),
    NewObjectKind(), NewObjectKind(), NewObjectKind(), NewObjectKind(), NewObjectKind(),
    NewObjectKind(), NewObjectKind(), NewObjectKind(),
};


// ---- Frames and errors ---------------------------------------------------------------------

std::string FrameName::Text() const {
  // A first of "Point" and a second of "area" give "Point.area"; with second empty there is no
  // dot.
  std::string s(first);
  if (!second.empty()) {
    s += '.';
    s += second;
  }
  return s;
}

std::string StackFrame::String() const {
  std::string out = "  at " + Function + " (";
  if (!Position.Filename.empty()) {
    out += Position.String();
  } else {
    out += "line " + std::to_string(Position.Line) + ":" + std::to_string(Position.Column);
  }
  out += ')';
  return out;
}

// Each frame ends in a newline, the last included, so a printed Error that has a trace ends in one
// too.
std::string TraceText(std::span<const StackFrame> frames) {
  std::string out;
  for (const StackFrame& f : frames) {
    out += f.String();
    out += '\n';
  }
  return out;
}

void Error::InspectTo(std::string& out) const {
  out += "ERROR: ";
  out += message_;
  if (!trace_.empty()) {
    out += "\nStack trace:\n";
    out += TraceText(trace_);
  }
}

Value MakePlainError(std::string message) {
  return Value(value::MakeRef<Error>(std::move(message), std::vector<StackFrame>{}));
}

std::string DeferError::Error() const {
  return "deferred call failed at " + Position.String() + ": " + Message;
}

// A single failure speaks with its own text and position; the function name appears only when the
// count is not one.
std::string AggregatedDeferError::Error() const {
  if (errors_.size() == 1) return errors_[0].Error();
  return std::to_string(errors_.size()) + " deferred calls failed in function " + functionName_;
}

void AggregatedDeferError::InspectTo(std::string& out) const {
  out += "MULTIPLE DEFER ERRORS (" + std::to_string(errors_.size()) + " failures):\n";
  for (size_t i = 0; i < errors_.size(); ++i) {
    const DeferError& e = errors_[i];
    out += "  " + std::to_string(i + 1) + ". " + e.Message + "\n";
    if (!e.Position.Filename.empty() || e.Position.Line > 0) {
      out += "     at " + e.Position.String() + "\n";
    }
  }
}

// Tries the interpreter's own error, then the collected defer errors, then the library's error
// value. A value that is none of these is printed instead, so a text comes back either way.
std::string ErrorMessage(const Value& error) {
  if (const Error* e = AsError(error)) return e->Message();
  if (const auto* a = As<AggregatedDeferError>(error, kKinds.aggregatedDeferError)) {
    return a->Error();
  }
  if (const auto* e = error.as<value::Error>()) return e->Message();
  return Inspect(error);
}

// ---- Functions, builtins, modules ----------------------------------------------------------

Function::Function(const FuncInfo* info, Ref<Environment> env)
    : Traced(kKinds.function), info_(info), env_(std::move(env)) {
  Track();
}
Function::~Function() = default;

// A function stored in the scope it captured forms a reference cycle that counting alone cannot
// free. Reporting env_ here and dropping it in ClearRefs is what lets such a cycle be found and
// broken.
void Function::VisitRefs(value::RefVisitor& visit) const { visit(env_); }
void Function::ClearRefs() { env_ = nullptr; }

void Function::InspectTo(std::string& out) const { out += info_->printed; }

Builtin::Builtin(const value::BuiltinFunction* library, Value owner)
    : Object(kKinds.builtin),
      name_(library->Name()),
      fn_(&CallLibraryFunction),
      library_(library),
      owner_(std::move(owner)) {}

void ModuleObject::InspectTo(std::string& out) const {
  out += "module<";
  out += name_;
  out += '>';
}

void ReturnValue::InspectTo(std::string& out) const {
  // One value prints bare, as 1; two print as (1, 2) and none as ().
  if (values_.size() == 1) {
    interp::InspectTo(values_[0], out);
    return;
  }
  out += '(';
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i) out += ", ";
    interp::InspectTo(values_[i], out);
  }
  out += ')';
}

// ---- Structs -------------------------------------------------------------------------------

bool StructType::HasField(std::string_view name) const noexcept { return FieldIndex(name) >= 0; }

int64_t StructType::FieldIndex(std::string_view name) const noexcept {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].first == name) return static_cast<int64_t>(i);
  return -1;
}

namespace {
// The constructor adds 1, so the first serial is 1. No type has serial 0, and a cached field key
// of 0 therefore cannot match in Struct::find. Relaxed order is enough, since only uniqueness
// matters.
std::atomic<uint64_t> gStructTypeSerials{0};
}  // namespace

StructType::StructType(std::string name, std::vector<std::pair<std::string, std::string>> fields)
    : Traced(kKinds.structType),
      name_(std::move(name)),
      fields_(std::move(fields)),
      serial_(gStructTypeSerials.fetch_add(1, std::memory_order_relaxed) + 1) {
  Track();
}

StructType::~StructType() = default;

const MethodInfo* StructType::FindMethod(std::string_view name, Ref<Environment>& scope) const {
  // Only tasks can declare methods while a call looks them up.
  std::unique_lock lock(methodsMu_, std::defer_lock);
  if (value::ConcurrentUse()) lock.lock();
  auto it = methods_.find(name);
  if (it == methods_.end()) return nullptr;
  // Handed out as a counted reference taken under the lock, so the scope outlives a SetMethod that
  // replaces the entry. On a miss the caller's scope is left as it was.
  scope = it->second.scope;
  return it->second.method;
}

void StructType::SetMethod(const MethodInfo* method, Ref<Environment> scope) {
  std::lock_guard lock(methodsMu_);
  methods_[method->name] = Entry{method, std::move(scope)};
  // Goes up whenever methods_ changes, here and in ClearRefs, so that anything remembered under an
  // older number can be recognised as outdated.
  methodsVersion_.fetch_add(1, std::memory_order_relaxed);
}

void StructType::VisitRefs(value::RefVisitor& visit) const {
  std::lock_guard lock(methodsMu_);
  for (const auto& [name, entry] : methods_) visit(entry.scope);
}

void StructType::ClearRefs() {
  // Declared outside the locked block so that the scopes are released after the lock: dropping a
  // last reference runs destructors, and those should not run under methodsMu_.
  decltype(methods_) doomed;
  {
    std::lock_guard lock(methodsMu_);
    doomed.swap(methods_);
    methodsVersion_.fetch_add(1, std::memory_order_relaxed);
  }
}

void StructType::InspectTo(std::string& out) const {
  out += "struct ";
  out += name_;
  out += " { ";
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i) out += "; ";
    out += fields_[i].first;
    out += ' ';
    out += fields_[i].second;
  }
  out += " }";
}

Struct::Struct(Ref<StructType> type, std::vector<value::StructField> fields)
    : Traced(kKinds.structValue), type_(std::move(type)) {
  // The leading fields that are the type's declared ones take their names from it.
  const auto& declared = type_->Fields();
  // Only an unbroken run from the front counts. With x and y declared, the fields x, y, z give
  // declared_ = 2 and put z in added_; the fields y, x give declared_ = 0 and put both names
  // there. Hence values_.size() equals declared_ + added_.size().
  while (declared_ < fields.size() && declared_ < declared.size() &&
         fields[declared_].name == declared[declared_].first) {
    ++declared_;
  }
  values_.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    values_.push_back(std::move(fields[i].value));
    if (i >= declared_) added_.push_back(std::move(fields[i].name));
  }
  Track();
}

int64_t Struct::find(std::string_view name, std::atomic<uint64_t>* key) const {
  // The key remembers an earlier lookup, with the type's serial in the high bits and the index in
  // the low kKeyIndexBits. A hit skips the name comparison altogether, so one key must serve a
  // single field name.
  if (key) {
    const uint64_t k = key->load(std::memory_order_relaxed);
    if ((k >> kKeyIndexBits) == type_->Serial()) {
      const size_t i = k & ((uint64_t{1} << kKeyIndexBits) - 1);
      // A struct may hold fewer values than its type declares; then the search by name decides.
      if (i < values_.size()) return static_cast<int64_t>(i);
    }
  }
  for (size_t i = 0; i < values_.size(); ++i) {
    if (value::internal::SameFieldName(nameAt(i), name)) {
      // A declared field: the first of the name is at its declared index.
      if (key) {
        if (uint64_t k = KeyOf(*type_, type_->FieldIndex(name)))
          key->store(k, std::memory_order_relaxed);
      }
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

bool Struct::GetField(std::string_view name, Value& out, std::atomic<uint64_t>* key) const {
  value::ReadAccess access(*this);
  int64_t i = find(name, key);
  if (i < 0) return false;
  out = values_[static_cast<size_t>(i)];
  return true;
}

// Assigning to an unknown name appends a field, even one the type does not declare. Then values_
// and added_ grow by one together, which keeps each name in step with its value.
void Struct::SetField(std::string_view name, Value v, std::atomic<uint64_t>* key) {
  value::WriteAccess access(*this);
  int64_t i = find(name, key);
  if (i >= 0) {
    values_[static_cast<size_t>(i)] = std::move(v);
    return;
  }
  // Its name first: should that throw, the struct is as it was.
  added_.emplace_back(name);
  values_.push_back(std::move(v));
}

// Lets hashing, comparing and printing descend into the field values without holding this struct's
// lock.
std::vector<value::StructField> Struct::FieldsCopy() const {
  value::ReadAccess access(*this);
  std::vector<value::StructField> fields;
  fields.reserve(values_.size());
  for (size_t i = 0; i < values_.size(); ++i) fields.push_back({nameAt(i), values_[i]});
  return fields;
}

void Struct::InspectTo(std::string& out) const {
  // Printed ahead of the cycle test, so a node whose next is itself shows as Node{next:
  // Node{...}}.
  out += type_->Name();
  value::InspectGuard guard(this);
  if (guard.cyclic()) {
    out += "{...}";
    return;
  }
  std::vector<value::StructField> fields = FieldsCopy();
  out += '{';
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ", ";
    out += fields[i].name;
    out += ": ";
    interp::InspectTo(fields[i].value, out);
  }
  out += '}';
}

// ---- Typed arrays and floats ---------------------------------------------------------------

void TypedArray::InspectTo(std::string& out) const {
  // The header uses size_ and comes before the cycle test, so an array of one element that holds
  // itself prints as any[1]{any[1]{...}}.
  out += elementType_;
  out += '[';
  out += std::to_string(size_);
  out += "]{";
  value::InspectGuard guard(this);
  if (guard.cyclic()) {
    out += "...}";
    return;
  }
  std::vector<Value> elements;
  {
    value::ReadAccess access(*this);
    elements = elements_;
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i) out += ", ";
    interp::InspectTo(elements[i], out);
  }
  out += '}';
}

void Float32::InspectTo(std::string& out) const { base::AppendFloat(out, value_, 'g', -1, 32); }

// ---- Time and identifier values ------------------------------------------------------------

void Duration::InspectTo(std::string& out) const {
  out += "[duration " + std::to_string(value_) + " " + unit_ + "]";
}

void Ticker::InspectTo(std::string& out) const {
  out += "[ticker id=" + id_ + " interval=" + std::to_string(interval_) + "s]";
}

void Timer::InspectTo(std::string& out) const {
  out += "[timer id=" + id_ + " delay=" + std::to_string(delay_) + "s]";
}

void CronJob::InspectTo(std::string& out) const {
  out += "[cron_job id=" + id_ + " expression=" + expression_ +
         " next_run=" + std::to_string(nextRun_) + "]";
}

Uuid::Uuid(const uint8_t (&bytes)[16]) : Object(kKinds.uuid) {
  std::copy(std::begin(bytes), std::end(bytes), bytes_);
}

void Uuid::InspectTo(std::string& out) const {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping of hex digits, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 15];
  }
}

// ---- Helpers -------------------------------------------------------------------------------

void InspectTo(const Value& v, std::string& out) {
  // Tested before the value prints itself. Containers print their parts through this function, so
  // a missing value reads None inside them as well as at the top.
  if (IsMissing(v)) {
    out += "None";
    return;
  }
  v.InspectTo(out);
}

std::string Inspect(const Value& v) {
  std::string out;
  InspectTo(v, out);
  return out;
}

std::string_view TypeName(const Value& v) { return IsSignal(v) ? "NULL" : v.Type(); }

std::string KindName(const Value& v) {
  switch (v.tag()) {
    case Value::Tag::kNull:
      return "*interp.Null";
    case Value::Tag::kBoolean:
      return "*interp.Boolean";
    case Value::Tag::kInteger:
      return "*interp.Integer";
    case Value::Tag::kFloat:
      return "*interp.Float64";
    case Value::Tag::kObject:
      break;
    default:
      return "<nil>";
  }
  value::ObjectKind k = v.kind();
  struct Name {
    value::ObjectKind kind;
    const char* name;
  };
  // A table searched in order and not a switch, because the kKinds numbers are handed out at run
  // time and cannot be case labels.
  const Name names[] = {
      {kKinds.function, "*interp.Function"},
      {kKinds.builtin, "*interp.Builtin"},
      {kKinds.module, "*interp.ModuleObject"},
      {kKinds.structType, "*interp.StructType"},
      {kKinds.structValue, "*interp.Struct"},
      {kKinds.map, "*interp.Map"},
      {kKinds.typedArray, "*interp.TypedArray"},
      {kKinds.float32, "*interp.Float32"},
      {kKinds.error, "*interp.Error"},
      {kKinds.aggregatedDeferError, "*interp.AggregatedDeferError"},
      {kKinds.returnValue, "*interp.ReturnValue"},
      {kKinds.duration, "*interp.Duration"},
      {kKinds.ticker, "*interp.Ticker"},
      {kKinds.timer, "*interp.Timer"},
      {kKinds.cronJob, "*interp.CronJob"},
      {kKinds.uuid, "*interp.UUID"},
      {value::ObjectKind::kString, "*interp.String"},
      {value::ObjectKind::kArray, "*interp.Array"},
      {value::ObjectKind::kTuple, "*interp.Tuple"},
      {value::ObjectKind::kErrorValue, "*interp.ErrorValue"},
      {value::ObjectKind::kTask, "*interp.Task"},
      {value::ObjectKind::kTaskGroup, "*interp.TaskGroup"},
      {value::ObjectKind::kCancelToken, "*interp.CancelToken"},
      {value::ObjectKind::kExternalResource, "*interp.ExternalResource"},
  };
  for (const Name& n : names)
    if (n.kind == k) return n.name;
  // A shared library object: the interpreter's wrapper of it.
  std::string host = value::HostTypeName(v);
  // Keeps what follows the last "::", so a host name of value::Set becomes *interp.Set.
  if (auto p = host.rfind("::"); p != std::string::npos) host = host.substr(p + 2);
  return "*interp." + host;
}

}  // namespace morvith::interp
