// The process-wide table of library modules. Each module record is built once, the first time
// it is asked for, and only read afterwards.
#pragma once

#include <string_view>
#include <vector>

#include "value/value.h"

namespace morvith::stdlib {

// The 27 library module names in their fixed registration order.
std::vector<std::string_view> ModuleNames();

// The module registered under `name` (exact, case-sensitive), or nullptr when there is none.
// The first call for a module builds its record (once per process, from any thread); later
// calls only read it.
const value::Module* FindModule(std::string_view name);

}  // namespace morvith::stdlib
