// The process-wide table of library modules, filled once at start-up and only read afterwards.
#pragma once

#include <span>
#include <string_view>

#include "value/value.h"

namespace morvith::stdlib {

// The 27 library module names in their fixed registration order.
std::span<const std::string_view> ModuleNames();

// The module registered under `name`, or nullptr when there is none (or it is not built yet).
const value::Module* FindModule(std::string_view name);

}  // namespace morvith::stdlib
