// The kind-indexed registry of method tables. Plain arrays, constant-initialised, so lookups
// need no guard and registration works from any start-up code. A module registers its tables
// when it is first built, which may be on a task thread: registrations take a lock, and a kind's
// entry is written before any object of that kind exists to be looked up.
#include "value/method_table.h"

#include <atomic>
#include <mutex>

namespace morvith::value {

namespace {

constexpr size_t kMaxKinds = 2048;
constexpr size_t kMaxTables = 64;

constinit MethodTableInfo gByKind[kMaxKinds] = {};
constinit ObjectKind gRegistered[kMaxTables] = {};
constinit std::atomic<size_t> gRegisteredCount{0};
constinit std::mutex gRegistering;

}  // namespace

void RegisterMethodTable(ObjectKind kind, std::string_view typeName, std::string_view displayName,
                         const MethodTable* table) {
  size_t k = static_cast<size_t>(kind);
  if (k == 0 || k >= kMaxKinds) return;
  std::lock_guard lock(gRegistering);
  gByKind[k] = MethodTableInfo{table, typeName, displayName};
  size_t n = gRegisteredCount.load(std::memory_order_relaxed);
  for (size_t i = 0; i < n; ++i)
    if (gRegistered[i] == kind) return;
  if (n == kMaxTables) return;
  gRegistered[n] = kind;
  gRegisteredCount.store(n + 1, std::memory_order_release);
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
  size_t n = gRegisteredCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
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
