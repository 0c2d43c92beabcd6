#include "interp/convert.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "interp/builtins.h"
#include "interp/environment.h"
#include "interp/map.h"
#include "interp/packages.h"
#include "interp/value_list.h"
#include "stdlib/modules/uuid/uuid_value.h"
#include "value/collection.h"
#include "value/duration.h"
#include "value/external_resource.h"
#include "value/operators.h"
#include "value/schedule.h"
#include "value/task.h"

namespace morvith::interp {

namespace {

constexpr std::string_view kTaskResource = "morvith_task";

struct TaskRegistry {
  std::shared_mutex mu;
  std::unordered_map<std::string, Value> tasks;
};

TaskRegistry& registry() {
  static auto* r = new TaskRegistry;
  return *r;
}

std::string taskKey(const value::Object* task) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "task_%p", static_cast<const void*>(task));
  return buf;
}

// The library objects scripts hold as they are in both engines.
bool sharedLibraryObject(value::ObjectKind k) {
  using K = value::ObjectKind;
  switch (k) {
    case K::kStack:
    case K::kQueue:
    case K::kSet:
    case K::kLinkedList:
    case K::kBinarySearchTree:
    case K::kTreeIterator:
    case K::kEnhancedArray:
    case K::kEnhancedMap:
    case K::kConcurrentStack:
    case K::kConcurrentQueue:
    case K::kConcurrentSet:
    case K::kConcurrentMap:
    case K::kBulkResult:
    case K::kMutex:
    case K::kRWMutex:
    case K::kStringBuilder:
    case K::kExternalResource:
    case K::kErrorValue:
    case K::kString:
      return true;
    default:
      return false;
  }
}

// Objects of kinds a library module made for itself (the file module's handles): the
// interpreter has no form of its own for them, so it holds them as they are, like the
// collections.
bool moduleOwnedObject(value::ObjectKind k) {
  if (k < value::ObjectKind::kFirstDynamic) return false;
  const Kinds& own = kKinds;
  for (value::ObjectKind o :
       {own.function, own.builtin, own.module, own.structType, own.structValue, own.map,
        own.typedArray, own.float32, own.error, own.aggregatedDeferError, own.returnValue,
        own.duration, own.ticker, own.timer, own.cronJob, own.uuid, own.environment,
        own.frameNode}) {
    if (k == o) return false;
  }
  return true;
}

// Converts a value and everything it holds without recursion: each container met is made once,
// empty, and filled from a work list, so values cross whole however deep they nest, parts
// that occur twice stay one part, and a container that holds itself crosses as one that holds
// itself (and prints with its "..." marker, as it does on the bytecode engine).
class Converter {
 public:
  explicit Converter(bool toLibrary) : toLibrary_(toLibrary) {}

  Value Convert(const Value& v) {
    Value out = one(v);
    while (!work_.empty()) {
      auto [source, target] = std::move(work_.back());
      work_.pop_back();
      if (toLibrary_) {
        fillLibrary(source, target);
      } else {
        fillEval(source, target);
      }
    }
    return out;
  }

 private:
  // The converted form of `v`: scalars and shared objects at once, containers as the (maybe
  // still empty) copy made for them.
  Value one(const Value& v) { return toLibrary_ ? toStdlib(v) : toEval(v); }

  // The copy already made for a container, or null.
  const Value* made(const value::Object* source) const {
    if (index_.empty()) {
      for (const auto& [s, t] : made_)
        if (s.asObject() == source) return &t;
      return nullptr;
    }
    auto it = index_.find(source);
    return it == index_.end() ? nullptr : &made_[it->second].second;
  }
  // Records the copy of a container and queues it to be filled.
  Value remember(const Value& source, Value target) {
    constexpr size_t kScanUpTo = 16;
    made_.emplace_back(source, target);
    if (made_.size() > kScanUpTo) {
      if (index_.empty()) {
        for (size_t i = 0; i < made_.size(); ++i) index_.emplace(made_[i].first.asObject(), i);
      } else {
        index_.emplace(source.asObject(), made_.size() - 1);
      }
    }
    work_.emplace_back(source, target);
    return target;
  }

  Value toStdlib(const Value& v);
  Value toEval(const Value& v);
  // Fills the copy of an array or tuple (both directions alike); false for other containers.
  bool fillSequence(const Value& source, const Value& target);
  void fillLibrary(const Value& source, const Value& target);
  void fillEval(const Value& source, const Value& target);

  bool toLibrary_;
  // Sources are held, so no address is reused while the conversion runs.
  std::vector<std::pair<Value, Value>> made_;
  std::unordered_map<const value::Object*, size_t> index_;
  std::vector<std::pair<Value, Value>> work_;
};

Value Converter::toStdlib(const Value& v) {
  if (!v.isObject()) return IsSignal(v) || IsMissing(v) ? Value() : v;
  value::ObjectKind k = v.kind();
  if (sharedLibraryObject(k) || moduleOwnedObject(k)) return v;
  if (k == value::ObjectKind::kArray || k == value::ObjectKind::kTuple || k == kKinds.map ||
      k == kKinds.structValue) {
    if (const Value* done = made(v.asObject())) return *done;
    if (k == value::ObjectKind::kArray) return remember(v, Value(value::MakeRef<value::Array>()));
    if (k == value::ObjectKind::kTuple) {
      return remember(v, Value(value::Tuple::Make(v.as<value::Tuple>()->size())));
    }
    if (k == kKinds.map) return remember(v, Value(value::MakeRef<value::Map>()));
    const auto* s = static_cast<const Struct*>(v.asObject());
    // Made with its fields' names, which the fill below gives their values.
    std::vector<value::StructField> fields = s->FieldsCopy();
    std::vector<std::string_view> names;
    names.reserve(fields.size());
    for (const value::StructField& f : fields) names.push_back(f.name);
    return remember(
        v, Value(value::Struct::Make(value::StructLayout::Of(s->TypeRecord().Name(), names))));
  }
  // A library function (a module's, or an exported package function, which HTTP handlers are)
  // crosses as itself.
  if (k == kKinds.builtin) {
    const value::BuiltinFunction* library = static_cast<const Builtin*>(v.asObject())->Library();
    return library ? Value(const_cast<value::BuiltinFunction*>(library)) : Value();
  }
  if (k == kKinds.function) return LibraryFormOfExport(v);
  if (k == kKinds.float32) return Value::Float(static_cast<const Float32*>(v.asObject())->Get());
  if (k == kKinds.error)
    return value::MakeError(static_cast<const Error*>(v.asObject())->Message());
  if (k == kKinds.duration) {
    const auto* d = static_cast<const Duration*>(v.asObject());
    return Value(value::MakeRef<value::Duration>(d->Amount(), d->Unit()));
  }
  if (k == kKinds.ticker) {
    const auto* t = static_cast<const Ticker*>(v.asObject());
    return Value(value::MakeRef<value::Ticker>(t->Id(), t->Interval()));
  }
  if (k == kKinds.timer) {
    const auto* t = static_cast<const Timer*>(v.asObject());
    return Value(value::MakeRef<value::Timer>(t->Id(), t->Delay()));
  }
  if (k == kKinds.cronJob) {
    const auto* c = static_cast<const CronJob*>(v.asObject());
    Ref<value::CronJob> job =
        value::MakeRef<value::CronJob>(c->Id(), c->Expression(), value::CronFields{});
    job->NextRun().store(c->NextRun());
    return Value(std::move(job));
  }
  if (k == kKinds.uuid) {
    std::span<const uint8_t, 16> b = static_cast<const Uuid*>(v.asObject())->Bytes();
    stdlib::modules::uuid::Bytes bytes;
    std::copy(b.begin(), b.end(), bytes.begin());
    return Value(stdlib::modules::uuid::Uuid::Make(bytes));
  }
  if (k == value::ObjectKind::kTask) {
    std::string key = taskKey(v.asObject());
    {
      std::unique_lock lock(registry().mu);
      registry().tasks[key] = v;
    }
    return Value(value::MakeRef<value::ExternalResource>(std::string(kTaskResource),
                                                         std::make_shared<std::string>(key)));
  }
  return Value();
}

bool Converter::fillSequence(const Value& source, const Value& target) {
  if (const auto* a = source.as<value::Array>()) {
    std::vector<Value> elements;
    {
      value::ReadAccess access(*a);
      elements = a->Elements();
    }
    auto& out = target.as<value::Array>()->Elements();
    out.reserve(elements.size());
    for (const Value& e : elements) out.push_back(one(e));
    return true;
  }
  if (const auto* t = source.as<value::Tuple>()) {
    value::Tuple& out = *target.as<value::Tuple>();
    for (size_t i = 0; i < t->size(); ++i) out[i] = one((*t)[i]);
    return true;
  }
  return false;
}

void Converter::fillLibrary(const Value& source, const Value& target) {
  if (fillSequence(source, target)) return;
  if (AsMap(source)) {
    value::Map& out = *target.as<value::Map>();
    for (const auto& [key, val] : AsMap(source)->Snapshot()) {
      // Keys the library's maps cannot hold (floats, arrays, structs) are left out.
      if (!value::Hashable(key)) continue;
      out.Store(key, one(val));
    }
  } else {
    value::Struct& out = *target.as<value::Struct>();
    for (value::StructField& f : AsStruct(source)->FieldsCopy()) out.SetField(f.name, one(f.value));
  }
}

Value Converter::toEval(const Value& v) {
  if (!v.isObject()) return v;
  value::ObjectKind k = v.kind();
  if (k == value::ObjectKind::kExternalResource) {
    const auto* r = v.as<value::ExternalResource>();
    if (r->ResourceType() == kTaskResource && r->Host()) {
      Value task = FindRegisteredTask(*r->HostAs<std::string>());
      if (!task.isNull()) return task;
    }
    return v;
  }
  if (sharedLibraryObject(k) || moduleOwnedObject(k)) return v;
  // A builtin made by a library (the methods of an HTTP response object) is callable as one.
  if (const auto* fn = v.as<value::BuiltinFunction>()) return Value(value::MakeRef<Builtin>(fn, v));
  if (k == value::ObjectKind::kArray || k == value::ObjectKind::kTuple ||
      k == value::ObjectKind::kMap || k == value::ObjectKind::kStruct) {
    if (const Value* done = made(v.asObject())) return *done;
    if (k == value::ObjectKind::kArray) return remember(v, Value(value::MakeRef<value::Array>()));
    if (k == value::ObjectKind::kTuple) {
      return remember(v, Value(value::Tuple::Make(v.as<value::Tuple>()->size())));
    }
    if (k == value::ObjectKind::kMap) return remember(v, Value(value::MakeRef<Map>()));
    // The fields are named now and given their values when the struct is filled.
    const auto* s = v.as<value::Struct>();
    std::vector<value::StructField> names;
    {
      value::ReadAccess access(*s);
      for (size_t i = 0; i < s->FieldCount(); ++i) names.push_back({s->FieldName(i), Value()});
    }
    auto type = value::MakeRef<StructType>(s->TypeName(),
                                           std::vector<std::pair<std::string, std::string>>{});
    return remember(v, Value(value::MakeRef<Struct>(std::move(type), std::move(names))));
  }
  if (const auto* e = v.as<value::Error>()) return MakePlainError(e->Message());
  if (const auto* d = v.as<value::Duration>()) {
    return Value(value::MakeRef<Duration>(d->Amount(), d->Unit()));
  }
  if (const auto* t = v.as<value::Ticker>())
    return Value(value::MakeRef<Ticker>(t->ID(), t->Interval()));
  if (const auto* t = v.as<value::Timer>())
    return Value(value::MakeRef<Timer>(t->ID(), t->Delay()));
  if (const auto* c = v.as<value::CronJob>()) {
    return Value(value::MakeRef<CronJob>(c->ID(), c->Expression(), c->NextRun()));
  }
  if (const auto* u = v.as<stdlib::modules::uuid::Uuid>()) {
    uint8_t bytes[16];
    std::copy(u->bytes().begin(), u->bytes().end(), bytes);
    return Value(value::MakeRef<Uuid>(bytes));
  }
  return MakePlainError("unsupported stdlib object type: " + value::HostTypeName(v));
}

void Converter::fillEval(const Value& source, const Value& target) {
  if (fillSequence(source, target)) return;
  if (const auto* m = source.as<value::Map>()) {
    std::vector<std::pair<Value, Value>> entries;
    {
      value::ReadAccess access(*m);
      m->forEach([&](const Value& key, const Value& val) { entries.emplace_back(key, val); });
    }
    Map& out = *AsMap(target);
    for (auto& [key, val] : entries) out.Set(one(key), one(val));
  } else {
    std::vector<value::StructField> fields;
    {
      const auto* s = source.as<value::Struct>();
      value::ReadAccess access(*s);
      fields = s->FieldsCopy();
    }
    Struct& out = *AsStruct(target);
    for (value::StructField& f : fields) out.SetField(f.name, one(f.value));
  }
}

}  // namespace

namespace {

// A value both engines hold in the same form: a scalar, or an object that crosses as itself
// either way (a task's handle excepted, which comes back as its task).
bool crossesAsItself(const Value& v) {
  if (!v.isObject()) return !IsSignal(v) && !IsMissing(v);
  value::ObjectKind k = v.kind();
  return k != value::ObjectKind::kExternalResource && sharedLibraryObject(k);
}

}  // namespace

Value EvalToStdlib(const Value& v) {
  // Most arguments (numbers, strings) need no conversion.
  if (crossesAsItself(v)) return v;
  return Converter(true).Convert(v);
}

Value StdlibToEval(const Value& v) {
  if (IsMissing(v)) return MakePlainError("unsupported stdlib object type: <nil>");
  // Most results are such values, or a tuple of them (a result and its error).
  if (crossesAsItself(v)) return v;
  if (const auto* t = v.as<value::Tuple>()) {
    std::span<const Value> elements = t->Elements();
    if (std::all_of(elements.begin(), elements.end(), crossesAsItself)) {
      // A tuple nothing else holds is its own copy.
      if (t->refCount() == 1) return v;
      return Value(value::Tuple::Make(elements));
    }
  }
  return Converter(false).Convert(v);
}

Value FindRegisteredTask(std::string_view key) {
  std::shared_lock lock(registry().mu);
  auto it = registry().tasks.find(std::string(key));
  return it == registry().tasks.end() ? Value() : it->second;
}

Value CallLibrary(const value::BuiltinFunction& fn, std::span<const Value> args) {
  ValueList converted;
  for (const Value& a : args) converted.push_back(EvalToStdlib(a));
  return StdlibToEval(fn.Call(converted));
}

Value CallLibraryFunction(const Builtin& self, std::span<const Value> args, Environment*) {
  return CallLibrary(*self.Library(), args);
}

Value ModuleFunction::Call(std::span<const Value> args, Environment* env) const {
  if (library) return CallLibrary(*library, args);
  return AsBuiltin(builtin)->Call(args, env);
}

Value ModuleFunction::AsValue() const {
  if (library) return Value(value::MakeRef<Builtin>(library, module));
  return builtin;
}

bool FindModuleFunction(Environment* env, Symbol aliasSym, std::string_view alias,
                        std::string_view name, ModuleFunction& out) {
  if (alias == "arrays" && (name == "SortBy" || name == "SortFn")) {
    Symbol sym = Intern(name == "SortBy" ? "sortBy" : "sort");
    Value bound;
    if (env->GetHere(sym, bound) && AsBuiltin(bound)) {
      env->Program().MarkUsed("arrays");
      out.library = nullptr;
      out.builtin = std::move(bound);
      return true;
    }
  }
  if (!env->Program().MayHaveModule(aliasSym)) return false;
  Value module;
  ImportInfo* import = nullptr;
  if (!env->FindModule(alias, &module, nullptr, &import)) return false;
  const value::BuiltinFunction* fn = module.as<value::Module>()->Functions().Find(name);
  if (!fn) return false;
  if (import) import->Used.store(true, std::memory_order_relaxed);
  out.library = fn;
  out.module = std::move(module);
  return true;
}

}  // namespace morvith::interp
