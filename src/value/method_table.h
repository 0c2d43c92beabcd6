// Method tables of library objects: per object kind, a table from method name to builtin. Both
// engines dispatch `obj.method(args)` by looking the name up here and calling the entry with the
// receiver first. Tables are registered at start-up and only read afterwards.
#pragma once

#include <string_view>

#include "value/value.h"

namespace morvith::value {

using MethodTable = FunctionTable;

struct MethodTableInfo {
  const MethodTable* table = nullptr;
  std::string_view typeName;     // the receiver's Type(), e.g. "STACK"
  std::string_view displayName;  // for messages, e.g. "Stack" in "Stack has no method: %s"
};

// Registers (or replaces) the table of objects of `kind`. Start-up only; not thread-safe.
// The strings must outlive the process (literals).
void RegisterMethodTable(ObjectKind kind, std::string_view typeName, std::string_view displayName,
                         const MethodTable* table);

// The receiver's table, or nullptr when its kind has none (inline values included).
const MethodTableInfo* MethodsFor(const Value& receiver) noexcept;
const MethodTableInfo* MethodsForKind(ObjectKind kind) noexcept;
// By type name, for engines whose own objects mirror library objects.
const MethodTableInfo* MethodsForType(std::string_view typeName) noexcept;
// The receiver's method `name`, or nullptr.
const BuiltinFunction* FindMethod(const Value& receiver, std::string_view name) noexcept;

}  // namespace morvith::value
