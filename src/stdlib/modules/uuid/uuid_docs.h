// Help texts of the uuid module's functions.
#pragma once

#include <string>
#include <string_view>

namespace morvith::stdlib::modules::uuid {

// The help text of function `name`; empty for a name the module does not have.
std::string HelpFor(std::string_view name);

}  // namespace morvith::stdlib::modules::uuid
