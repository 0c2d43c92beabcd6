// The kind-indexed registry of method tables. Plain arrays, constant-initialised, so lookups
// need no guard and registration works from any start-up code.
#include "value/method_table.h"

namespace morvith::value {

namespace {

constexpr size_t kMaxKinds = 2048;
constexpr size_t kMaxTables = 64;

constinit MethodTableInfo gByKind[kMaxKinds] = {};
constinit ObjectKind gRegistered[kMaxTables] = {};
constinit size_t gRegisteredCount = 0;

}  // namespace

void RegisterMethodTable(ObjectKind kind, std::string_view typeName, std::string_view displayName,
                         const MethodTable* table) {
  size_t k = static_cast<size_t>(kind);
  if (k == 0 || k >= kMaxKinds) return;
  if (!gByKind[k].table) {
    if (gRegisteredCount == kMaxTables) return;
    gRegistered[gRegisteredCount++] = kind;
  }
  gByKind[k] = MethodTableInfo{table, typeName, displayName};
}

const MethodTableInfo* MethodsForKind(ObjectKind kind) noexcept {
  size_t k = static_cast<size_t>(kind);
  if (k >= kMaxKinds || !gByKind[k].table) return nullptr;
  return &gByKind[k];
}

const MethodTableInfo* MethodsFor(const Value& receiver) noexcept {
  return receiver.isObject() ? MethodsForKind(receiver.kind()) : nullptr;
}

const MethodTableInfo* MethodsForType(std::string_view typeName) noexcept {
  for (size_t i = 0; i < gRegisteredCount; ++i) {
    const MethodTableInfo& info = gByKind[static_cast<size_t>(gRegistered[i])];
    if (info.typeName == typeName) return &info;
  }
  return nullptr;
}

const BuiltinFunction* FindMethod(const Value& receiver, std::string_view name) noexcept {
  const MethodTableInfo* info = MethodsFor(receiver);
  return info ? info->table->Find(name) : nullptr;
}

}  // namespace morvith::value
