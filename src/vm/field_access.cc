// `a.b`: module members, map methods and entries, struct fields and methods, the error value's
// method and the methods of library objects.
#include <fmt/core.h>

#include <array>
#include <memory>

#include "base/per_thread.h"
#include "value/concurrency.h"
#include "stdlib/modules/strings/strings.h"
#include "value/method_table.h"
#include "value/string_builder.h"
#include "vm/task_builtins.h"
#include "vm/virtual_machine.h"

namespace morvith::vm {

using value::ObjectKind;
using value::Value;

namespace {

std::string_view DisplayName(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kStack:
      return "Stack";
    case ObjectKind::kQueue:
      return "Queue";
    case ObjectKind::kSet:
      return "Set";
    case ObjectKind::kLinkedList:
      return "LinkedList";
    case ObjectKind::kBinarySearchTree:
      return "BinarySearchTree";
    case ObjectKind::kTreeIterator:
      return "TreeIterator";
    case ObjectKind::kEnhancedArray:
      return "EnhancedArray";
    case ObjectKind::kEnhancedMap:
      return "EnhancedMap";
    case ObjectKind::kConcurrentStack:
      return "ConcurrentStack";
    case ObjectKind::kConcurrentQueue:
      return "ConcurrentQueue";
    case ObjectKind::kConcurrentSet:
      return "ConcurrentSet";
    case ObjectKind::kConcurrentMap:
      return "ConcurrentMap";
    case ObjectKind::kMutex:
      return "Mutex";
    case ObjectKind::kRWMutex:
      return "RWMutex";
    case ObjectKind::kStringBuilder:
      return "StringBuilder";
    default:
      return {};
  }
}

constexpr std::string_view kModulePrefix = "__MODULE__:";

Value MakeMethod(std::string name, std::string doc, value::NativeFn fn) {
  return Value(
      value::MakeRef<value::BuiltinFunction>(std::move(name), std::move(doc), std::move(fn)));
}

// The map methods, each holding its map.
Value MapMethod(value::Ref<value::Map> map, std::string_view name) {
  if (name == "keys") {
    return MakeMethod("keys", "Returns an array of all keys in the map",
                      [map](std::span<const Value> args) -> Value {
                        if (!args.empty())
                          return value::MakeError("map.keys() expected 0 arguments");
                        value::ReadAccess access(*map);
                        return Value(map->Keys());
                      });
  }
  if (name == "values") {
    return MakeMethod("values", "Returns an array of all values in the map",
                      [map](std::span<const Value> args) -> Value {
                        if (!args.empty()) {
                          return value::MakeError("map.values() expected 0 arguments");
                        }
                        value::ReadAccess access(*map);
                        return Value(map->Values());
                      });
  }
  if (name == "delete") {
    return MakeMethod("delete", "Deletes the key from the map, if present",
                      [map](std::span<const Value> args) -> Value {
                        if (args.size() != 1) {
                          return value::MakeError("map.delete(key) expected 1 argument");
                        }
                        if (!value::Hashable(args[0])) {
                          return value::MakeError("map key must be hashable");
                        }
                        Value removed;
                        {
                          value::WriteAccess access(*map);
                          removed = map->Remove(args[0]);
                        }
                        return Value();
                      });
  }
  if (name == "has" || name == "contains") {
    std::string n(name);
    return MakeMethod(n, "Returns true if the map contains the given key",
                      [map, n](std::span<const Value> args) -> Value {
                        if (args.size() != 1) {
                          return value::MakeError(n + "(key) expected 1 argument");
                        }
                        if (!value::Hashable(args[0])) {
                          return value::MakeError("map key must be hashable");
                        }
                        value::ReadAccess access(*map);
                        return Value::Boolean(map->Find(args[0]) != nullptr);
                      });
  }
  return Value();
}

// What one `alias.Member` read resolved to. Module members are globals named "alias.Member";
// the entry keeps the global's slot so a read costs no formatting and no hashed lookup. The
// alias text and member name are held, so their addresses identify them while the entry lives;
// the global is still read (with its function-cache bookkeeping) on every access, so a script
// that stores a new value there is seen at once.
struct ModuleMemberEntry {
  Value alias;  // the "__MODULE__:alias" string
  Value name;   // the member name constant
  const GlobalTable* table = nullptr;
  std::weak_ptr<GlobalTable> owner;  // tells a dead table from a new one at the same address
  GlobalSlot* slot = nullptr;
  Value lastValue;      // the value the getter test below was made for
  bool getter = false;  // lastValue is a variable getter ("Variable alias.Member ...")
};

// Per thread, so task threads never share entries; direct-mapped by the name's address.
constexpr size_t kModuleCacheSize = 64;
thread_local base::PerThread<std::array<ModuleMemberEntry, kModuleCacheSize>> tModuleCache;

// "alias.name", the global a module member is bound under. Joined by hand: a formatter's
// buffer took a script's first module reads (deep in the run) half a kilobyte further down the
// thread's stack.
std::string MemberKey(std::string_view alias, std::string_view name) {
  std::string key;
  key.reserve(alias.size() + 1 + name.size());
  key.append(alias).append(1, '.').append(name);
  return key;
}

// What reading the member gives, `v` being the global's value: a variable getter is called.
Value MemberValue(ModuleMemberEntry& e, Value v) {
  if (const auto* getter = v.as<value::BuiltinFunction>()) {
    if (!v.identical(e.lastValue)) {
      std::string_view alias = e.alias.as<value::String>()->view().substr(kModulePrefix.size());
      std::string member = MemberKey(alias, e.name.as<value::String>()->view());
      e.getter = getter->IsVariableGetter(member);
      e.lastValue = v;
    }
    if (e.getter) return getter->Call({});
  }
  return v;
}

// The method objects last made for map methods and library-object methods, per thread. A
// method value is handed out again only while this cache holds its sole reference: nothing
// else can then tell it from a new one, and a call such as `m.has(k)` in a loop costs no
// allocation. (An entry keeps its map or receiver alive until it is replaced.)
struct MethodEntry {
  Value name;                          // the member name constant
  const value::Object* map = nullptr;  // map methods: the map the method holds
  Value method;                        // a map's BuiltinFunction, or a BoundMethod
};

// The library method each name constant last resolved to, with the receiver kind it was found
// for (method tables are fixed once registered).
struct LibraryMethodEntry {
  Value name;
  ObjectKind kind = ObjectKind::kNone;
  Value fn;  // the table's BuiltinFunction
};
constexpr size_t kMethodCacheSize = 16;
thread_local base::PerThread<std::array<MethodEntry, kMethodCacheSize>> tMethodCache;

thread_local base::PerThread<std::array<LibraryMethodEntry, kMethodCacheSize>> tLibraryMethods;

bool Unshared(const Value& v) { return v.isObject() && v.asObject()->refCount() == 1; }

// Name constants lie at regular distances in memory, which the low address bits alone would map
// onto a few buckets: the address is spread by a multiplicative hash first.
size_t HintBucket(const void* p, size_t size) {
  uint64_t h = (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 40) & (size - 1);
}

// A bound method of `receiver` for the member named by the constant `name`: the cached one for
// that name rebound when nothing else holds it (single-threaded only: the rebinding writes are
// then ordered after every earlier use), else a new one that the cache keeps.
Value BoundFor(const Value& name, const Value& receiver, const Value& method) {
  MethodEntry& e = tMethodCache.get()[HintBucket(name.asObject(), kMethodCacheSize)];
  if (e.map == nullptr && Unshared(e.method) && !value::ConcurrentUse()) {
    auto* bound = static_cast<BoundMethod*>(e.method.asObject());
    if (!bound->Method.identical(method)) bound->Method = method;
    if (!bound->Receiver.identical(receiver)) bound->Receiver = receiver;
    if (!e.name.identical(name)) e.name = name;
    return e.method;
  }
  Value made(value::MakeRef<BoundMethod>(receiver, method));
  e.method = made;
  e.name = name;
  e.map = nullptr;
  return made;
}

// Where a struct type's method `name` lives: the global "Type.name". The slot is remembered per
// name constant and type name; the global is read on every call, so a new value is seen at once.
struct StructMethodEntry {
  Value name;  // the member name constant
  std::string typeName;
  const GlobalTable* table = nullptr;
  std::weak_ptr<GlobalTable> owner;
  GlobalSlot* slot = nullptr;
};
// Two ways per bucket (the last one used first), so that two methods called in turn whose names
// share a bucket do not evict each other on every call.
constexpr size_t kStructMethodCacheSize = 64;
thread_local base::PerThread<std::array<StructMethodEntry, kStructMethodCacheSize>> tStructMethods;

}  // namespace

bool VirtualMachine::structMethod(const Value& name, Value& slot) {
  Value method;
  if (!structMethodOf(name, static_cast<value::Struct*>(slot.asObject()), method)) return false;
  slot = BoundFor(name, slot, method);
  return true;
}

Value VirtualMachine::boundMethod(const Value& name, const Value& receiver, const Value& method) {
  return BoundFor(name, receiver, method);
}

bool VirtualMachine::structMethodSlow(const Value& name, value::Struct* st, Value& method) {
  const auto* nameObj = static_cast<const value::String*>(name.asObject());
  const std::shared_ptr<GlobalTable>& table = frameGlobals();
  GlobalSlot* global = nullptr;
  // While one thread runs, the frame's unit remembers the slot per layout (a layout names its
  // type) and name: the unit's name space is fixed for the unit's life.
  UnitView::MethodSlot* site = nullptr;
  if (fp_ >= 0 && frames_[fp_].unit && !value::ConcurrentUse()) {
    if (uint32_t layout = st->LayoutId(); layout != 0) {
      UnitView* u = frames_[fp_].unit;
      if (!u->methods)
        u->methods = std::make_unique<std::array<UnitView::MethodSlot, UnitView::kMethodSlots>>();
      site = const_cast<UnitView::MethodSlot*>(FindMethodSlot(*u, name, layout));
      if (site) {
        global = site->slot;
      } else {
        // The set's first way takes the new pair; the others move down, the last one out.
        UnitView::MethodSlot* set = &(*u->methods)[MethodSlotIndex(name, layout)];
        for (size_t way = UnitView::kMethodWays - 1; way > 0; --way)
          set[way] = std::move(set[way - 1]);
        site = &set[0];
        site->layout = layout;
        site->name = Value();
        site->slot = nullptr;
      }
    }
  }
  if (!global) {
    size_t b = HintBucket(nameObj, kStructMethodCacheSize) & ~size_t{1};
    auto& methods = tStructMethods.get();
    StructMethodEntry& e = methods[b];
    StructMethodEntry& other = methods[b + 1];
    auto holds = [&](const StructMethodEntry& x) {
      return x.name.asObject() == nameObj && x.table == table.get() && !x.owner.expired() &&
             x.typeName == st->TypeName();
    };
    if (!holds(e)) {
      if (holds(other)) {
        std::swap(e, other);
      } else {
        GlobalSlot* found = table->Find(fmt::format("{}.{}", st->TypeName(), nameObj->view()));
        if (!found) {
          ++fcacheCounters_.misses;  // what GetGlobal counts for a name never interned
          return fail(
              fmt::format("struct {} has no field or method: {}", st->TypeName(), nameObj->view()));
        }
        other = std::move(e);
        e = StructMethodEntry{name, st->TypeName(), table.get(), table, found};
      }
    }
    global = e.slot;
    if (site) {
      site->name = name;
      site->slot = global;
    }
  }
  if (!readCachedCallable(*table, global, method) && !readGlobalIn(*table, global, method)) {
    return fail(
        fmt::format("struct {} has no field or method: {}", st->TypeName(), nameObj->view()));
  }
  return true;
}

bool VirtualMachine::cachedModuleMember(const value::String* name, Value& slot) {
  ModuleMemberEntry& e = tModuleCache.get()[HintBucket(name, kModuleCacheSize)];
  if (e.alias.asObject() != slot.asObject() || e.name.asObject() != name || e.getter) {
    return false;
  }
  const std::shared_ptr<GlobalTable>& table = frameGlobals();
  if (e.table != table.get() || e.owner.expired()) return false;
  const GlobalSlot* g = e.slot;
  if (!g->value.identical(e.lastValue)) {
    Value v;
    if (!readCachedCallable(*table, e.slot, v)) return false;
    slot = MemberValue(e, std::move(v));
    return true;
  }
  // The function read last time, unchanged (not a variable getter: tested above): the hit of
  // readCachedCallable, with the function copied over the alias string in place.
  if (table.get() != globals_.get() || table->shared() || g->id >= fcache_.size()) return false;
  FunctionCacheEntry& f = fcache_[g->id];
  if (f.version != g->version) return false;
  countCacheHit(f);
  value::Object* alias = slot.asObject();
  new (&slot) Value(g->value);
  alias->release();
  return true;
}

bool VirtualMachine::learnModuleSite(UnitView* u, uint16_t n, const GlobalSlot* g,
                                     const Value& name) {
  const auto* s = g->value.as<value::String>();
  if (!s || s->view().size() <= kModulePrefix.size() || !s->view().starts_with(kModulePrefix)) {
    return false;
  }
  if (u->moduleSites.size() < n) u->moduleSites.resize(n);
  UnitView::ModuleSite& site = u->moduleSites[n - 1];
  site = {g->value, nullptr, 0};
  const auto* k = name.as<value::String>();
  if (!k) return true;
  std::string member = MemberKey(s->view().substr(kModulePrefix.size()), k->view());
  GlobalSlot* slot = globals_->Find(member);
  if (!slot) return true;
  // A variable getter is called on each read (MemberValue), which FIELD_GET does.
  const auto* f = slot->value.as<value::BuiltinFunction>();
  if (f && f->IsVariableGetter(member)) return true;
  site.member = slot;
  site.version = slot->version;
  return true;
}

const Value* VirtualMachine::cachedMethod(const Value& name, const Value& obj) {
  const value::Object* nameObj = name.asObject();
  if (obj.isMap()) {
    const MethodEntry& e = tMethodCache.get()[HintBucket(nameObj, kMethodCacheSize)];
    if (e.map == obj.asObject() && e.name.asObject() == nameObj && Unshared(e.method)) {
      return &e.method;
    }
    return nullptr;
  }
  const LibraryMethodEntry& lib = tLibraryMethods.get()[HintBucket(nameObj, kMethodCacheSize)];
  return lib.name.asObject() == nameObj && lib.kind == obj.kind() ? &lib.fn : nullptr;
}

const value::BuiltinFunction* BuilderWriteBuiltin() {
  return stdlib::modules::strings::BuilderWriteString();
}

[[gnu::noinline]] bool AppendToBuilder(const Value& builder, const Value& text) {
  auto* b = builder.as<value::StringBuilder>();
  const auto* s = text.as<value::String>();
  if (!b || !s) return false;
  b->Append(s->view());
  return true;
}

[[gnu::noinline]] bool AppendToBuilderDropping(Value* slots) {
  if (!AppendToBuilder(slots[0], slots[1])) return false;
  slots[1].reset();
  slots[0].reset();
  return true;
}

VirtualMachine::MapCall VirtualMachine::MapCallOf(const Value& name) {
  const auto* s = name.as<value::String>();
  if (!s) return kNoMapCall;
  std::string_view n = s->view();
  if (n == "has") return kMapHas;
  if (n == "contains") return kMapContains;
  if (n == "delete") return kMapDelete;
  return kNoMapCall;
}

bool VirtualMachine::callMapMethod(Value* callee, int n, MapCall call) {
  auto* map = static_cast<value::Map*>(callee->asObject());
  if (n == 1 && value::Hashable(callee[1]) && !value::ConcurrentUse()) {
    Value result;
    if (call == kMapDelete) {
      // The removed value is dropped after the entry is gone (it may hold the last reference
      // to something that holds the map).
      Value removed = map->Remove(callee[1]);
    } else {
      result = Value::Boolean(map->Find(callee[1]) != nullptr);
    }
    callee[1].reset();
    *callee = result;
    return true;
  }
  value::Ref<value::Map> ref = callee->ref<value::Map>();
  *callee = MapMethod(ref, call == kMapHas ? "has" : call == kMapContains ? "contains" : "delete");
  return false;
}

bool VirtualMachine::cachedObjectMethod(const Value& name, Value& obj) {
  const value::Object* nameObj = name.asObject();
  if (obj.isMap()) {
    MethodEntry& e = tMethodCache.get()[HintBucket(nameObj, kMethodCacheSize)];
    if (e.map == obj.asObject() && e.name.asObject() == nameObj && Unshared(e.method)) {
      obj = e.method;
      return true;
    }
    return false;
  }
  // Library entries only ever hold the kinds that reach the method tables.
  const LibraryMethodEntry& lib = tLibraryMethods.get()[HintBucket(nameObj, kMethodCacheSize)];
  if (lib.name.asObject() == nameObj && lib.kind == obj.kind()) {
    obj = BoundFor(name, obj, lib.fn);
    return true;
  }
  return false;
}

bool VirtualMachine::execFieldGet(const Value* constants, size_t count, int32_t index) {
  // Struct fields while one thread runs, the common case: the field's value replaces the
  // struct on the stack. Everything else, and every failure, takes the general path.
  if (index >= 0 && static_cast<size_t>(index) < count && !value::ConcurrentUse() &&
      sp_ > (fp_ < 0 ? stack_ : frames_[fp_].base + frames_[fp_].slots)) {
    const auto* nameObj = constants[index].as<value::String>();
    auto* st = sp_[-1].as<value::Struct>();
    if (nameObj && st) {
      int64_t i = st->FieldIndex(nameObj);
      if (i >= 0) {
        // Overwrites the stack's reference to the struct, then drops it.
        ::new (sp_ - 1) Value(st->FieldValue(static_cast<size_t>(i)));
        st->release();
        return true;
      }
    } else if (nameObj && sp_[-1].isObject() && cachedObjectMethod(constants[index], sp_[-1])) {
      return true;
    }
  }
  return [&]() __attribute__((noinline))->bool {
    if (index < 0 || static_cast<size_t>(index) >= count) {
      return fail(fmt::format("invalid field name index: {}", index));
    }
    const auto* nameObj = constants[index].as<value::String>();
    if (!nameObj) return fail("field name must be a string");
    std::string_view name = nameObj->view();
    const Value* floor = fp_ < 0 ? stack_ : frames_[fp_].base + frames_[fp_].slots;
    if (sp_ <= floor) return need(1, "failed to pop object for field access: ");

    // Struct fields, the common case: the field's value replaces the struct on the stack.
    if (auto* st = sp_[-1].as<value::Struct>()) {
      Value found;
      bool has = false;
      {
        value::ReadAccess access(*st);
        int64_t i = st->FieldIndex(nameObj);
        if (i >= 0) {
          found = st->FieldValue(static_cast<size_t>(i));
          has = true;
        }
      }
      if (has) {
        sp_[-1] = std::move(found);
        return true;
      }
    }
    Value obj = popValue();

    if (const auto* s = obj.as<value::String>()) {
      std::string_view text = s->view();
      if (text.size() > kModulePrefix.size() && text.starts_with(kModulePrefix)) {
        ModuleMemberEntry& e = tModuleCache.get()[HintBucket(nameObj, kModuleCacheSize)];
        const std::shared_ptr<GlobalTable>& table = frameGlobals();
        if (!(e.alias.asObject() == s && e.name.asObject() == nameObj && e.table == table.get() &&
              !e.owner.expired())) {
          std::string_view alias = text.substr(kModulePrefix.size());
          GlobalSlot* slot = table->Find(MemberKey(alias, name));
          if (slot) {
            e = ModuleMemberEntry{obj, constants[index], table.get(), table, slot, Value(), false};
          } else {
            e = ModuleMemberEntry{};
            ++fcacheCounters_.misses;  // what GetGlobal counts for a name never interned
            return fail(fmt::format("undefined: {}.{}", alias, name));
          }
        }
        Value v;
        if (!readGlobalIn(*table, e.slot, v)) {
          return fail(fmt::format("undefined: {}.{}", text.substr(kModulePrefix.size()), name));
        }
        *sp_++ = MemberValue(e, std::move(v));
        return true;
      }
    } else if (obj.isMap()) {
      MethodEntry& e = tMethodCache.get()[HintBucket(nameObj, kMethodCacheSize)];
      if (e.map == obj.asObject() && e.name.asObject() == nameObj && Unshared(e.method)) {
        *sp_++ = e.method;
        return true;
      }
      value::Ref<value::Map> map = obj.ref<value::Map>();
      if (Value method = MapMethod(map, name); !method.isNull()) {
        e.method = method;
        e.name = constants[index];
        e.map = obj.asObject();
        *sp_++ = std::move(method);
        return true;
      }
      Value found;
      {
        value::ReadAccess access(*map);
        if (const Value* entry = map->FindString(name)) found = *entry;
      }
      *sp_++ = std::move(found);
      return true;
    } else if (obj.is(ObjectKind::kStruct)) {
      // No such field (the fast path above found none): a method of the struct's type.
      *sp_ = std::move(obj);
      if (!structMethod(constants[index], *sp_)) return false;
      ++sp_;
      return true;
    } else if (const auto* ev = obj.as<value::ErrorValue>()) {
      if (name != "Error") return fail(fmt::format("ErrorValue has no method: {}", name));
      std::string message = ev->Message();
      *sp_++ = MakeMethod("Error", "Returns the error message as a string",
                          [message](std::span<const Value>) { return value::MakeString(message); });
      return true;
    } else if (obj.is(ObjectKind::kTaskGroup)) {
      Value method = TaskGroupMethod(obj.ref<value::TaskGroup>(), name);
      if (method.isNull()) return fail(fmt::format("TaskGroup has no method: {}", name));
      *sp_++ = std::move(method);
      return true;
    } else if (obj.isObject()) {
      LibraryMethodEntry& lib = tLibraryMethods.get()[HintBucket(nameObj, kMethodCacheSize)];
      if (lib.name.asObject() == nameObj && lib.kind == obj.kind()) {
        *sp_++ = BoundFor(constants[index], obj, lib.fn);
        return true;
      }
      // Library objects (collections, mutexes, string builders) dispatch through the method
      // table their module registered.
      const value::MethodTableInfo* info = value::MethodsForKind(obj.kind());
      std::string_view display = info ? info->displayName : DisplayName(obj.kind());
      if (!display.empty()) {
        if (info && info->table) {
          if (const value::BuiltinFunction* fn = info->table->Find(name)) {
            Value method(const_cast<value::BuiltinFunction*>(fn));
            lib = LibraryMethodEntry{constants[index], obj.kind(), method};
            *sp_++ = BoundFor(constants[index], obj, std::move(method));
            return true;
          }
        }
        return fail(fmt::format("{} has no method: {}", display, name));
      }
    }
    return fail(fmt::format("field access not supported on type: {}", obj.Type()));
  }
  ();
}

}  // namespace morvith::vm
