// The process-wide table of library modules, filled once at start-up and only read afterwards.
#pragma once

#include <span>
#include <string_view>

#include "value/value.h"

namespace morvith::stdlib {

// The 27 library module names in their fixed registration order.
std::span<const std::string_view> ModuleNames();

// The module registered under `name` (exact, case-sensitive), or nullptr when there is none (or
// it is not built yet). The first call builds the table; later calls only read it, from any
// thread, without a lock.
const value::Module* FindModule(std::string_view name);

// Builds every module now. The program calls it at start-up so that each module's constructor
// runs once per process whether or not a script imports the module.
void InitRegistry();

}  // namespace morvith::stdlib
