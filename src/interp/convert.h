// The boundary between the interpreter and library code. Every library call passes its
// arguments through EvalToStdlib and its result through StdlibToEval: scalars, texts, errors and
// containers are copied (so a library function never changes a script's array or map, and a
// struct comes back without its methods), library objects the interpreter only holds
// (collections, mutexes, string builders, external resources, and objects a module made for
// itself, such as file handles) are shared, and a task crosses as an external resource that
// names it, so the same task comes back.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "interp/objects.h"
#include "interp/symbols.h"

namespace morvith::interp {

class Environment;

// Library functions (module entries, exported package functions) cross as themselves; kinds
// without a library form (the interpreter's own functions and builtins, typed arrays, task
// groups, cancel tokens, struct types, modules, aggregated defer errors) become the library
// null value, which every library function can take.
Value EvalToStdlib(const Value& v);
// Never fails: what it cannot carry becomes an Error "unsupported stdlib object type: %T". A
// library builtin comes back as a callable Builtin.
Value StdlibToEval(const Value& v);

// Calls a library function across the boundary.
Value CallLibrary(const value::BuiltinFunction& fn, std::span<const Value> args);

// A function reached through a module alias.
struct ModuleFunction {
  const value::BuiltinFunction* library = nullptr;
  Value module;   // keeps the library function's module alive
  Value builtin;  // an interpreter builtin (arrays.SortBy and arrays.SortFn)
  Value Call(std::span<const Value> args, Environment* env) const;
  // As a value: a Builtin.
  Value AsValue() const;
};
// Finds `alias.name` among the modules imported in env or its enclosing scopes, marking the
// import used.
bool FindModuleFunction(Environment* env, Symbol aliasSym, std::string_view alias,
                        std::string_view name, ModuleFunction& out);

// The task registered under a key by EvalToStdlib, or null.
Value FindRegisteredTask(std::string_view key);

}  // namespace morvith::interp
